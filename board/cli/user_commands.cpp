#include "board/cli/command_support.h"

#include <cstdio>
#include <iostream>

#include "board/common/error.h"
#include "board/common/json.h"
#include "board/data/area_list.h"
#include "board/data/password.h"
#include "board/data/sqlite.h"
#include "board/plugin/session.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

struct UserCommand {
  std::string board = ".";
  std::string name;
  std::optional<int> level;
  std::optional<int> key;
  std::optional<int> lines;
  std::optional<int> area;
  std::optional<std::string> backspace;
  std::optional<std::string> flags;
  std::optional<std::string> mailCheck;
  std::optional<std::string> combined;
  std::optional<std::string> charset;
  bool ansi = false;
  bool noAnsi = false;
  bool passwordStdin = false;
  bool json = false;
};

void ApplyCommonSettings(const UserCommand &command, UserRow &user) {
  if (command.level) user.level = *command.level;
  if (command.key) user.iniKey = *command.key;
  if (command.lines) user.screenLines = *command.lines;
  if (command.flags) user.accessFlags = ParseFlags(*command.flags);
}

// The current area a sysop gives: one the board has (else BoardError), and a warning when
// the user may not read it (the menu then shows it, and TAGALONG offers nothing for it).
void CheckCurrentArea(Board &board, const UserRow &user, int area) {
  for (const AreaRow &row : board.Data().Areas()) {
    if (row.number != area) continue;
    if (!MayAccess(user, row.access))
      std::cerr << "board: warning: " << user.name << " may not read area " << area << " (" << row.name << ")\n";
    return;
  }
  throw BoardError("--area: the board has no area " + std::to_string(area));
}

std::optional<bool> BackspaceRule(const std::string &word) {
  if (word == "auto") return std::nullopt;
  return word == "del";
}

void UserAdd(const UserCommand &command) {
  CheckUserName(command.name);
  Board board = Board::Open(command.board);
  UserRow user;
  user.name = command.name;
  ApplyCommonSettings(command, user);
  if (command.area) {
    CheckCurrentArea(board, user, *command.area);
    user.currentArea = *command.area;
  }
  if (command.backspace) user.delIsBackspace = BackspaceRule(*command.backspace);
  std::optional<std::string> hash;
  if (command.passwordStdin) {
    std::string password = ReadPassword();
    hash = HashPassword(password);
  }
  board.Data().AddUser(user, hash);
  std::cout << "added user " << user.name << "\n";
}

void UserSet(const UserCommand &command) {
  Board board = Board::Open(command.board);
  bool any = command.level || command.key || command.lines || command.area || command.flags || command.mailCheck ||
             command.combined || command.ansi || command.noAnsi || command.charset || command.passwordStdin ||
             command.backspace;
  if (!any) throw BoardError("user set: nothing to set (see board user set --help)");
  FindUser(board, command.name);
  std::optional<std::string> hash;
  if (command.passwordStdin) {
    std::string password = ReadPassword();
    hash = HashPassword(password);
  }
  // Read and write the row in one write transaction, so that sets a node stores meanwhile
  // are not overwritten with the ones read before.
  sql::Transaction transaction(board.Data().Database());
  UserRow user = FindUser(board, command.name);
  ApplyCommonSettings(command, user);
  if (command.area) {
    CheckCurrentArea(board, user, *command.area);
    user.currentArea = *command.area;
  }
  if (command.backspace) user.delIsBackspace = BackspaceRule(*command.backspace);
  if (command.mailCheck) user.mailCheck = ParseAreaList(*command.mailCheck);
  if (command.combined) user.combined = ParseAreaList(*command.combined);
  if (command.ansi) user.terminalFlags |= kTerminalAnsi;
  if (command.noAnsi) user.terminalFlags &= ~static_cast<uint32_t>(USER_FLAGS_CURSOR_POSITIONING);
  if (command.charset) user.utf8 = *command.charset == "utf8";
  if (hash) board.Data().SetPasswordHash(user.id, *hash);
  board.Data().UpdateUser(user);
  transaction.Commit();
}

std::string JsonAreas(const AreaSetBytes &set) {
  std::string text = "[";
  for (int area : AreasIn(set)) text += (text.size() > 1 ? "," : "") + std::to_string(area);
  return text + "]";
}

