#include "board/data/password.h"

#include <sodium.h>

#include <stdexcept>

namespace board {
namespace {

void Ready() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

void Wipe(std::string &password) {
  sodium_memzero(password.data(), password.size());
  password.clear();
}

} // namespace

std::string HashPassword(std::string &password) {
  Ready();
  char hash[crypto_pwhash_STRBYTES];
  int result = crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                 crypto_pwhash_MEMLIMIT_INTERACTIVE);
  Wipe(password);
  if (result != 0) throw std::runtime_error("out of memory while hashing the password");
  return hash;
}

bool PasswordMatches(const std::string &hash, std::string &password) {
  Ready();
  bool matches = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  Wipe(password);
  return matches;
}

} // namespace board
