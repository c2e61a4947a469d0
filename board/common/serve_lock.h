// The one `board serve` of a board directory: a POSIX lock on serve.lock in the board directory
// (not system/, which a sysop may make read-only), which a
// node process does not inherit (so only a living listener holds it) and the kernel drops
// however the listener ends. A second serve, and a restore, ask it who holds the board.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace board {

inline constexpr char kServeLockFile[] = "serve.lock";

class ServeLock {
public:
  // Throws BoardError naming the holder's PID when another process serves the board.
  explicit ServeLock(const std::filesystem::path &board);
  // The lock this process holds already on `fd` (kept across a reload's exec): taken
  // over, not opened again, since closing any descriptor of the file would drop it.
  ServeLock(const std::filesystem::path &board, int fd);
  ~ServeLock();
  ServeLock(const ServeLock &) = delete;
  ServeLock &operator=(const ServeLock &) = delete;

  // The PID of the process that serves the board, nullopt when none does. Not for the
  // holder itself: closing its probe would drop the holder's own lock.
  static std::optional<pid_t> Holder(const std::filesystem::path &board);

  int Fd() const { return fd_; }

private:
  void Lock(const std::filesystem::path &board);
  int fd_ = -1;
};

} // namespace board
