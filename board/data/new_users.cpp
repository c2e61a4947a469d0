/*
 * Reads the starting values for new users from board.ini and decides which names they may have.
 * ReadNewUserSettings lets the ini parser call Handle for each setting, and NewUser copies the
 * result into a user row. Names are judged in two separate ways: CheckUserName throws on one that
 * cannot be typed at the login prompt, while LooksLike compares skeletons to find one that passes
 * for a reserved name.
 */
#include "board/data/new_users.h"

#include "board/common/visible_text.h"

#include <ini.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "board/common/error.h"
#include "board/data/area_list.h"

namespace board {
namespace {

// What Handle fills in during one parse. An empty problem means that no value has been refused so
// far.
struct Reader {
  NewUserSettings settings;
  std::string problem;
};

// Takes the whole text or nothing: "24x" fails because end stops at the x, and "" because end
// never moves. strtol reports overflow only through errno, hence the reset before the call. On
// failure value keeps what it had.
bool Number(const char *text, long low, long high, int &value) {
  errno = 0;
  char *end = nullptr;
  long number = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || number < low || number > high) return false;
  value = static_cast<int>(number);
  return true;
}

int Handle(void *user, const char *section, const char *name, const char *value) {
  auto &reader = *static_cast<Reader *>(user);
  if (strcasecmp(section, "new users") != 0) return 1;
  auto refuse = [&](const std::string &why) {
    // The first refusal is kept, since the parser may go on to later lines after a 0.
    if (reader.problem.empty()) reader.problem = std::string("[new users] ") + name + ": " + why;
    return 0;
  };
  NewUserSettings &settings = reader.settings;
  if (strcasecmp(name, "level") == 0) {
    if (!Number(value, 0, 65535, settings.level)) return refuse("not a security level from 0 to 65535");
  } else if (strcasecmp(name, "lines") == 0) {
    if (!Number(value, 1, 255, settings.lines)) return refuse("not a number of screen lines from 1 to 255");
  } else if (strcasecmp(name, "mail check") == 0 || strcasecmp(name, "combined") == 0) {
    try {
      (strcasecmp(name, "combined") == 0 ? settings.combined : settings.mailCheck) = ParseAreaList(value);
    } catch (const BoardError &error) {
      // The exception is caught here because it must not travel up through the C code of
      // ini_parse.
      return refuse(error.what());
    }
  }
  return 1;
}

} // namespace

NewUserSettings ReadNewUserSettings(const std::filesystem::path &boardIni) {
  Reader reader;
  int result = ini_parse(boardIni.c_str(), Handle, &reader);
  // -1 means the file could not be opened. A refused value is reported through reader.problem
  // instead, which names the setting and the reason.
  if (result == -1) throw BoardError("cannot read " + boardIni.string());
  if (!reader.problem.empty()) throw BoardError(boardIni.string() + ": " + reader.problem);
  return reader.settings;
}

// The level and lines written here repeat the defaults of NewUserSettings, but the area lists do
// not: a board.ini without this section leaves both sets value-initialised rather than 1 and 1-10.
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
  // Letters beyond ASCII are named, so a caller sees why rather than a name cut short.
  std::vector<std::string> foreign;
  for (size_t at = 0; at < name.size();) {
    uint32_t code = 0;
    size_t length = static_cast<unsigned char>(name[at]) >= 0x80 ? DecodeUtf8(name, at, code) : 1;
    // Without a step of at least one byte the loop would never get past a malformed one.
    if (length == 0) length = 1; // a byte that is no UTF-8: shown as itself
    const std::string one = name.substr(at, length);
    // Each character is listed once, so "Zoë Noë" names ë a single time.
    if (static_cast<unsigned char>(name[at]) >= 0x80 && std::find(foreign.begin(), foreign.end(), one) == foreign.end())
      foreign.push_back(one);
    at += length;
  }
  if (!foreign.empty()) {
    std::string listed;
    for (const std::string &one : foreign) listed += (listed.empty() ? "" : " ") + VisibleText(one);
    throw BoardError("\"" + VisibleText(name) + "\" is not a user name: " + listed + (foreign.size() == 1 ? " is" : " are") +
                     " not in the letters a name may hold (printable ASCII: A to Z, a to z, digits, blanks and "
                     "punctuation, as a caller types them at the login prompt)");
  }
  // By now every byte is ASCII, so size() counts characters. The empty test has to come first, as
  // front() and back() are undefined on an empty string.
  if (name.empty() || name.size() > kMaxUserName || !typeable || name.front() == ' ' || name.back() == ' ')
    throw BoardError("\"" + VisibleText(name) +
                     "\" is not a user name (1 to " + std::to_string(kMaxUserName) +
                     " printable ASCII characters, as a caller types them at the "
                     "login prompt, no blank at either end)");
  // The case is ignored, so "NEW" is refused as well, but only as the whole name: "Newton" passes.
  if (strcasecmp(name.c_str(), kSignUpName) == 0)
    throw BoardError("\"" + name + "\" is not a user name: callers type it at the login prompt to sign up");
}

// Works in two passes: single characters first, then pairs. As signs and blanks are gone before
// the pairs are looked for, "Adr.nin" becomes "adrnin" and then "admin".
std::string NameSkeleton(std::string_view name, bool capitalIAsL) {
  std::string read;
  for (char c : name) {
    if (c == 'I' && capitalIAsL) c = 'l';
    switch (c) {
    case '0': read += 'o'; break;
    case '1': case '|': read += 'l'; break;
    case '3': read += 'e'; break;
    case '4': case '@': read += 'a'; break;
    case '5': case '$': read += 's'; break;
    case '7': read += 't'; break;
    case '8': read += 'b'; break;
    case '9': read += 'g'; break;
    default:
      if (std::isalpha(static_cast<unsigned char>(c))) read += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  std::string skeleton;
  for (size_t i = 0; i < read.size(); ++i) {
    if (i + 1 < read.size() && ((read[i] == 'r' && read[i + 1] == 'n') || (read[i] == 'v' && read[i + 1] == 'v'))) {
      skeleton += read[i] == 'r' ? 'm' : 'w';
      // Steps over the second letter of the pair, so it is not used again: "vvv" gives "wv".
      ++i;
      continue;
    }
    skeleton += read[i];
  }
  return skeleton;
}

std::optional<std::string> LooksLike(const std::string &name, const std::vector<std::string> &reserved) {
  // A capital I passes for an l ("AIl"), yet is only an i in a name written in capitals.
  const std::string read = NameSkeleton(name, false), readAsL = NameSkeleton(name, true);
  // A name of signs alone, such as "---", has an empty skeleton and would otherwise match any
  // reserved name that also has one.
  if (read.empty()) return std::nullopt;
  for (const std::string &one : reserved) {
    const std::string theirs = NameSkeleton(one, false);
    // Whole skeletons are compared, so "Sysop Fan" does not look like "Sysop".
    if (theirs == read || theirs == readAsL) return one;
  }
  return std::nullopt;
}

std::vector<std::string> ReservedNames(const std::vector<std::string> &more) {
  // "All" is every public message's addressee; the rest speak for the board.
  std::vector<std::string> names = {"All", kSignUpName, "Sysop", "Co-Sysop", "Admin", "Administrator", "Root",
                                    "Moderator", "Everyone"};
  for (const std::string &one : more) {
    if (!one.empty()) names.push_back(one);
  }
  return names;
}

// Does not check the name, so a caller that needs it valid runs CheckUserName first. Fields not
// set here keep the defaults of UserRow.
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
