// Password hashes with libsodium (Argon2id in crypt-style text). The password itself is
// never stored, logged or shown.
#pragma once

#include <string>

namespace board {

std::string HashPassword(std::string &password);                      // wipes `password` afterwards
bool PasswordMatches(const std::string &hash, std::string &password); // wipes `password`

} // namespace board
