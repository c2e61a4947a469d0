// The board's SSH host key: an Ed25519 key in the board directory, readable by its owner
// only, made once (by `board init`, or by `board serve` when it is missing).
#pragma once

#include <filesystem>
#include <string>

namespace board {

inline constexpr char kHostKeyFile[] = "ssh_host_ed25519_key";

// Makes the key at `file` unless there is one; true when it made it. Throws BoardError
// when the key cannot be made or written.
bool EnsureHostKey(const std::filesystem::path &file);

struct HostKeyText {
  std::string fingerprint; // "SHA256:..." as ssh shows it
  std::string publicKey;   // "ssh-ed25519 AAAA...", the known_hosts form
};
// Throws BoardError when `file` holds no private key.
HostKeyText DescribeHostKey(const std::filesystem::path &file);

} // namespace board
