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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// What a name looks like to a reader: the digits and signs that pass for letters read as
// them (0 o, 1 | l, 3 e, 4 @ a, 5 $ s, 7 t, 8 b, 9 g; a capital I as l when asked), rn as
// m and vv as w, in lower case, with everything but letters dropped ("Sys0p." and "SYS OP"
// are "sysop").
std::string NameSkeleton(std::string_view name, bool capitalIAsL);
// The name of `reserved` that `name` looks like (its skeleton, with a capital I read either
// way, is one's); nullopt when none.
std::optional<std::string> LooksLike(const std::string &name, const std::vector<std::string> &reserved);
// The names no caller may sign up as, besides the board's own `more` (its SSH prompt user,
// its sysop's name): those every caller trusts or that the board gives a meaning.
std::vector<std::string> ReservedNames(const std::vector<std::string> &more);

// A user row named `name` with the settings applied.
UserRow NewUser(const std::string &name, const NewUserSettings &settings);

} // namespace board
