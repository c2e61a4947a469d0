// The password check of every login, whatever the transport (the telnet login prompt, SSH
// password authentication): the user found without regard to case, the hash checked in a
// turn the listener hands out (so only so many hashes run at once across the nodes), an
// old hash made afresh on a match, and a name that is no user (or one with no password)
// checked against the decoy, so every failure costs the same.
#pragma once

#include <functional>
#include <string>

#include "board/data/store.h"
#include "board/serve/login.h"

namespace board {

struct HashTurns {
  std::function<bool()> wait; // false: no turn came (the node is stopping)
  std::function<void()> done;
};

struct LoginCheck {
  Store &store;
  const std::string &decoyHash;
  HashTurns turns; // empty functions: no limit
};

// As LoginHooks::check: wipes `password`, sets `storedName` on a match.
PasswordCheck CheckLogin(const LoginCheck &check, const std::string &name, std::string &password,
                         std::string &storedName);

} // namespace board
