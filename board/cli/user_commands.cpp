/*
 * Adds the user command with its subcommands add, set, show, list, remove and rename. The parser
 * fills one shared UserCommand, and the callback of the chosen subcommand hands it to the matching
 * function. Add and set put their options on a UserRow through ApplySettings, so a new setting
 * needs an option, a line there and a place in SetsAnything. The functions that change a user open
 * the board with OpenToWrite and log the change once it is stored; show and list use Board::Open
 * and log nothing.
 */
#include "board/cli/command_support.h"

#include "board/common/visible_text.h"

#include <cstdio>
#include <iostream>

#include "board/common/error.h"
#include "host/binding.h"
#include "board/common/json.h"
#include "board/data/area_list.h"
#include "board/data/new_users.h"
#include "board/data/password.h"
#include "board/data/area_access.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

// An empty optional means the option was not given, so the row keeps its value; a plain default
// could not be told from a value the sysop typed, such as level 0.
struct UserCommand {
  std::string board = ".";
  std::string name;
  std::string newName;
  std::optional<int> level;
  std::optional<int> key;
  std::optional<int> lines;
  std::optional<int> area;
  std::optional<std::string> backspace;
  std::optional<std::string> flags;
  std::optional<std::string> mailCheck;
  std::optional<std::string> combined;
  std::optional<std::string> charset;
  std::optional<std::string> editor;
  bool ansi = false;
  bool noAnsi = false;
  bool passwordStdin = false;
  bool json = false;

  // Lists the options that change a row, not name, newName or json. A setting left out here would
  // make `user set` refuse a command that gives only that setting.
  bool SetsAnything() const {
    return level || key || lines || area || flags || mailCheck || combined || ansi || noAnsi || charset ||
           passwordStdin || backspace || editor;
  }
};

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

// An empty result means the terminal type decides. The option accepts only del, bs and auto, so
// false stands for bs.
std::optional<bool> BackspaceRule(const std::string &word) {
  if (word == "auto") return std::nullopt;
  return word == "del";
}

// What `user add` and `user set` both take, applied to the row.
void ApplySettings(Board &board, const UserCommand &command, UserRow &user) {
  if (command.level) user.level = *command.level;
  if (command.key) user.iniKey = *command.key;
  if (command.lines) user.screenLines = *command.lines;
  if (command.flags) user.accessFlags = ParseFlags(*command.flags);
  // Comes after level and flags, so that the access check sees the row with the values given in
  // the same command.
  if (command.area) {
    CheckCurrentArea(board, user, *command.area);
    user.currentArea = *command.area;
  }
  // Two optionals meet here: the command's says whether the option was given, the row's whether a
  // fixed rule applies. So "auto" clears an earlier del or bs, while leaving the option out keeps
  // it.
  if (command.backspace) user.delIsBackspace = BackspaceRule(*command.backspace);
  if (command.mailCheck) user.mailCheck = ParseAreaList(*command.mailCheck);
  if (command.combined) user.combined = ParseAreaList(*command.combined);
  if (command.ansi) user.terminalFlags |= kTerminalAnsi;
  // Clears the mask that UserShow tests for its ansi line and leaves the other terminal bits
  // alone.
  if (command.noAnsi) user.terminalFlags &= ~static_cast<uint32_t>(USER_FLAGS_CURSOR_POSITIONING);
  if (command.charset) user.utf8 = *command.charset == "utf8";
  if (command.editor) user.fullScreenEditor = *command.editor == "full";
}

// No value means that no password was asked for, which is not the same as an empty password.
std::optional<std::string> PasswordHashFromStdin(const UserCommand &command) {
  if (!command.passwordStdin) return std::nullopt;
  std::string password = ReadPassword();
  return HashPassword(password);
}

// The row starts from the board's new-user settings and the options then override them. Nothing is
// stored before AddUser, so a bad name, area or list leaves the users as they were.
void UserAdd(const UserCommand &command) {
  CheckUserName(command.name);
  Board board = OpenToWrite(command.board);
  UserRow user = NewUser(command.name, ReadNewUserSettings(board.Directory() / "board.ini"));
  ApplySettings(board, command, user);
  // Read after the settings are applied, so a wrong option ends the command before it waits for a
  // password.
  std::optional<std::string> hash = PasswordHashFromStdin(command);
  board.Data().AddUser(user, hash);
  LogSysopChange(board);
  std::cout << "added user " << VisibleText(user.name) << "\n";
}

