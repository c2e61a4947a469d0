// The password check of every login, whatever the transport (the board's login prompt, SSH
// password and keyboard-interactive authentication): a source banned for its failed logins
// refused before anything is checked, the account's delay for its recent failures waited
// whatever the password, the user found without regard to case, the hash checked in a turn
// the listener hands out (so only so many hashes run at once across the nodes), an old
// hash made afresh on a match, and a name that is no user (or one with no password)
// checked against the decoy, so every failure costs the same. Each outcome is recorded
// (login_records.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "board/data/store.h"
#include "board/screens/login.h"

namespace board {

struct HashTurns {
  std::function<bool()> wait; // false: no turn came (the node is stopping)
  std::function<void()> done;
};

struct LoginCheck {
  Store &store;
  const std::string &decoyHash;
  HashTurns turns; // empty functions: no limit
  std::string source; // the caller's (admission.h's SourceKey); empty: nothing recorded
  // Waits out an account's delay; false when the wait was cut short (the node is stopping).
  std::function<bool(std::chrono::milliseconds)> wait;
  std::function<void(const std::string &)> note; // a line for the log: a ban was made
  std::function<int64_t()> now;                  // seconds since 1970; empty: the system clock
};

// As LoginHooks::check: wipes `password`, sets `storedName` on a match.
PasswordCheck CheckLogin(const LoginCheck &check, const std::string &name, std::string &password,
                         std::string &storedName);

} // namespace board
