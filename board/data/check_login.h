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
#include <optional>
#include <string>

#include "board/data/store.h"

namespace board {

// Refused: the caller's address is banned for its failed logins; nothing was checked.
enum class PasswordCheck { Match, NoSuchUser, NoPassword, WrongPassword, Refused };

// What a caller whose address is banned reads before the line drops.
inline constexpr char kBannedText[] = "\r\nToo many failed logins from your address. Please call again later.\r\n";

// What the log says of a failed check (the caller is told only "Login incorrect.").
const char *FailureReason(PasswordCheck check);

struct LoginHooks {
  // Checks `password` for the user called `name` (found without regard to case) and sets
  // `storedName` to the name as the board keeps it. Must wipe `password`.
  std::function<PasswordCheck(const std::string &name, std::string &password, std::string &storedName)> check;
  // One line for the board's log (the caller adds node and peer).
  std::function<void(const std::string &line)> log;
  // Set when callers may sign up: "new" typed as the name runs it (sign_up.h); the new
  // user's name, or nullopt when the caller went back (a failed try) or the link closed.
  std::function<std::optional<std::string>()> signUp;
};

inline constexpr int kLoginTries = 3;
inline constexpr size_t kPasswordLimit = 128;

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