void UserSet(const UserCommand &command) {
  Board board = OpenToWrite(command.board);
  if (!command.SetsAnything()) throw BoardError("user set: nothing to set (see board user set --help)");
  // The transaction below needs the id to name the user it changes; an unknown name also fails
  // here, before the password is read.
  const int64_t id = FindUser(board, command.name).id;
  // Standard input may keep the command waiting and hashing takes time, so both are done before
  // the transaction holds the row.
  std::optional<std::string> hash = PasswordHashFromStdin(command);
  // Read and write the row in one transaction that holds it, so that sets a node stores
  // meanwhile are not overwritten with the ones read before.
  StoreTransaction transaction(board.Data(), Changing::User(id));
  // Read again inside the transaction: the row found above gave only its id and may be out of date
  // by now.
  UserRow user = FindUser(board, command.name);
  ApplySettings(board, command, user);
  // The password and the other settings are committed together; an exception from either call
  // skips the Commit.
  if (hash) board.Data().SetPasswordHash(user.id, *hash);
  board.Data().UpdateUser(user);
  transaction.Commit();
  LogSysopChange(board);
}

void UserRemove(const UserCommand &command) {
  Board board = OpenToWrite(command.board);
  // The row is read first for its id, and because the message needs the name after the user is
  // gone.
  UserRow user = FindUser(board, command.name);
  board.Data().RemoveUser(user.id);
  LogSysopChange(board);
  std::cout << "removed user " << VisibleText(user.name) << "\n";
}

void UserRename(const UserCommand &command) {
  CheckUserName(command.newName);
  Board board = OpenToWrite(command.board);
  // This row keeps the old name, which the message prints beside the new one.
  UserRow user = FindUser(board, command.name);
  board.Data().RenameUser(user.id, command.newName);
  LogSysopChange(board);
  std::cout << "renamed user " << VisibleText(user.name) << " to " << command.newName << "\n";
}

// Builds a JSON array by hand. For areas 1 and 4 the text is "[" (size 1, so no comma), then "[1",
// then "[1,4"; an empty set gives "[]".
std::string JsonAreas(const AreaSetBytes &set) {
  std::string text = "[";
  for (int area : AreasIn(set)) text += (text.size() > 1 ? "," : "") + std::to_string(area);
  return text + "]";
}

void UserShow(const UserCommand &command) {
  Board board = Board::Open(command.board);
  UserRow user = FindUser(board, command.name);
  bool ansi = (user.terminalFlags & USER_FLAGS_CURSOR_POSITIONING) != 0;
  const char *charset = user.utf8 ? "utf8" : "cp437";
  if (command.json) {
    // Flags go out as a decimal number, since JSON has no hexadecimal: a mask of 0x0003 is 3 here
    // and 0x00000003 in the plain listing.
    std::cout << "{\"name\":" << JsonString(user.name) << ",\"level\":" << user.level << ",\"key\":" << user.iniKey
              << ",\"lines\":" << user.screenLines << ",\"ansi\":" << (ansi ? "true" : "false")
              << ",\"currentArea\":" << user.currentArea << ",\"mailCheck\":" << JsonAreas(user.mailCheck)
              << ",\"combined\":" << JsonAreas(user.combined) << ",\"flags\":" << user.accessFlags
              << ",\"charset\":\"" << charset << "\",\"backspace\":\""
              << (user.delIsBackspace ? (*user.delIsBackspace ? "del" : "bs") : "auto")
              << "\",\"password\":" << (user.hasPassword ? "true" : "false")
              << "}\n";
    return;
  }
  char flags[16];
  // Takes ten characters and the closing null, which fit in the 16 bytes.
  std::snprintf(flags, sizeof flags, "0x%08X", user.accessFlags);
  std::cout << "name:          " << VisibleText(user.name) << "\n"
            << "level:         " << user.level << "\n"
            << "flags:         " << flags << "\n"
            << "key:           " << user.iniKey << "\n"
            << "lines:         " << user.screenLines << "\n"
            << "ansi:          " << (ansi ? "yes" : "no") << "\n"
            << "charset:       " << charset << "\n"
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
    // Only the numbers go through the buffer: even two 11-character ints make 36 characters of the
    // 96. The name is streamed after it, so its length does not matter. Level 30 and key 5 are
    // padded to widths 5 and 6, which lines the names up.
    std::snprintf(line, sizeof line, "level %5d  key %6d  ", user.level, user.iniKey);
    std::cout << line << VisibleText(user.name) << "\n";
  }
}

} // namespace

