/*
 * Turns board.ini into the settings structures of the board, and writes the text of a new one. The
 * readers run Read over the whole file with one handler each; a handler takes the sections it
 * needs, passes over the others and answers an empty text or the reason a value is refused, which
 * Read turns into a BoardError naming the file, section and setting. Checks that need two settings
 * come after the pass, when the order of lines no longer matters. The text builders write what the
 * handlers read, so a changed name or range belongs in both.
 */
#include "board/data/board_ini.h"

#include <ini.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "board/common/error.h"
#include "host/binding.h"
#include "board/data/qwk_id.h"

namespace board {
namespace {

constexpr long kMaxInactivity = 24 * 60 * 60;
constexpr char kAreaWord[] = "@area";
constexpr char kLogOffWord[] = "@logoff";
// Matched without regard to case by ParseEntry, whose refusal lists these words by hand: a word
// added here must be added there as well.
constexpr std::pair<const char *, MenuEntry::Action> kMessageWords[] = {
    {"@read", MenuEntry::Action::ReadArea},
    {"@post", MenuEntry::Action::PostMessage},
    {"@newmail", MenuEntry::Action::NewMail},
    {"@readnew", MenuEntry::Action::ReadCombined},
    {"@qwk", MenuEntry::Action::QwkDownload},
    {"@rep", MenuEntry::Action::RepUpload},
    {"@undo", MenuEntry::Action::Undo},
    {"@who", MenuEntry::Action::WhoOnline},
    {"@page", MenuEntry::Action::SendPage},
    {"@settings", MenuEntry::Action::Settings},
    {"@search", MenuEntry::Action::Search},
};

bool Is(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// Accepts a number only when the text was used up to its end and it lies in low..high; `value` is
// written on failure too. Base 0 takes C notation, so 0x0B is 11 and 010 is 8, while base 10 reads
// 010 as ten.
bool ParseNumber(const char *text, int base, long low, long high, long &value) {
  errno = 0;
  char *end = nullptr;
  value = std::strtol(text, &end, base);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

// One pass of inih over the file for one reader; `Part` holds what the reader keeps and
// `Handle(part, section, name, value)` answers an empty text or why the value is refused.
template <typename Part> struct Pass {
  Part part;
  std::string problem; // the first value that was refused
};

// The handler is a template argument because inih takes a plain function pointer: a lambda that
// captures nothing converts to one, and the state travels through the `user` pointer.
// `syntaxMatters` decides whether a line inih cannot parse is an error; a refused value is one in
// either case.
template <typename Part, std::string (*Handle)(Part &, const char *, const char *, const char *)>
Part Read(const std::filesystem::path &file, bool syntaxMatters) {
  Pass<Part> pass;
  auto handler = [](void *user, const char *section, const char *name, const char *value) -> int {
    auto &reading = *static_cast<Pass<Part> *>(user);
    std::string why = Handle(reading.part, section, name, value);
    if (why.empty()) return 1;
    if (reading.problem.empty()) reading.problem = std::string("[") + section + "] " + name + ": " + why;
    // To inih a 0 is an error on this line, so ini_parse returns a line number; the reason itself
    // is kept in `problem`, the first one winning.
    return 0;
  };
  const int result = ini_parse(file.c_str(), handler, &pass);
  if (result == -1) throw BoardError("cannot read " + file.string());
  // Checked before the syntax, since a refused value also makes the result nonzero and would
  // otherwise be reported as a line that is not a setting.
  if (!pass.problem.empty()) throw BoardError(file.string() + ": " + pass.problem);
  if (syntaxMatters && result != 0)
    throw BoardError(file.string() + " line " + std::to_string(result) + ": not a setting");
  // A member is not moved by a plain return, so the move is spelled out.
  return std::move(pass.part);
}

// --- [board], [colours], [paths] -----------------------------------------------------------

std::string HandleBoard(BoardSettings &settings, const char *section, const char *name, const char *value) {
  long number = 0;
  if (Is(section, "board")) {
    if (Is(name, "name")) {
      settings.name = value;
    } else if (Is(name, "nodes")) {
      if (!ParseNumber(value, 0, 1, kMaxNodes, number))
        return "not a node count from 1 to " + std::to_string(kMaxNodes);
      settings.nodes = static_cast<int>(number);
    } else if (Is(name, "user")) {
      settings.user = value;
    }
  } else if (Is(section, "colours")) {
    long colour = 0;
    // The setting's name is the colour here: `2 = 0x1F` stores 0x1F at index 2. Index 0 cannot be
    // set, as the range starts at 1.
    if (!ParseNumber(name, 0, 1, 7, colour)) return "not a host colour from 1 to 7";
    if (!ParseNumber(value, 0, 0, 0xFF, number)) return "not a PC text attribute from 0x00 to 0xFF";
    settings.hostColours[static_cast<size_t>(colour)] = static_cast<uint8_t>(number);
  } else if (Is(section, "paths")) {
    // Refused for every name in the section: an empty part would make the path the board directory
    // itself.
    if (*value == '\0') return "empty path";
    if (Is(name, "system")) settings.system = value;
    if (Is(name, "modules")) settings.modules = value;
    if (Is(name, "logs")) settings.logs = value;
  }
  // Unknown names and other sections end here as accepted, because the whole file passes through
  // each reader's handler.
  return {};
}

// --- [menu] -----------------------------------------------------------------------------------

std::string Trim(const std::string &text) {
  // Text of blanks alone gives "", which ParseEntry then refuses as a missing label.
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Splits one menu line at its first bar. `m = Mail areas | marklist on /M` gives key 'M', label
// "Mail areas", module marklist and the arguments on and /M; a built-in word sets the action and
// leaves module and arguments empty. Returns why the line is refused, or an empty text.
std::string ParseEntry(const char *name, const char *value, MenuEntry &entry) {
  if (std::strlen(name) != 1 || !std::isalnum(static_cast<unsigned char>(name[0]))) {
    return "a menu key is one letter or digit";
  }
  entry.key = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  const std::string text = value;
  const size_t bar = text.find('|');
  if (bar == std::string::npos) return "not \"label | module [arguments]\"";
  entry.label = Trim(text.substr(0, bar));
  if (entry.label.empty()) return "no label";
  if (entry.label.size() > kMenuLabelLimit) return "a label longer than " + std::to_string(kMenuLabelLimit);
  // Read as unsigned char so that bytes from 0x80 up, as in UTF-8, pass instead of counting as
  // below 0x20.
  for (unsigned char c : entry.label) {
    if (c < 0x20 || c == 0x7F) return "a control character in the label";
  }
  std::istringstream words(text.substr(bar + 1));
  std::string word;
  if (!(words >> word)) return "no module";
  if (word[0] == '@') {
    if (Is(word.c_str(), kAreaWord)) {
      entry.action = MenuEntry::Action::ChangeArea;
    } else if (Is(word.c_str(), kLogOffWord)) {
      entry.action = MenuEntry::Action::LogOff;
    } else {
      bool known = false;
      for (const auto &[builtIn, action] : kMessageWords) {
        if (Is(word.c_str(), builtIn)) {
          entry.action = action;
          known = true;
        }
      }
      if (!known) return "no built-in entry " + word + " (there are @area, @logoff, @read, @post, @newmail, @readnew, @qwk, @rep, @undo, @who, @page, @settings, @search)";
    }
    if (words >> word) return "a built-in entry takes no arguments";
    return {};
  }
  entry.module = word;
  while (words >> word) entry.arguments.push_back(word);
  return {};
}

std::string HandleMenu(std::vector<MenuEntry> &menu, const char *section, const char *name, const char *value) {
  if (!Is(section, "menu")) return {};
  MenuEntry entry;
  std::string problem = ParseEntry(name, value, entry);
  // Keys are stored in upper case, so `m` and `M` count as the same key.
  if (problem.empty() && FindMenuEntry(menu, entry.key) != nullptr) problem = "the key is used twice";
  if (problem.empty()) menu.push_back(std::move(entry));
  return problem;
}

// Makes sure the menu has an entry for `action`. One the sysop put under another key is enough;
// otherwise it is added under `key`, and a key already used for something else is an error, since
// the added entry could not be reached.
void AddBuiltIn(std::vector<MenuEntry> &menu, MenuEntry::Action action, char key, const char *label, const char *word) {
  for (const auto &entry : menu) {
    if (entry.action == action) return;
  }
  if (FindMenuEntry(menu, key) != nullptr) {
    throw BoardError(std::string("[menu] ") + key + " is taken: give " + word + " a key of its own");
  }
  menu.push_back({key, label, action, {}, {}});
}

// --- [serve] ----------------------------------------------------------------------------------

// Values that take more than a number; each answers what is wrong, or nothing.
std::string ParseYesNo(const char *value, bool &out) {
  // `out` is set only for a recognized word, so a refused value leaves the setting as it was.
  const bool yes = Is(value, "yes") || Is(value, "true") || Is(value, "1");
  if (!yes && !Is(value, "no") && !Is(value, "false") && !Is(value, "0")) return "not yes or no";
  out = yes;
  return {};
}

std::string ParseMachine(const char *value, std::string &out) {
  // A node is named MACHINE/N, so the name may hold no slash, space or control byte.
  const std::string text = value;
  if (text.empty() || text.size() > 63) return "1 to 63 characters";
  for (unsigned char c : text)
    if (c <= ' ' || c == '/' || c >= 0x7f) return "letters, digits and punctuation other than /";
  out = text;
  return {};
}

// "3 per day": a count from 0, and the period it is counted over.
std::string ParseSignUpBudget(const char *value, SignUpBudget &out) {
  char *end = nullptr;
  errno = 0;
  // For "3 per day" strtol stops at the blank, the loop passes it, and "day" gives 86400 seconds.
  // A count of 0 is accepted, a negative one is not.
  const long count = std::strtol(value, &end, 10);
  if (errno != 0 || end == value || count < 0 || count > 10000) return "not N per minute, hour, day or week";
  while (*end == ' ') ++end;
  std::chrono::seconds period{0};
  if (strncasecmp(end, "per ", 4) == 0) {
    const char *unit = end + 4;
    while (*unit == ' ') ++unit;
    period = Is(unit, "minute") ? std::chrono::seconds(60)
             : Is(unit, "hour") ? std::chrono::seconds(3600)
             : Is(unit, "day")  ? std::chrono::seconds(86400)
             : Is(unit, "week") ? std::chrono::seconds(7 * 86400)
                                : std::chrono::seconds(0);
  }
  // Zero stands for both a missing "per" and an unknown unit, including text after the unit such
  // as "day x".
  if (period.count() == 0) return "not N per minute, hour, day or week";
  out = SignUpBudget{static_cast<int>(count), period};
  return {};
}

// Names separated by commas or blanks.
std::string ParseHostNames(const char *value, std::vector<std::string> &out) {
  // A later `web hosts` line thus replaces the names of an earlier one instead of adding to them.
  out.clear();
  std::string one;
  for (const char *c = value;; ++c) {
    // The final NUL counts as a separator too, so the last name is stored before the loop ends.
    // Empty pieces are dropped: "a, b" gives two names although a comma and a blank stand between
    // them.
    if (*c == '\0' || *c == ',' || *c == ' ' || *c == '\t') {
      if (!one.empty()) out.push_back(one);
      one.clear();
      if (*c == '\0') break;
      continue;
    }
    if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) >= 0x7F) return "not host names";
    one += *c;
  }
  return {};
}

// Takes one [serve] setting; each group below returns as soon as its name matches, and the plain
// numbers come last through a table. A name none of them knows reaches the final return and is
// ignored.
std::string HandleServe(ServeSettings &settings, const char *section, const char *name, const char *value) {
  if (!Is(section, "serve")) return {};
  if (Is(name, "machine")) return ParseMachine(value, settings.machine);
  if (Is(name, "one node per user")) return ParseYesNo(value, settings.oneNodePerUser);
  for (auto [key, field] : {std::pair{"telnet", &settings.telnet}, std::pair{"ssh", &settings.ssh},
                            std::pair{"web", &settings.web}}) {
    if (!Is(name, key)) continue;
    const std::string address = value;
    // The last colon splits off the port, so an IPv6 address may hold colons of its own: in
    // "[::1]:23" it is the one before 23. Only the shape is checked here, not whether the port is
    // a number.
    const size_t colon = address.rfind(':');
    if (!address.empty() && (colon == std::string::npos || colon == 0 || colon + 1 == address.size()))
      return "not ADDRESS:PORT (or empty for none)";
    *field = address;
    return {};
  }
  if (Is(name, "sign up")) {
    if (Is(value, "no")) {
      settings.signUp = SignUpMode::No;
    } else if (Is(value, "yes")) {
      settings.signUp = SignUpMode::Yes;
    } else if (Is(value, "approve")) {
      settings.signUp = SignUpMode::Approve;
    } else {
      return "not no, yes or approve";
    }
    return {};
  }
  if (Is(name, "sign ups per source")) return ParseSignUpBudget(value, settings.signUpsPerSource);
  if (Is(name, "sign ups per network")) return ParseSignUpBudget(value, settings.signUpsPerNetwork);
  if (Is(name, "user")) {
    settings.user = value;
    return {};
  }
  if (Is(name, "web hosts")) return ParseHostNames(value, settings.webHosts);
  if (Is(name, "ssh prompt user")) {
    settings.sshPromptUser = value;
    return {};
  }
  if (Is(name, "web tls cert") || Is(name, "web tls key")) {
    (Is(name, "web tls cert") ? settings.webTlsCert : settings.webTlsKey) = value;
    return {};
  }
  if (Is(name, "changes only")) return ParseYesNo(value, settings.changesOnly);
  struct Number {
    const char *name;
    long low, high;
  };
  // The switch below goes by position in this table: the order of rows and cases must match. A new
  // row at the end needs a case of its own, or its value would land in storeRetry through the
  // default.
  static constexpr Number kNumbers[] = {{"inactivity", 1, kMaxInactivity}, {"login grace", 1, 3600},
                                        {"logins at once", 1, 10000},     {"logins per source", 1, 10000},
                                        {"drop from", 1, 10000},          {"drop rate", 0, 100},
                                        {"hashes at once", 1, 1000},      {"store retry", 0, 86400}};
  for (const Number &number : kNumbers) {
    if (!Is(name, number.name)) continue;
    long read = 0;
    if (!ParseNumber(value, 10, number.low, number.high, read))
      return "not a number from " + std::to_string(number.low) + " to " + std::to_string(number.high);
    // No limit in the table exceeds 86400, so the value fits an int.
    const int n = static_cast<int>(read);
    switch (&number - kNumbers) {
    case 0: settings.inactivity = std::chrono::seconds(read); break;
    case 1: settings.loginGrace = std::chrono::seconds(read); break;
    case 2: settings.loginsAtOnce = n; break;
    case 3: settings.loginsPerSource = n; break;
    case 4: settings.dropFrom = n; break;
    case 5: settings.dropRate = n; break;
    case 6: settings.hashesAtOnce = n; break;
    default: settings.storeRetry = std::chrono::seconds(read); break;
    }
  }
  return {};
}

// --- [messages] -------------------------------------------------------------------------------

std::string HandleMessages(MessageSettings &settings, const char *section, const char *name, const char *value) {
  if (!Is(section, "messages")) return {};
  long level = 0;
  // The plain name must match whole; `post level 12` falls through to the prefix test below.
  if (Is(name, "post level")) {
    if (!ParseNumber(value, 10, 0, 65535, level)) return "not a level from 0 to 65535";
    settings.postLevel = static_cast<int>(level);
    return {};
  }
  if (Is(name, "offer area")) {
    settings.offerArea = value;
    return {};
  }
  if (Is(name, "offer on area change")) {
    // Unlike ParseYesNo, this takes an empty value as no and knows no true, false, 1 or 0.
    if (Is(value, "yes")) {
      settings.offerOnAreaChange = true;
    } else if (Is(value, "no") || *value == '\0') {
      settings.offerOnAreaChange = false;
    } else {
      return "not yes or no";
    }
    return {};
  }
  if (strncasecmp(name, "post level ", 11) != 0) return {};
  long area = 0;
  // "post level " is eleven characters, so `post level 12 = 50` leaves "12" here and stores the
  // pair 12, 50.
  if (!ParseNumber(name + 11, 10, 1, AREA_SET_AREAS, area))
    return "not an area number from 1 to " + std::to_string(AREA_SET_AREAS);
  if (!ParseNumber(value, 10, 0, 65535, level)) return "not a level from 0 to 65535";
  settings.areaPostLevels.emplace_back(static_cast<int>(area), static_cast<int>(level));
  return {};
}

// Values here must stay within what HandleMessages accepts, or ReadMessageSettings would refuse
// the file of a new board.
constexpr char kMessagesIniText[] = "[messages]\n"
                                    "; the security level a caller needs to post; \"post level 12 = 50\" sets one area's\n"
                                    "post level = 10\n"
                                    "; the module offered on leaving the reader of an area that is not in the\n"
                                    "; caller's new mail check (empty: none), and whether after @area changes to one\n"
                                    "offer area = tagalong\n"
                                    "offer on area change = no\n";

// The [serve] section of a new board.ini. A setting with a semicolon in front, such as `logins at
// once`, stays unset until the sysop takes the semicolon away.
constexpr char kServeIniText[] = "[serve]\n"
                                 "; seconds a caller may type nothing before the node hangs up\n"
                                 "inactivity = 600\n"
                                 "; no: a user may be logged in on several nodes at once (their flips merge)\n"
                                 "one node per user = yes\n"
                                 "; where callers connect: ADDRESS:PORT, or empty for none\n"
                                 "telnet = 127.0.0.1:2323\n"
                                 "ssh = 127.0.0.1:2222\n"
                                 "web = 127.0.0.1:8023\n"
                                 "; the SSH user who gets the board's own login prompt (empty: none)\n"
                                 "ssh prompt user = bbs\n"
                                 "; a PEM certificate (with its chain) and its key (mode 600 or 640) for HTTPS\n"
                                 "; on the web address, relative to this directory; empty: plain HTTP\n"
                                 "; the names the web page answers to (a Host or Origin naming another is refused);\n"
                                 "; empty: the web address and localhost\n"
                                 "web hosts =\n"
                                 "web tls cert =\n"
                                 "web tls key =\n"
                                 "; no: what a module prints goes to the caller byte for byte, not only what\n"
                                 "; changed on the caller's screen\n"
                                 "changes only = yes\n"
                                 "; seconds from the connection to a successful login\n"
                                 "login grace = 60\n"
                                 "; connections not logged in yet (default: the node count), and of those from one address\n"
                                 ";logins at once = 4\n"
                                 "logins per source = 3\n"
                                 "; password checks at the same time across all nodes (default: the number of cores)\n"
                                 ";hashes at once = 4\n"
                                 "; seconds a node keeps trying to store a caller's changes the disk refused\n"
                                 "store retry = 300\n"
                                 "; yes: a caller may type \"new\" at the login prompt to make a user of their own;\n"
                                 "; approve: the same, at level 0 until the sysop raises it\n"
                                 "sign up = no\n"
                                 "; sign-ups from one address (IPv6: one /64), and from its /24, over a minute,\n"
                                 "; an hour, a day or a week\n"
                                 "sign ups per source = 3 per day\n"
                                 "sign ups per network = 10 per day\n"
                                 "; the account a server started as root (for a port below 1024) serves as;\n"
                                 "; empty: the owner of this directory. It never serves callers as root.\n"
                                 "user =\n";

// --- [ftn] ------------------------------------------------------------------------------------

bool FtnAddress(const std::string &text) {
  unsigned zone = 0, net = 0, node = 0, point = 0;
  int used = 0;
  // %n stores how many characters were read and is not counted in the result, hence 3. For
  // "2:280/5555.1" `used` is 10 at the point, the second scan adds 2, and 12 is the whole length.
  if (std::sscanf(text.c_str(), "%5u:%5u/%5u%n", &zone, &net, &node, &used) != 3) return false;
  if (text[static_cast<size_t>(used)] == '.') {
    int more = 0;
    if (std::sscanf(text.c_str() + used, ".%5u%n", &point, &more) != 1) return false;
    used += more;
  }
  // %u would skip blanks and take a sign, so the first character must be a digit; the length
  // comparison refuses trailing text. Five digits can reach 99999, which is why the upper bounds
  // are tested as well.
  return static_cast<size_t>(used) == text.size() && std::isdigit(static_cast<unsigned char>(text[0])) && zone >= 1 &&
         zone <= 65535 && net <= 65535 && node <= 65535 && point <= 65535;
}


std::string HandleFtn(FtnSettings &settings, const char *section, const char *name, const char *value) {
  if (!Is(section, "ftn")) return {};
  if (Is(name, "address")) {
    if (!FtnAddress(value)) return "not an address ZONE:NET/NODE or ZONE:NET/NODE.POINT";
    // `address` and `link` may be given several times, each adding to its list; the other settings
    // keep the last value.
    settings.addresses.emplace_back(value);
  } else if (Is(name, "inbound")) {
    settings.inbound = value;
  } else if (Is(name, "outbound")) {
    settings.outbound = value;
  } else if (Is(name, "bad")) {
    settings.bad = value;
  } else if (Is(name, "origin")) {
    settings.origin = value;
  } else if (Is(name, "binkp")) {
    // The address before the last colon must not be empty, and unlike the addresses in [serve] the
    // port is checked as a number.
    const char *colon = std::strrchr(value, ':');
    long port = 0;
    if (colon == nullptr || colon == value || !ParseNumber(colon + 1, 10, 1, 65535, port)) return "not ADDRESS:PORT";
    settings.binkp = value;
  } else if (Is(name, "toss on arrival")) {
    return ParseYesNo(value, settings.tossOnArrival);
  } else if (Is(name, "scan on post")) {
    return ParseYesNo(value, settings.scanOnPost);
  } else if (Is(name, "link")) {
    std::istringstream words(value);
    FtnLinkSetting link;
    words >> link.address;
    // An empty value leaves the address empty, which fails here as well.
    if (!FtnAddress(link.address)) return "not an address ZONE:NET/NODE[.POINT] followed by password-file=PATH";
    // Options may come in any order. They are split at blanks, so a path with a blank in it breaks
    // in two and its second half is refused.
    for (std::string word; words >> word;) {
      if (word.starts_with("password-file=")) {
        // 14 is the length of `password-file=`; the 5 below is that of `host=`.
        link.passwordFile = word.substr(14);
      } else if (word.starts_with("host=")) {
        link.host = word.substr(5);
      } else {
        // A password written in here would sit in a file the board's group may read.
        return "\"" + word + "\" is not password-file=PATH or host=HOST:PORT";
      }
    }
    settings.links.push_back(std::move(link));
  }
  return {};
}

// --- [qwk] ------------------------------------------------------------------------------------

struct QwkPart {
  // Taken from [board], as the packet's id is derived from it when [qwk] sets none.
  std::string boardName;
  QwkSettings settings;
};

std::string HandleQwk(QwkPart &part, const char *section, const char *name, const char *value) {
  if (Is(section, "board") && Is(name, "name")) part.boardName = value;
  if (!Is(section, "qwk")) return {};
  QwkSettings &settings = part.settings;
  if (Is(name, "id")) {
    // Checked as typed, then stored in upper case: `myboard` becomes MYBOARD.
    if (!qwk::ValidQwkId(value)) return "not 1 to 8 letters or digits";
    settings.id = value;
    for (char &c : settings.id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  } else if (Is(name, "max messages")) {
    long number = 0;
    if (!ParseNumber(value, 10, 1, kMaxQwkMessages, number))
      return "not a number of messages from 1 to " + std::to_string(kMaxQwkMessages);
    settings.maxMessages = static_cast<int>(number);
  } else if (Is(name, "place")) {
    settings.place = value;
  } else if (Is(name, "phone")) {
    settings.phone = value;
  } else if (Is(name, "sysop")) {
    settings.sysop = value;
  } else if (Is(name, "welcome")) {
    settings.welcome = value;
  } else if (Is(name, "news")) {
    settings.news = value;
  } else if (Is(name, "goodbye")) {
    settings.goodbye = value;
  } else if (Is(name, "include own")) {
    return ParseYesNo(value, settings.includeOwn);
  }
  return {};
}

constexpr char kQwkIniText[] = "; offline mail: the packet's name (1 to 8 letters or digits) and its size\n";

// --- [store] ----------------------------------------------------------------------------------

std::string HandleStore(StoreSettings &settings, const char *section, const char *name, const char *value) {
  if (!Is(section, "store")) return {};
  if (Is(name, "kind")) {
    if (Is(value, "sqlite")) {
      settings.kind = StoreKind::Sqlite;
    } else if (Is(value, "postgresql")) {
      settings.kind = StoreKind::Postgresql;
    } else {
      return "not sqlite or postgresql";
    }
  } else if (Is(name, "url")) {
    settings.url = value;
  } else if (Is(name, "password file")) {
    settings.passwordFile = value;
  }
  return {};
}

} // namespace

StoreSettings ReadStoreSettings(const std::filesystem::path &file) {
  StoreSettings settings = Read<StoreSettings, HandleStore>(file, false);
  // Tested after the whole pass, because `url` may stand before or after `kind`.
  if (settings.kind == StoreKind::Postgresql && settings.url.empty())
    throw BoardError(file.string() + ": [store] url: kind postgresql needs the database's url");
  return settings;
}

std::string StoreIniText(const StoreSettings &settings) {
  std::string text = "[store]\n; sqlite: board.db in this directory; postgresql: the database at url, which\n"
                     "; several boards (machines) may share; its password in the password file (mode 0600)\n";
  if (settings.kind == StoreKind::Sqlite) return text + "kind = sqlite\n";
  text += "kind = postgresql\nurl = " + settings.url + "\n";
  if (!settings.passwordFile.empty()) text += "password file = " + settings.passwordFile.string() + "\n";
  return text;
}

// Replaces any [store] section in `ini` by a new one at the end. Other lines are copied as they
// are, so the sysop's other settings and comments stay; comments inside the old section go with
// it.
std::string WithStoreSection(const std::string &ini, const StoreSettings &settings) {
  std::string kept;
  bool inStore = false;
  size_t start = 0;
  while (start < ini.size()) {
    size_t end = ini.find('\n', start);
    // The newline stays with its line; a last line without one runs to the end of the text.
    end = end == std::string::npos ? ini.size() : end + 1;
    const std::string line = ini.substr(start, end - start);
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '[') {
      const size_t close = line.find(']', first);
      // A bracket never closed gives "", which ends a [store] section like any other header.
      std::string section = close == std::string::npos ? "" : line.substr(first + 1, close - first - 1);
      // Lower case, because HandleStore finds the section whatever its case.
      for (char &c : section) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      inStore = section == "store";
    }
    if (!inStore) kept += line;
    start = end;
  }
  while (kept.size() >= 2 && kept[kept.size() - 1] == '\n' && kept[kept.size() - 2] == '\n') kept.pop_back();
  // The text now ends in a single newline and the return adds one blank line, so repeated
  // rewriting does not pile up blank lines.
  if (!kept.empty() && kept.back() != '\n') kept += '\n';
  return kept + "\n" + StoreIniText(settings);
}

QwkSettings ReadQwkSettings(const std::filesystem::path &file) {
  QwkPart part = Read<QwkPart, HandleQwk>(file, false);
  // Without an id the packet is named after the board, and without a board name after the default
  // that BoardSettings gives.
  if (part.settings.id.empty())
    part.settings.id = qwk::QwkIdFromName(part.boardName.empty() ? BoardSettings{}.name : part.boardName);
  return part.settings;
}

BoardSettings ReadBoardIni(const std::filesystem::path &file) {
  // Strict about syntax: this reader and ReadMenu refuse a line that is not a setting, the others
  // pass over it.
  return Read<BoardSettings, HandleBoard>(file, true);
}

std::vector<MenuEntry> ReadMenu(const std::filesystem::path &file) {
  std::vector<MenuEntry> menu = Read<std::vector<MenuEntry>, HandleMenu>(file, true);
  // Added after the file is read, so that the sysop's own keys for these two come first. Every
  // menu returned thus has a way to change area and to log off.
  AddBuiltIn(menu, MenuEntry::Action::ChangeArea, 'A', "Change the current message area", kAreaWord);
  AddBuiltIn(menu, MenuEntry::Action::LogOff, 'G', "Log off", kLogOffWord);
  return menu;
}

ServeSettings ReadServeSettings(const std::filesystem::path &file) {
  ServeSettings settings = Read<ServeSettings, HandleServe>(file, false);
  // The two differ when just one is set, and neither half can serve HTTPS alone.
  if (settings.webTlsCert.empty() != settings.webTlsKey.empty()) {
    throw BoardError(file.string() + ": [serve] web tls cert and web tls key go together: set both, or neither for plain HTTP");
  }
  return settings;
}

MessageSettings ReadMessageSettings(const std::filesystem::path &file) {
  return Read<MessageSettings, HandleMessages>(file, false);
}

FtnSettings ReadFtnSettings(const std::filesystem::path &file) {
  return Read<FtnSettings, HandleFtn>(file, false);
}

// The last matching entry wins, so a later line for the same area overrides an earlier one. With
// `post level = 10` and `post level 12 = 50`, area 12 gives 50 and area 3 gives 10.
int MessageSettings::PostLevel(int area) const {
  int level = postLevel;
  for (const auto &[number, areaLevel] : areaPostLevels)
    if (number == area) level = areaLevel;
  return level;
}

// Finds an entry by key in either case; the keys in the menu are upper case already. The pointer
// leads into `menu`, so it must not be used after that vector changes; nullptr means no entry has
// the key.
const MenuEntry *FindMenuEntry(const std::vector<MenuEntry> &menu, char key) {
  const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  for (const auto &entry : menu) {
    if (entry.key == wanted) return &entry;
  }
  return nullptr;
}

// Builds a new board.ini: sections filled from `settings`, then fixed text for the menu, messages
// and serve. [store] is not among them; Board::Init adds it through WithStoreSection when the
// store is not SQLite.
std::string BoardIniText(const BoardSettings &settings) {
  std::string text = "; The sysop's settings of this board.\n\n[board]\nname = " + settings.name +
                     "\nnodes = " + std::to_string(settings.nodes) + "\n";
  text += "; the caller `board run` serves when no --user is given\n";
  text += "user = " + settings.user + "\n\n";
  text += "[colours]\n; the PC text attribute of each host colour: background in the high nibble,\n"
          "; foreground in the low one (0x0B: light cyan on black)\n";
  for (int colour = 1; colour <= 7; ++colour) {
    char line[32];
    // Written in hexadecimal and read back through base 0, so 0x0B comes back as 11. The loop
    // starts at 1 because HandleBoard refuses colour 0.
    std::snprintf(line, sizeof line, "%d = 0x%02X\n", colour, settings.hostColours[static_cast<size_t>(colour)]);
    text += line;
  }
  text += "\n[paths]\n; relative to this directory\nsystem = " + settings.system.string() +
          "\nmodules = " + settings.modules.string() + "\nlogs = " + settings.logs.string() + "\n";
  text += std::string("\n[qwk]\n") + kQwkIniText + "id = " + qwk::QwkIdFromName(settings.name) +
          "\nmax messages = " + std::to_string(kDefaultQwkMessages) +
          "\n; for CONTROL.DAT, and text files for the packet (relative to this directory)\n"
          "place =\nphone =\nsysop = Sysop\n; welcome = qwk/welcome.txt\n; news = qwk/news.txt\n"
          "; goodbye = qwk/goodbye.txt\n"
          "; the caller's own messages in the packet too (they are on the caller's machine already)\n"
          "include own = no\n";
  return text + "\n" + DefaultMenuIniText() + "\n" + kMessagesIniText + "\n" + kServeIniText;
}

// Each entry must pass ParseEntry when the file is read: one letter or digit as the key, no key
// twice, and a label within kMenuLabelLimit. The area change and log off lines have the keys
// AddBuiltIn would use.
std::string DefaultMenuIniText() {
  return "[menu]\n"
         "; what a caller may choose: key = label | module [arguments], or @area\n"
         "; (change the current message area), @logoff, @read, @post, @newmail, @readnew,\n"
         "; @qwk (download new messages as a QWK packet), @rep (upload its replies),\n"
         "; @undo (the caller's last change to their sets undone), @who (who is online),\n"
         "; @page (a one-line message to another caller), @settings (the caller's own\n"
         "; settings) or @search (find messages by their text)\n"
         "M = Choose the new mail check areas | marklist /M\n"
         "Q = Choose offline mail areas (QWK) | marklist\n"
         "T = Offer this area for the mail check | tagalong\n"
         "1 = Check every area for new mail | marklist on /M\n"
         "2 = Check only the forced areas | marklist off /M\n"
         "3 = Add the forced areas to the check | marklist force /M\n"
         "4 = Pack every area for offline mail | marklist on\n"
         "5 = Pack only the forced areas | marklist off\n"
         "6 = Add the forced areas to the pack | marklist force\n"
         "R = Read the messages of this area | @read\n"
         "P = Post a message in this area | @post\n"
         "N = Check for new mail to you | @newmail\n"
         "W = Read new messages for offline mail | @readnew\n"
         "O = Download new messages (QWK) | @qwk\n"
         "U = Upload replies (REP) | @rep\n"
         "Z = Undo the last change to your sets | @undo\n"
         "L = List who is online | @who\n"
         "X = Send a page to another caller | @page\n"
         "Y = Your settings | @settings\n"
         "K = Search the messages | @search\n"
         "A = Change the current message area | @area\n"
         "G = Log off | @logoff\n";
}

} // namespace board
