// board.ini's [new users]: what a user starts with when `user add` or a sign-up at the
// login prompt makes one, unless the sysop gives other values.
//
//   [new users]
//   level = 10          ; security level 0..65535
//   lines = 24          ; screen lines when the terminal does not tell, 1..255
//   mail check = 1      ; the mail-check set, area numbers and ranges such as 1-10,12
//   combined = 1-10,12  ; the combined set
#pragma once

#include <filesystem>
#include <string>

#include "board/data/store.h"

namespace board {

struct NewUserSettings {
  int level = 10;
  int lines = 24;
  AreaSetBytes mailCheck{};
  AreaSetBytes combined{};
};

// Throws BoardError naming the first value that is not one. No section: the defaults above.
NewUserSettings ReadNewUserSettings(const std::filesystem::path &boardIni);
// The section a new board gets.
std::string NewUsersIniText();
// What a caller types at the login prompt to sign up; no user may be called so.
inline constexpr char kSignUpName[] = "new";

// Throws BoardError saying what a user name is when `name` is not one: 1 to 35 printable
// ASCII characters (what the login prompt takes), no blank at either end, not the sign-up word.
void CheckUserName(const std::string &name);
// A user row named `name` with the settings applied.
UserRow NewUser(const std::string &name, const NewUserSettings &settings);

} // namespace board
