/*
 * Implements the board program's command line: making a board, running a module on this terminal,
 * keeping users and areas, showing the nodes and serving telnet callers. RunCommandLine ties the
 * options to plain structs, and parsing then runs the callback of the chosen command with its
 * struct. Most commands open the board directory afresh, work through its store and print the
 * result; no state is kept between them. Bad input and failed lookups are thrown as BoardError and
 * leave RunCommandLine for its caller to handle, while notices and warnings that are not results
 * go to standard error.
 */
#include "board/commands.h"

#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "board/area_list.h"
#include "board/board_directory.h"
#include "board/cp437.h"
#include "board/error.h"
#include "board/json.h"
#include "board/local_terminal.h"
#include "board/module_file.h"
#include "board/module_run.h"
#include "board/node_file.h"
#include "board/password.h"
#include "board/serve.h"
#include "board/sqlite.h"

namespace board {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxUserName = 35;
constexpr size_t kMaxAreaName = 80;

// Where the build put the module files, seen from the board executable.
fs::path BuiltModules() {
  std::error_code error;
  // /proc/self/exe is Linux's link to the running program, so the result does not depend on the
  // current directory or on how the program was called.
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot find the board executable");
  // Folds the dot-dot parts by text alone, without looking at the disk: were the constant
  // ../modules, /opt/b/bin/board would give /opt/b/modules.
  return (executable.parent_path() / BOARD_MODULES_FROM_EXECUTABLE).lexically_normal();
}

// Base 0 lets the prefix choose the base: 0x0003 and 3 give the same mask, and a leading 0 means
// octal, so 010 is 8.
uint32_t ParseFlags(const std::string &text) {
  // strtoull sets errno on failure but does not clear it on success, so an older error would
  // otherwise look like a bad mask.
  errno = 0;
  char *end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // Each test covers something strtoull lets through: an empty text parses as 0 with nothing left
  // over, a minus sign is negated into a large number, and 0x100000000 fits 64 bits but not the
  // mask's 32. The test of end refuses trailing text, as in 3x.
  if (text.empty() || text[0] == '-' || errno != 0 || *end != '\0' || value > 0xFFFFFFFFull)
    throw BoardError("--flags: \"" + text + "\" is not a 32-bit flag mask such as 0x0003");
  return static_cast<uint32_t>(value);
}

// Takes exactly three numbers separated by commas, each at most 65535. For 20,0,0 the pieces start
// at positions 0, 3 and 5, and the third one returns the words. Every fault breaks out of the loop
// to the one throw at the end, so a half-filled array is not returned.
std::array<uint16_t, 3> ParseAccess(const std::string &text) {
  std::array<uint16_t, 3> words{};
  size_t start = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    size_t comma = text.find(',', start);
    // The first two pieces must be followed by a comma and the third must not: 20,0 stops here at
    // the second piece, and 1,2,3,4 at the third.
    if ((i < 2) != (comma != std::string::npos)) break;
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    errno = 0;
    char *end = nullptr;
    unsigned long value = std::strtoul(piece.c_str(), &end, 0);
    if (piece.empty() || piece[0] == '-' || errno != 0 || *end != '\0' || value > 0xFFFF) break;
    words[i] = static_cast<uint16_t>(value);
    if (i == 2) return words;
    start = comma + 1;
  }
  throw BoardError("--access: \"" + text + "\" is not three access words from 0 to 65535 such as 20,0,0");
}

bool HasControlBytes(const std::string &text) {
  // The cast matters where char is signed: without it, the bytes of a UTF-8 letter, all 0x80 or
  // above, would be negative and count as control bytes.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

void CheckUserName(const std::string &name) {
  // The test for an empty name has to come first, since front and back are undefined on an empty
  // string.
  if (name.empty() || name.size() > kMaxUserName || HasControlBytes(name) || name.front() == ' ' || name.back() == ' ')
    throw BoardError("\"" + name +
                     "\" is not a user name (1 to 35 characters, no control characters, no blank at either end)");
}

// Turns a missing user into a BoardError that names the board, so callers can use the row without
// testing it.
UserRow FindUser(Board &board, const std::string &name) {
  std::optional<UserRow> user = board.Data().FindUser(name);
  if (!user) throw BoardError("no user \"" + name + "\" on the board in " + board.Directory().string());
  return *user;
}

// Reads one line from standard input. Prompting and hiding the typed text happen only at a
// terminal; piped input is read silently, so scripts see no prompt.
std::string ReadPassword() {
  struct termios saved {};
  bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed before the prompt, so stray keys do not become part of
    // the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    // The prompt goes to standard error, which keeps it out of redirected output.
    std::cerr << "Password: " << std::flush;
  }
  std::string password;
  std::getline(std::cin, password);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // With echo off the user's Enter was not shown, so the line is ended here.
    std::cerr << "\n";
  }
  // getline removes only the line feed; a line that ends in CR LF would otherwise leave the CR in
  // the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // An input that ends at once arrives here as an empty password too, so neither case can set one.
  if (password.empty()) throw BoardError("--password-stdin: no password on standard input");
  return password;
}