void AddUserCommands(CLI::App &app) {
  // Static, as the options keep references to its fields and the callbacks use it after this
  // function has returned; the [&] lambdas given as callbacks therefore hold no reference to a
  // dead local.
  static UserCommand user;
  CLI::App *userCommand = app.add_subcommand("user", "the board's users");
  userCommand->require_subcommand(1);
  // Gives add and set the same options on the same fields; only the help text of the password flag
  // differs. Range and word checks happen at parsing, so ApplySettings can take those values as
  // valid.
  auto settings = [&](CLI::App *command, const char *passwordText) {
    command->add_option("--level", user.level, "security level 0 to 65535")->check(CLI::Range(0, 65535));
    // Kept as text for ParseFlags to read, so a bad mask is found in ApplySettings and not at
    // parsing.
    command->add_option("--flags", user.flags, "access flags, a 32-bit mask such as 0x0003");
    command->add_option("--key", user.key, "MARKLIST's .ini key")->check(CLI::Range(-32768, 32767));
    command->add_option("--lines", user.lines, "screen lines when the terminal does not tell")
        ->check(CLI::Range(1, 255));
    command->add_option("--area", user.area, "current message area")->check(CLI::Range(1, static_cast<int>(AREA_SET_AREAS)));
    command->add_option("--backspace", user.backspace,
                        "what the user's Backspace key sends: del, bs, or auto (by the terminal type)")
        ->check(CLI::IsMember({"del", "bs", "auto"}));
    command->add_option("--mail-check", user.mailCheck, "the mail-check set, such as 1-4,9");
    command->add_option("--combined", user.combined, "the combined set, such as 1-4,9");
    CLI::Option *ansi = command->add_flag("--ansi", user.ansi, "the user's terminal takes ANSI");
    // Giving both flags is a parse error, so the order in which ApplySettings sets and clears the
    // bits never decides the outcome.
    command->add_flag("--no-ansi", user.noAnsi, "the user's terminal takes no ANSI")->excludes(ansi);
    command->add_option("--charset", user.charset, "what the user's terminal takes over telnet: utf8 or cp437")
        ->check(CLI::IsMember({"utf8", "cp437"}));
    command->add_option("--editor", user.editor, "the editor the user writes in on an ANSI terminal: full or line")
        ->check(CLI::IsMember({"full", "line"}));
    command->add_flag("--password-stdin", user.passwordStdin, passwordText);
  };
  // Makes a subcommand that takes the board and a required NAME; list is built without it because
  // it takes no name.
  auto named = [&](const char *name, const char *description) {
    CLI::App *command = userCommand->add_subcommand(name, description);
    BoardOption(command, user.board);
    command->add_option("NAME", user.name, "the user's name")->required();
    return command;
  };

  CLI::App *userAdd = named("add", "add a user ([new users] in board.ini gives what is not given here)");
  settings(userAdd, "read the user's password from standard input");
  userAdd->callback([&] { UserAdd(user); });

  CLI::App *userSet = named("set", "change a user");
  settings(userSet, "read the user's new password from standard input");
  userSet->callback([&] { UserSet(user); });

  CLI::App *userShow = named("show", "show a user");
  userShow->add_flag("--json", user.json, "as one JSON object");
  userShow->callback([&] { UserShow(user); });

  CLI::App *userList = userCommand->add_subcommand("list", "list the users");
  BoardOption(userList, user.board);
  userList->callback([&] { UserList(user); });

  CLI::App *userRemove = named("remove", "remove a user");
  userRemove->callback([&] { UserRemove(user); });

  CLI::App *userRename = named("rename", "rename a user (messages keep the name they were written under)");
  userRename->add_option("NEW", user.newName, "the new name")->required();
  userRename->callback([&] { UserRename(user); });
}

} // namespace board::cli
