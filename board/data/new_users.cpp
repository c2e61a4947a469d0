/*
 * Reads the [new users] section of board.ini and makes user rows from it. ini_parse calls Handle
 * for each name and value, and Handle writes into the Reader that ReadNewUserSettings owns; a
 * value not given keeps its default. Problems are noted in the Reader and thrown as a BoardError
 * only after parsing ends. NewUser copies the name as it stands, so CheckUserName has to be called
 * first.
 */
#include "board/data/new_users.h"

#include "board/common/visible_text.h"

#include <ini.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "board/common/error.h"
#include "board/data/area_list.h"

namespace board {
namespace {

struct Reader {
  NewUserSettings settings;
  std::string problem;
};

bool Number(const char *text, long low, long high, int &value) {
  // strtol reports overflow only through errno and does not clear it on success, so it is zeroed
  // first.
  errno = 0;
  char *end = nullptr;
  long number = std::strtol(text, &end, 10);
  // The whole text must be the number: "24x" stops at the x and is refused. `value` is left as it
  // was on a refusal.
  if (errno != 0 || end == text || *end != '\0' || number < low || number > high) return false;
  value = static_cast<int>(number);
  return true;
}

int Handle(void *user, const char *section, const char *name, const char *value) {
  auto &reader = *static_cast<Reader *>(user);
  // Other sections are not this reader's business; 1 tells inih to carry on.
  if (strcasecmp(section, "new users") != 0) return 1;
  auto refuse = [&](const std::string &why) {
    // Parsing may go on after a refusal, so only the first problem is kept.
    if (reader.problem.empty()) reader.problem = std::string("[new users] ") + name + ": " + why;
    return 0;
  };
  NewUserSettings &settings = reader.settings;
  if (strcasecmp(name, "level") == 0) {
    if (!Number(value, 0, 65535, settings.level)) return refuse("not a security level from 0 to 65535");
  } else if (strcasecmp(name, "lines") == 0) {
    if (!Number(value, 1, 255, settings.lines)) return refuse("not a number of screen lines from 1 to 255");
  } else if (strcasecmp(name, "mail check") == 0 || strcasecmp(name, "combined") == 0) {
    // Caught here because an exception must not unwind through inih, which is C code.
    try {
      (strcasecmp(name, "combined") == 0 ? settings.combined : settings.mailCheck) = ParseAreaList(value);
    } catch (const BoardError &error) {
      return refuse(error.what());
    }
  }
  return 1;
}

} // namespace

NewUserSettings ReadNewUserSettings(const std::filesystem::path &boardIni) {
  Reader reader;
  int result = ini_parse(boardIni.c_str(), Handle, &reader);
  if (result == -1) throw BoardError("cannot read " + boardIni.string());
  if (!reader.problem.empty()) throw BoardError(boardIni.string() + ": " + reader.problem);
  return reader.settings;
}

std::string NewUsersIniText() {
  return "[new users]\n"
         "; what a new user starts with (board user add, a sign-up at the login prompt)\n"
         "level = 10\n"
         "lines = 24\n"
         "; area lists such as 1-10,12\n"
         "mail check = 1\n"
         "combined = 1-10\n";
}

void CheckUserName(const std::string &name) {
  // What the login prompt takes: it reads printable ASCII and trims blanks at either end.
  const bool typeable = std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  // The empty test comes first, since front() and back() need a character. With ASCII alone,
  // size() is the number of characters.
  if (name.empty() || name.size() > kMaxUserName || !typeable || name.front() == ' ' || name.back() == ' ')
    throw BoardError("\"" + VisibleText(name) +
                     "\" is not a user name (1 to " + std::to_string(kMaxUserName) +
                     " printable ASCII characters, as a caller types them at the "
                     "login prompt, no blank at either end)");
  // Any mix of case is the sign-up word, so "New" and "NEW" are refused as well.
  if (strcasecmp(name.c_str(), kSignUpName) == 0)
    throw BoardError("\"" + name + "\" is not a user name: callers type it at the login prompt to sign up");
}

UserRow NewUser(const std::string &name, const NewUserSettings &settings) {
  UserRow user;
  user.name = name;
  user.level = settings.level;
  user.screenLines = settings.lines;
  user.mailCheck = settings.mailCheck;
  user.combined = settings.combined;
  return user;
}

} // namespace board
