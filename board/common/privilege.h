// The account `board serve` serves callers as. Started as root (for a port below 1024),
// the server binds its ports and then becomes `[serve] user`, or the owner of the board
// directory when that is empty, before it opens anything in the board directory; it
// never serves callers as root. Started as another account, it stays that account.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace board {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The account to become (nullopt: stay as this process is). Throws BoardError when the
// account would be root, names no account, or is another one than a non-root process runs as.
std::optional<Account> AccountToBecome(const std::filesystem::path &directory, const std::string &configured);

// Becomes `account` for good: its groups, its group, then its user, and checks that root
// cannot be had back; a parent-death signal the process had is kept. Throws BoardError when
// a step fails.
void BecomeAccount(const Account &account);

} // namespace board