// --- the commands -------------------------------------------------------------------------

struct InitOptions {
  std::string directory;
  bool demo = false;
  int nodes = 4;
};

void Init(const InitOptions &options) {
  Board::Init(options.directory, options.nodes, options.demo, BuiltModules());
  std::cout << (options.demo ? "made the demo board in " : "made a board in ") << options.directory << "\n";
}

struct RunCommand {
  std::string board = ".";
  std::string user;
  int node = 1;
  bool console = false;
  bool plain = false;
  std::string charset = "utf8";
  std::string module;
  std::vector<std::string> arguments;
};

void Run(const RunCommand &command) {
  Board board = Board::Open(command.board);
  // An explicit --user wins over the name in board.ini; if both are empty the command stops.
  std::string name = command.user.empty() ? board.Settings().user : command.user;
  if (name.empty()) throw BoardError("no --user given, and board.ini names no user");
  UserRow user = FindUser(board, name);
  // The parser only holds the number to 1 to kMaxNodes, as the board's own node count is not known
  // until the board is open.
  if (command.node > board.Settings().nodes)
    throw BoardError("--node: the board has nodes 1 to " + std::to_string(board.Settings().nodes));
  // Constructed before the terminal object, so a module that cannot be found or loaded is reported
  // before the terminal is taken over, and it outlives the run that uses it.
  ModuleFile module(board.ModulePath(command.module));

  RunOptions options;
  options.node = command.node;
  options.plain = command.plain;
  options.utf8 = command.charset == "utf8";
  {
    // The inner block ends the terminal object before the newline is printed and a signal is
    // raised. A signal with its default action can end the process without running destructors, so
    // the object must be gone by then.
    LocalTerminal terminal(STDIN_FILENO, STDOUT_FILENO, !command.console);
    RunForCaller(board, user, terminal, module, command.arguments, options);
  }
  if (isatty(STDOUT_FILENO)) std::cout << "\n" << std::flush;
  if (int signal = LocalTerminal::PendingSignal(); signal != 0) {
    // The default action is restored and the signal raised again, so that the parent, such as a
    // shell, sees a process ended by that signal and not a normal exit.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

// The optional fields record whether an option was given at all, so --key 0 is a real change and a
// missing --key is none. The subcommands share the struct, and each reads only the fields its own
// options can fill.
struct UserCommand {
  std::string board = ".";
  std::string name;
  std::optional<int> level;
  std::optional<int> key;
  std::optional<int> lines;
  std::optional<int> area;
  std::optional<std::string> flags;
  std::optional<std::string> mailCheck;
  std::optional<std::string> combined;
  std::optional<std::string> charset;
  bool ansi = false;
  bool noAnsi = false;
  bool passwordStdin = false;
  bool json = false;
};

// Applies the settings that add and set have in common, leaving the row's value wherever an option
// was not given. A malformed flag mask throws from here, in both callers before anything is
// written.
void ApplyCommonSettings(const UserCommand &command, UserRow &user) {
  if (command.level) user.level = *command.level;
  if (command.key) user.iniKey = *command.key;
  if (command.lines) user.screenLines = *command.lines;
  if (command.flags) user.accessFlags = ParseFlags(*command.flags);
}

void UserAdd(const UserCommand &command) {
  CheckUserName(command.name);
  Board board = Board::Open(command.board);
  UserRow user;
  user.name = command.name;
  // Applied before the password is read, so a bad mask does not cost the user a typed password.
  ApplyCommonSettings(command, user);
  // Stays empty without --password-stdin, and AddUser then gets a row with no password hash.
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
  // Must name each option that `user set` offers; one left out would be refused as nothing to set
  // when given alone.
  bool any = command.level || command.key || command.lines || command.area || command.flags || command.mailCheck ||
             command.combined || command.ansi || command.noAnsi || command.charset || command.passwordStdin;
  if (!any) throw BoardError("user set: nothing to set (see board user set --help)");
  // Called only for its error: an unknown name should fail before the password prompt.
  FindUser(board, command.name);
  std::optional<std::string> hash;
  if (command.passwordStdin) {
    std::string password = ReadPassword();
    hash = HashPassword(password);
  }
  // Read and write the row in one write transaction, so that sets a node stores meanwhile
  // are not overwritten with the ones read before.
  sql::Transaction transaction(board.Data().Database());
  // Looked up again inside the transaction because the row may have changed, or gone, while the
  // password was being typed.
  UserRow user = FindUser(board, command.name);
  ApplyCommonSettings(command, user);
  if (command.area) user.currentArea = *command.area;
  if (command.mailCheck) user.mailCheck = ParseAreaList(*command.mailCheck);
  if (command.combined) user.combined = ParseAreaList(*command.combined);
  if (command.ansi) user.terminalFlags |= kTerminalAnsi;
  // Removes the one bit that UserShow reports as ansi and keeps the other terminal flags.
  if (command.noAnsi) user.terminalFlags &= ~static_cast<uint32_t>(USER_FLAGS_CURSOR_POSITIONING);
  if (command.charset) user.utf8 = *command.charset == "utf8";
  // The hash is stored by its own call, and only when one was read, so changing other settings
  // does not touch the password.
  if (hash) board.Data().SetPasswordHash(user.id, *hash);
  board.Data().UpdateUser(user);
  transaction.Commit();
}

std::string JsonAreas(const AreaSetBytes &set) {
  std::string text = "[";
  // The text starts as one bracket, so a size above 1 means an area is already there and a comma
  // must come first: areas 3 and 4 become [3,4].
  for (int area : AreasIn(set)) text += (text.size() > 1 ? "," : "") + std::to_string(area);
  return text + "]";
}

void UserShow(const UserCommand &command) {
  Board board = Board::Open(command.board);
  UserRow user = FindUser(board, command.name);
  bool ansi = (user.terminalFlags & USER_FLAGS_CURSOR_POSITIONING) != 0;
  // The JSON form returns early so that standard output holds one object and nothing else. It
  // leaves out the flags, charset and password state that the text form prints.
  if (command.json) {
    std::cout << "{\"name\":" << JsonString(user.name) << ",\"level\":" << user.level << ",\"key\":" << user.iniKey
              << ",\"lines\":" << user.screenLines << ",\"ansi\":" << (ansi ? "true" : "false")
              << ",\"currentArea\":" << user.currentArea << ",\"mailCheck\":" << JsonAreas(user.mailCheck)
              << ",\"combined\":" << JsonAreas(user.combined) << "}\n";
    return;
  }
  char flags[16];
  // Always eight digits, so masks line up: a value of 3 prints as 0x00000003, which is 10
  // characters and a closing zero in the 16 bytes.
  std::snprintf(flags, sizeof flags, "0x%08X", user.accessFlags);
  std::cout << "name:          " << user.name << "\n"
            << "level:         " << user.level << "\n"
            << "flags:         " << flags << "\n"
            << "key:           " << user.iniKey << "\n"
            << "lines:         " << user.screenLines << "\n"
            << "ansi:          " << (ansi ? "yes" : "no") << "\n"
            << "charset:       " << (user.utf8 ? "utf8" : "cp437") << "\n"
            << "current area:  " << user.currentArea << "\n"
            << "mail check:    " << FormatAreaList(user.mailCheck) << "\n"
            << "combined:      " << FormatAreaList(user.combined) << "\n"
            << "password:      " << (user.hasPassword ? "set" : "none") << "\n";
}

void UserList(const UserCommand &command) {
  Board board = Board::Open(command.board);
  for (const UserRow &user : board.Data().Users()) {
    // Only the two numbers and their labels go into this buffer; the name is streamed after it and
    // may have any length.
    char line[96];
    std::snprintf(line, sizeof line, "level %5d  key %6d  ", user.level, user.iniKey);
    std::cout << line << user.name << "\n";
  }
}

struct AreaCommand {
  std::string board = ".";
  int number = 0;
  std::string name;
  // Kept as text and parsed by ParseAccess, so the default takes the same path as a value from the
  // command line.
  std::string access = "0,0,0";
};

// Checks the access words and the name before the board is opened, so bad input leaves it
// untouched.
void AreaAdd(const AreaCommand &command) {
  AreaRow area;
  area.number = command.number;
  area.name = command.name;
  area.access = ParseAccess(command.access);
  // The conversion serves only the checks; the row keeps the name as it was given. Length is
  // counted in code page 437, where é is one byte and not the two of UTF-8, so 80 such letters
  // still fit.
  std::optional<std::string> cp437 = Utf8ToCp437(area.name);
  if (area.name.empty() || HasControlBytes(area.name) || !cp437 || cp437->size() > kMaxAreaName)
    throw BoardError("\"" + area.name +
                     "\" is not an area name (1 to 80 characters of code page 437, no control characters)");
  Board board = Board::Open(command.board);
  board.Data().AddArea(area);
  std::cout << "added area " << area.number << " " << area.name << "\n";
}

void AreaList(const AreaCommand &command) {
  Board board = Board::Open(command.board);
  for (const AreaRow &area : board.Data().Areas()) {
    // The longest line is 32 characters: 11 for the number, 5 for each access word, and the commas
    // and blanks between them.
    char line[64];
    std::snprintf(line, sizeof line, "%4d  %5u,%u,%u  ", area.number, area.access[0], area.access[1], area.access[2]);
    std::cout << line << area.name << "\n";
  }
}

void AreaRemove(const AreaCommand &command) {
  Board board = Board::Open(command.board);
  // RemoveArea's result tells whether there was such an area; without the test a mistyped number
  // would be reported as removed.
  if (!board.Data().RemoveArea(command.number)) throw BoardError("no area " + std::to_string(command.number));
  std::cout << "removed area " << command.number << "\n";
}

struct NodesCommand {
  std::string board = ".";
  bool json = false;
  bool clean = false;
};

void Nodes(const NodesCommand &command) {
  Board board = Board::Open(command.board);
  // Cleaning comes first, so the cut-record test and the listing below show the file as it is
  // afterwards.
  if (command.clean) {
    // With --json the nodes are still cleaned but the notices are dropped, as they would break the
    // array on standard output.
    for (int node : CleanNodeRecords(board.SystemDirectory(), board.Settings().nodes))
      if (!command.json) std::cout << "node " << node << ": stale activity text cleared\n";
  }
  // A cut file is only a warning, sent to standard error, and the listing still follows.
  if (std::optional<int> cut = CutRecord(board.NodeFile())) {
    std::cerr << "board: " << board.NodeFile().string() << " stops inside the record of node " << *cut
              << "; board nodes --clean writes out the records of the free nodes\n";
  }
  std::vector<std::string> texts = ReadNodeActivity(board.NodeFile(), board.Settings().nodes);
  if (command.json) std::cout << "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    // An empty text means that the node shows no activity; both output forms call that idle.
    std::string text = texts[i].empty() ? "idle" : texts[i];
    if (command.json) {
      // Nodes count from 1 and the vector from 0, so entry 0 is node 1. The comma goes before each
      // object except the first, which leaves none at the end.
      std::cout << (i > 0 ? "," : "") << "{\"node\":" << i + 1 << ",\"activity\":" << JsonString(text) << "}";
    } else {
      std::cout << "node " << i + 1 << ": " << text << "\n";
    }
  }
  if (command.json) std::cout << "]\n";
}

void BoardOption(CLI::App *command, std::string &board) {
  command->add_option("--board", board, "the board directory (default: the current directory)");
}

} // namespace

