// A caller making a user of their own at the login prompt: a name (checked as `board user
// add` checks it, and free), a password typed twice, whether their terminal shows colour
// and which bytes draw its box characters. Enter alone at the name goes back to the login.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "board/data/board_directory.h"
#include "board/data/board_ini.h"
#include "board/data/check_login.h"
#include "board/terminal/caller_link.h"
#include "board/terminal/key_reader.h"

namespace board {

struct NewCaller {
  std::string name;
  bool ansi = true;
  bool utf8 = true; // false: the terminal takes code page 437 as it is
};

struct SignUpHooks {
  // Why `name` cannot be a new user's (shown to the caller); nullopt when it can.
  std::function<std::optional<std::string>(const std::string &name)> refuse;
  // Makes the user with `password` (which it must wipe); the name as stored, or the reason
  // it could not (the name was taken meanwhile) as the error.
  std::function<std::optional<std::string>(const NewCaller &caller, std::string &password, std::string &error)> make;
  std::function<void(const std::string &line)> log;
  // Why the caller's address may make no more users just now (shown to the caller); nullopt
  // when it may. Unset: no budget.
  std::function<std::optional<std::string>()> budget = {};
  bool askCharset = true; // false: the link is UTF-8 whatever the caller says
  bool approval = false;  // the new user waits for the sysop to raise their level
};

inline constexpr size_t kMinSignUpPassword = 6;

// The hooks that make the user on `board`: [new users]'s values, the caller's answers, and
// with `mode` Approve level 0. `log` takes the board's log lines.
// The password is hashed in a turn of `turns`, as a login's check is.
// `source` is the caller's (SourceKey's form), counted against [serve] sign ups per source
// and per network.
SignUpHooks BoardSignUp(Board &board, SignUpMode mode, std::function<void(const std::string &line)> log,
                        const HashTurns &turns, bool askCharset, const std::string &source = {});

// The network a source is counted in for sign-ups: an IPv4 address's /24; an IPv6 source
// is its /64 already.
std::string SignUpNetwork(const std::string &source);

inline constexpr char kSignUpBudgetSpent[] = "No more new users from your address just now. Please call again later.";

// A new password typed twice alike, by sign-up's rules (at least kMinSignUpPassword
// characters, three tries); nullopt when the caller did not manage it or the link closed.
std::optional<std::string> NewPassword(CallerLink &link, KeyReader &keys);

// The new user's name as stored; nullopt when the caller went back, gave up or the link
// closed.
std::optional<std::string> SignUp(CallerLink &link, KeyReader &keys, const SignUpHooks &hooks);

} // namespace board
