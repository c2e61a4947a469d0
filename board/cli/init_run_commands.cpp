#include "board/cli/command_support.h"
#include "board/serve/ssh_key.h"

#include <unistd.h>

#include <csignal>
#include <iostream>

#include "board/common/board_log.h"
#include "board/common/error.h"
#include "board/common/node_file.h"
#include "board/common/node_lock.h"
#include "board/plugin/module_loader.h"
#include "board/plugin/module_run.h"
#include "board/terminal/local_terminal.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

struct InitOptions {
  std::string directory;
  bool demo = false;
  bool noMessages = false;
  int nodes = 4;
  std::string store;        // a PostgreSQL URL; empty: board.db
  std::string passwordFile; // its password
};

void Init(const InitOptions &options) {
  StoreSettings store;
  if (!options.store.empty()) {
    store.kind = StoreKind::Postgresql;
    store.url = options.store;
    if (!options.passwordFile.empty()) store.passwordFile = fs::absolute(options.passwordFile);
  } else if (!options.passwordFile.empty()) {
    throw BoardError("--password-file goes with --store");
  }
  Board::Init(options.directory, options.nodes, options.demo, BuiltModules(), !options.noMessages, store);
  EnsureHostKey(std::filesystem::path(options.directory) / kHostKeyFile);
  std::cout << (options.demo ? "made the demo board in " : "made a board in ") << options.directory << "\n";
}

struct RunCommand {
  std::string board = ".";
  std::string user;
  std::optional<int> node; // none: the lowest free node
  bool console = false;
  bool plain = false;
  std::string charset = "utf8";
  std::string module;
  std::vector<std::string> arguments;
};

void Run(const RunCommand &command) {
  Board board = Board::Open(command.board);
  std::string name = command.user.empty() ? board.Settings().user : command.user;
  if (name.empty()) throw BoardError("no --user given, and board.ini names no user");
  UserRow user = FindUser(board, name);
  const int nodes = board.Settings().nodes;
  if (command.node && *command.node > nodes)
    throw BoardError("--node: the board has nodes 1 to " + std::to_string(nodes));
  ModuleFile module(board.ModulePath(command.module));

  // The node is held for the run as a telnet node holds it, so no caller is given it.
  std::optional<NodeLock> lock;
  int node = command.node.value_or(1);
  bool locked = false;
  try {
    lock = command.node ? NodeLock::AcquireNumber(board.SystemDirectory(), *command.node)
                        : NodeLock::Acquire(board.SystemDirectory(), nodes);
    locked = true;
  } catch (const std::runtime_error &error) {
    // A system directory that cannot hold the lock (missing, read-only): the run goes on,
    // as the modules do without their node file, and the log says so.
    BoardLog(board.LogFile(), node).Host(std::string("node ") + std::to_string(node) + " not locked: " + error.what());
  }
  if (locked && !lock && command.node) throw BoardError("node " + std::to_string(*command.node) + " is busy");
  if (locked && !lock) throw BoardError("all " + std::to_string(nodes) + " nodes are busy");
  if (lock) node = lock->Number();
  ClearNodeRecord(board.SystemDirectory(), node);

  RunOptions options;
  options.node = node;
  options.plain = command.plain;
  options.utf8 = command.charset == "utf8";
  {
    LocalTerminal terminal(STDIN_FILENO, STDOUT_FILENO, !command.console);
    RunForCaller(board, user, terminal, module, command.arguments, options);
  }
  if (isatty(STDOUT_FILENO)) std::cout << "\n" << std::flush;
  if (int signal = LocalTerminal::PendingSignal(); signal != 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

} // namespace

void AddInitRunCommands(CLI::App &app) {
  static InitOptions init;
  CLI::App *initCommand = app.add_subcommand("init", "make a board directory");
  initCommand->add_option("DIR", init.directory, "the new board's directory")->required();
  initCommand->add_flag("--demo", init.demo, "fill it with the demo board");
  initCommand->add_flag("--no-messages", init.noMessages, "with --demo: leave out the demo messages");
  initCommand->add_option("--nodes", init.nodes, "the number of nodes (default 4)")->check(CLI::Range(1, kMaxNodes));
  initCommand->add_option("--store", init.store, "keep the board in this PostgreSQL database (joined when it holds one)")
      ->option_text("URL");
  initCommand->add_option("--password-file", init.passwordFile, "with --store: the file (mode 0600) of its password")
      ->option_text("PATH");
  initCommand->callback([&] { Init(init); });

  static RunCommand run;
  CLI::App *runCommand = app.add_subcommand("run", "run a module for a caller on this terminal");
  BoardOption(runCommand, run.board);
  runCommand->add_option("--user", run.user, "the caller (default: board.ini's user)");
  runCommand->add_option("--node", run.node, "the node (default: the lowest free one)")->check(CLI::Range(1, kMaxNodes));
  runCommand->add_flag("--console", run.console, "this terminal is the sysop's local console, not a remote terminal");
  runCommand->add_flag("--plain", run.plain, "a terminal without cursor positioning and colour");
  runCommand->add_option("--charset", run.charset, "utf8 (default) or cp437")->check(CLI::IsMember({"utf8", "cp437"}));
  runCommand->add_option("MODULE", run.module, "a module name in the board's modules/ or a path to a .so")->required();
  runCommand->add_option("ARG", run.arguments, "the module's arguments");
  runCommand->callback([&] { Run(run); });
}

} // namespace board::cli
