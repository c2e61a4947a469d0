// Password hashes with libsodium (Argon2id in crypt-style text) at 19 MiB and two passes,
// one lane. The password itself is never stored, logged or shown.
#pragma once

#include <string>

namespace board {

std::string HashPassword(std::string &password); // wipes `password` afterwards
// Wipes `password` unless `keep` (a match may still need it for a fresh hash).
bool PasswordMatches(const std::string &hash, std::string &password, bool keep = false);
// True for a hash made with other figures than HashPassword's (an older board's).
bool NeedsRehash(const std::string &hash);
// A hash of a random password nobody knows, at HashPassword's figures: what a login
// checks against when the name is no user, so that costs the same as a real check.
std::string DecoyHash();

// How many hashes PasswordMatches has checked in this process: what a login costs in
// hash work, the same whether the name is a user's or not.
unsigned long PasswordChecksMade();

} // namespace board