// Returns 0 once the chosen command has finished, or the parser's exit code when help was asked
// for. The option structs are locals caught by reference, which works because app.parse runs the
// callbacks while they are still in scope.
int RunCommandLine(int argc, char **argv) {
  CLI::App app{"board: keeps a board's users and message areas and runs the modules for its callers"};
  app.require_subcommand(1);

  InitOptions init;
  CLI::App *initCommand = app.add_subcommand("init", "make a board directory");
  initCommand->add_option("DIR", init.directory, "the new board's directory")->required();
  initCommand->add_flag("--demo", init.demo, "fill it with the demo board");
  // The default of 4 stands both here in the help text and in InitOptions; change them together.
  initCommand->add_option("--nodes", init.nodes, "the number of nodes (default 4)")->check(CLI::Range(1, kMaxNodes));
  initCommand->callback([&] { Init(init); });

  RunCommand run;
  CLI::App *runCommand = app.add_subcommand("run", "run a module for a caller on this terminal");
  BoardOption(runCommand, run.board);
  runCommand->add_option("--user", run.user, "the caller (default: board.ini's user)");
  runCommand->add_option("--node", run.node, "the node (default 1)")->check(CLI::Range(1, kMaxNodes));
  runCommand->add_flag("--console", run.console, "this terminal is the sysop's local console, not a remote terminal");
  runCommand->add_flag("--plain", run.plain, "a terminal without cursor positioning and colour");
  runCommand->add_option("--charset", run.charset, "utf8 (default) or cp437")->check(CLI::IsMember({"utf8", "cp437"}));
  // The first positional word is the module and the remaining ones go to ARG, in order, to be
  // handed on to the module.
  runCommand->add_option("MODULE", run.module, "a module name in the board's modules/ or a path to a .so")->required();
  runCommand->add_option("ARG", run.arguments, "the module's arguments");
  runCommand->callback([&] { Run(run); });

  UserCommand user;
  CLI::App *userCommand = app.add_subcommand("user", "the board's users");
  userCommand->require_subcommand(1);
  // Adds the options that ApplyCommonSettings reads, so add and set offer them with the same names
  // and ranges.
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
  userAdd->add_flag("--password-stdin", user.passwordStdin, "read the user's password from standard input");
  userAdd->callback([&] { UserAdd(user); });

  CLI::App *userSet = userCommand->add_subcommand("set", "change a user");
  BoardOption(userSet, user.board);
  userSet->add_option("NAME", user.name, "the user's name")->required();
  levelKeyLines(userSet);
  userSet->add_option("--area", user.area, "current message area")->check(CLI::Range(1, 1000));
  userSet->add_option("--mail-check", user.mailCheck, "the mail-check set, such as 1-4,9");
  userSet->add_option("--combined", user.combined, "the combined set, such as 1-4,9");
  CLI::Option *ansi = userSet->add_flag("--ansi", user.ansi, "the user's terminal takes ANSI");
  // Giving both flags is refused while parsing, so UserSet does not meet a request to set and
  // clear the same bit.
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

  // Shared by the three area commands; listing uses only the board, and removing uses the board
  // and the number.
  AreaCommand area;
  CLI::App *areaCommand = app.add_subcommand("area", "the board's message areas");
  areaCommand->require_subcommand(1);
  CLI::App *areaAdd = areaCommand->add_subcommand("add", "add a message area");
  BoardOption(areaAdd, area.board);
  areaAdd->add_option("NUMBER", area.number, "area number 1 to 1000")->required()->check(CLI::Range(1, 1000));
  areaAdd->add_option("NAME", area.name, "the area's name")->required();
  areaAdd->add_option("--access", area.access, "the three access words: level, flags 1-16, flags 17-32");
  areaAdd->callback([&] { AreaAdd(area); });
  CLI::App *areaList = areaCommand->add_subcommand("list", "list the message areas");
  BoardOption(areaList, area.board);
  areaList->callback([&] { AreaList(area); });
  CLI::App *areaRemove = areaCommand->add_subcommand("remove", "remove a message area");
  BoardOption(areaRemove, area.board);
  areaRemove->add_option("NUMBER", area.number, "area number")->required()->check(CLI::Range(1, 1000));
  areaRemove->callback([&] { AreaRemove(area); });

  NodesCommand nodes;
  CLI::App *nodesCommand = app.add_subcommand("nodes", "what each node is doing (ZEPHYR.ON)");
  BoardOption(nodesCommand, nodes.board);
  nodesCommand->add_flag("--json", nodes.json, "as a JSON array");
  nodesCommand->add_flag(
      "--clean", nodes.clean,
      "first empty the records of the nodes no process holds (texts left by a node that was killed)");
  nodesCommand->callback([&] { Nodes(nodes); });

  ServeOptions serve;
  std::string serveBoard = ".";
  CLI::App *serveCommand = app.add_subcommand("serve", "be a telnet server for the board's callers, one node each");
  BoardOption(serveCommand, serveBoard);
  serveCommand->add_option("--listen", serve.listen, "ADDRESS:PORT to listen on (default 127.0.0.1:2323)");
  serveCommand->callback([&] {
    // Copied inside the callback because the parser fills serveBoard only while parsing; a copy
    // made during the setup would still hold the default.
    serve.board = serveBoard;
    Serve(serve, std::cout);
  });

  try {
    // Parsing also runs the chosen command, so what a command throws comes out of this call.
    // Exceptions that are not the parser's own pass through the handlers below.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &help) {
    // Prints the help text and gives the exit code for it, 0.
    return app.exit(help);
  } catch (const CLI::CallForAllHelp &help) {
    return app.exit(help);
  } catch (const CLI::ParseError &error) {
    // Turns the parser's complaint into the error type the commands throw, so the caller has one
    // kind to report.
    throw BoardError(error.what());
  }
  return 0;
}

} // namespace board
