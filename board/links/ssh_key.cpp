/*
 * Makes the SSH host key once and turns a stored one into text. A new key is generated in memory,
 * exported, written beside its final name and only then renamed, so a half-written key never
 * stands at that name. Describing goes the other way: the private file is read back and its public
 * half gives both strings. Key owns libssh's key handles, while its strings and hash are freed by
 * hand.
 */
#include "board/links/ssh_key.h"

#include <libssh/libssh.h>

#include <memory>
#include <system_error>

#include "board/common/board_file.h"
#include "board/common/error.h"

namespace board {

namespace {

struct KeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

// No passphrase or prompt callback is passed, so a key file encrypted with a passphrase ends in
// the throw.
Key Import(const std::filesystem::path &file) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_file(file.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
    throw BoardError("cannot read the SSH host key " + file.string());
  }
  return Key(key);
}

} // namespace

bool EnsureHostKey(const std::filesystem::path &file) {
  std::error_code error;
  // Whatever exists at that name counts; its contents are not checked until DescribeHostKey reads
  // them.
  if (std::filesystem::exists(file, error)) return false;
  ssh_key made = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &made) != SSH_OK) throw BoardError("cannot make an SSH host key");
  Key key(made);
  // Same directory, so the rename stays within one file system and replaces the name in one step.
  const std::filesystem::path partial = file.string() + ".new";
  char *text = nullptr;
  if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &text) != SSH_OK || text == nullptr)
    throw BoardError("cannot make an SSH host key");
  const std::string pem(text);
  ssh_string_free_char(text);
  try {
    // Made 0600 from the start, through no link planted at its name.
    WriteBoardFile(partial, pem);
  } catch (const BoardError &refused) {
    throw BoardError("cannot write the SSH host key: " + std::string(refused.what()));
  }
  std::filesystem::rename(partial, file, error);
  if (error) throw BoardError("cannot write the SSH host key " + file.string() + ": " + error.message());
  return true;
}

HostKeyText DescribeHostKey(const std::filesystem::path &file) {
  Key privateKey = Import(file);
  ssh_key publicKey = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(privateKey.get(), &publicKey) != SSH_OK) {
    throw BoardError("cannot read the SSH host key " + file.string());
  }
  // Frees the public key on every way out, the throw at the end included.
  Key owned(publicKey);
  HostKeyText text;
  unsigned char *hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(publicKey, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
    char *fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    if (fingerprint != nullptr) text.fingerprint = fingerprint;
    ssh_string_free_char(fingerprint);
    ssh_clean_pubkey_hash(&hash);
  }
  char *base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(publicKey, &base64) == SSH_OK) {
    text.publicKey = std::string(ssh_key_type_to_char(ssh_key_type(publicKey))) + " " + base64;
    ssh_string_free_char(base64);
  }
  // A failed hash or export above leaves its field empty and is caught here, after libssh's
  // buffers are freed.
  if (text.fingerprint.empty() || text.publicKey.empty()) throw BoardError("cannot read the SSH host key " + file.string());
  return text;
}

} // namespace board