void UserShow(const UserCommand &command) {
  Board board = Board::Open(command.board);
  UserRow user = FindUser(board, command.name);
  bool ansi = (user.terminalFlags & USER_FLAGS_CURSOR_POSITIONING) != 0;
  if (command.json) {
    std::cout << "{\"name\":" << JsonString(user.name) << ",\"level\":" << user.level << ",\"key\":" << user.iniKey
              << ",\"lines\":" << user.screenLines << ",\"ansi\":" << (ansi ? "true" : "false")
              << ",\"currentArea\":" << user.currentArea << ",\"mailCheck\":" << JsonAreas(user.mailCheck)
              << ",\"combined\":" << JsonAreas(user.combined) << "}\n";
    return;
  }
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%08X", user.accessFlags);
  std::cout << "name:          " << user.name << "\n"
            << "level:         " << user.level << "\n"
            << "flags:         " << flags << "\n"
            << "key:           " << user.iniKey << "\n"
            << "lines:         " << user.screenLines << "\n"
            << "ansi:          " << (ansi ? "yes" : "no") << "\n"
            << "charset:       " << (user.utf8 ? "utf8" : "cp437") << "\n"
            << "backspace:     "
            << (user.delIsBackspace ? (*user.delIsBackspace ? "del" : "bs") : "auto (by the terminal type)") << "\n"
            << "current area:  " << user.currentArea << "\n"
            << "mail check:    " << FormatAreaList(user.mailCheck) << "\n"
            << "combined:      " << FormatAreaList(user.combined) << "\n"
            << "password:      " << (user.hasPassword ? "set" : "none") << "\n";
}

void UserList(const UserCommand &command) {
  Board board = Board::Open(command.board);
  for (const UserRow &user : board.Data().Users()) {
    char line[96];
    std::snprintf(line, sizeof line, "level %5d  key %6d  ", user.level, user.iniKey);
    std::cout << line << user.name << "\n";
  }
}

} // namespace

void AddUserCommands(CLI::App &app) {
  static UserCommand user;
  CLI::App *userCommand = app.add_subcommand("user", "the board's users");
  userCommand->require_subcommand(1);
  auto levelKeyLines = [&](CLI::App *command) {
    command->add_option("--level", user.level, "security level 0 to 65535")->check(CLI::Range(0, 65535));
    command->add_option("--flags", user.flags, "access flags, a 32-bit mask such as 0x0003");
    command->add_option("--key", user.key, "MARKLIST's .ini key")->check(CLI::Range(-32768, 32767));
    command->add_option("--lines", user.lines, "screen lines when the terminal does not tell")
        ->check(CLI::Range(1, 255));
  };
  CLI::App *userAdd = userCommand->add_subcommand("add", "add a user");
  BoardOption(userAdd, user.board);
  userAdd->add_option("NAME", user.name, "the user's name")->required();
  levelKeyLines(userAdd);
  userAdd->add_option("--area", user.area, "current message area")->check(CLI::Range(1, 1000));
  userAdd->add_option("--backspace", user.backspace, "what the user's Backspace key sends: del, bs or auto")
      ->check(CLI::IsMember({"del", "bs", "auto"}));
  userAdd->add_flag("--password-stdin", user.passwordStdin, "read the user's password from standard input");
  userAdd->callback([&] { UserAdd(user); });

  CLI::App *userSet = userCommand->add_subcommand("set", "change a user");
  BoardOption(userSet, user.board);
  userSet->add_option("NAME", user.name, "the user's name")->required();
  levelKeyLines(userSet);
  userSet->add_option("--area", user.area, "current message area")->check(CLI::Range(1, 1000));
  userSet->add_option("--backspace", user.backspace,
                      "what the user's Backspace key sends: del, bs, or auto (by the terminal type)")
      ->check(CLI::IsMember({"del", "bs", "auto"}));
  userSet->add_option("--mail-check", user.mailCheck, "the mail-check set, such as 1-4,9");
  userSet->add_option("--combined", user.combined, "the combined set, such as 1-4,9");
  CLI::Option *ansi = userSet->add_flag("--ansi", user.ansi, "the user's terminal takes ANSI");
  userSet->add_flag("--no-ansi", user.noAnsi, "the user's terminal takes no ANSI")->excludes(ansi);
  userSet->add_flag("--password-stdin", user.passwordStdin, "read the user's new password from standard input");
  userSet->add_option("--charset", user.charset, "what the user's terminal takes over telnet: utf8 or cp437")
      ->check(CLI::IsMember({"utf8", "cp437"}));
  userSet->callback([&] { UserSet(user); });

  CLI::App *userShow = userCommand->add_subcommand("show", "show a user");
  BoardOption(userShow, user.board);
  userShow->add_option("NAME", user.name, "the user's name")->required();
  userShow->add_flag("--json", user.json, "as one JSON object");
  userShow->callback([&] { UserShow(user); });

  CLI::App *userList = userCommand->add_subcommand("list", "list the users");
  BoardOption(userList, user.board);
  userList->callback([&] { UserList(user); });
}

} // namespace board::cli
