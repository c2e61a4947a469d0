/*
 * Hashes and checks passwords with libsodium and wipes the caller's copy on the way. Functions
 * that call libsodium go through Ready first. A hash carries its own salt and cost, so a check
 * needs only its text; kPasses and kMemory set the cost of new hashes and decide which old ones
 * are due again.
 */
#include "board/data/password.h"

#include "board/common/error.h"

#include <sodium.h>

#include <atomic>
#include <stdexcept>

namespace board {
namespace {

// OWASP's figures for Argon2id: 19 MiB, two passes (libsodium always uses one lane).
constexpr unsigned long long kPasses = 2;
constexpr size_t kMemory = 19u * 1024 * 1024;

std::atomic<unsigned long> checksMade{0};

void Ready() {
  // A repeated call returns 1, not an error, so calling this before each operation works.
  if (sodium_init() < 0) throw SystemError("libsodium cannot start");
}

void Wipe(std::string &password) {
  sodium_memzero(password.data(), password.size());
  password.clear();
}

} // namespace

std::string HashPassword(std::string &password) {
  Ready();
  char hash[crypto_pwhash_STRBYTES];
  int result = crypto_pwhash_str_alg(hash, password.data(), password.size(), kPasses, kMemory,
                                     crypto_pwhash_ALG_ARGON2ID13);
  // Wiped before the result is looked at, so a failed hash clears the password too.
  Wipe(password);
  if (result != 0) throw SystemError("out of memory while hashing the password");
  return hash;
}

bool PasswordMatches(const std::string &hash, std::string &password, bool keep) {
  Ready();
  ++checksMade;
  bool matches = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  if (!keep || !matches) Wipe(password);
  return matches;
}

bool NeedsRehash(const std::string &hash) {
  Ready();
  // Text libsodium cannot parse gives -1, which counts as needing a rehash as well.
  return crypto_pwhash_str_needs_rehash(hash.c_str(), kPasses, kMemory) != 0;
}

std::string DecoyHash() {
  Ready();
  std::string random(32, '\0');
  randombytes_buf(random.data(), random.size());
  return HashPassword(random);
}

unsigned long PasswordChecksMade() { return checksMade.load(); }

} // namespace board
