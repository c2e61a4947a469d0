#include "board/cli/command_support.h"
#include "board/links/ssh_key.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include "board/common/board_log.h"
#include "board/common/error.h"
#include "board/common/node_file.h"
#include "board/common/node_lock.h"
#include "board/data/node_registry.h"
#include "board/data/store_error.h"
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

// The node of a run on a board several machines share, in their registry: another
// machine's `board nodes` lists it and one node per user holds against it. With no
// listener on this machine the run keeps the machine's lease itself, renewed by a thread
// of its own (on its own connection) until the run ends.
class SharedLocalNode {
public:
  SharedLocalNode(const Board &board, int node, const UserRow &user) : node_(node) {
    std::unique_ptr<NodeRegistry> registry = OpenNodeRegistry(board);
    if (!registry->Shared()) return;
    const char *terminal = isatty(STDIN_FILENO) ? ttyname(STDIN_FILENO) : nullptr;
    status_ = {getpid(), user.name, "local", terminal != nullptr ? terminal : "", std::time(nullptr)};
    registry->KeepLease();
    registry->SetStatus(node, status_);
    registry_ = std::move(registry);
    if (ReadServeSettings(board.IniFile()).oneNodePerUser) {
      std::string holder;
      hold_ = registry_->TakeUser(user.id, node, holder);
      if (!hold_) {
        Leave();
        throw BoardError("--user: " + user.name + " is already logged in on " +
                         (holder.empty() ? std::string("another node") : holder));
      }
    }
    renewing_ = OpenNodeRegistry(board);
    // The terminal's signals stay the main thread's, where the run looks for them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    renewal_ = std::thread([this] { Renew(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~SharedLocalNode() { Leave(); }
  SharedLocalNode(const SharedLocalNode &) = delete;
  SharedLocalNode &operator=(const SharedLocalNode &) = delete;

private:
  void Renew() {
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, std::chrono::seconds(kRenewSeconds), [this] { return stopping_; })) {
      try {
        renewing_->KeepLease();
        renewing_->SetStatus(node_, status_); // again, should a listener's end have taken it
      } catch (const std::exception &) {
        // The database away for a moment: the next renewal tries again.
      }
    }
  }
  void Leave() noexcept {
    if (renewal_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      stop_.notify_all();
      renewal_.join();
    }
    if (!registry_) return;
    try {
      hold_.reset();
      registry_->ClearStatus(node_);
      registry_->DropLease();
    } catch (const std::exception &) {
      // The row goes with the machine's lease.
    }
    registry_.reset();
  }

  int node_;
  NodeStatus status_;
  std::unique_ptr<NodeRegistry> registry_, renewing_;
  std::unique_ptr<RegistryHold> hold_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread renewal_;
};

void Run(const RunCommand &command) {
  Board board = OpenToWrite(command.board); // the run stores the caller's sets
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
  } catch (const SystemError &error) {
    // A system directory that cannot hold the lock (missing, read-only): the run goes on,
    // as the modules do without their node file, and the log says so.
    BoardLog(board.LogFile(), node).Host(std::string("node ") + std::to_string(node) + " not locked: " + error.what());
  }
  if (locked && !lock && command.node) throw BoardError("node " + std::to_string(*command.node) + " is busy");
  if (locked && !lock) throw BoardError("all " + std::to_string(nodes) + " nodes are busy");
  if (lock) node = lock->Number();
  ClearNodeRecord(board.SystemDirectory(), node);

  std::optional<SharedLocalNode> shared;
  try {
    shared.emplace(board, node, user);
  } catch (const StoreError &error) {
    // The caller runs whether the other machines can see the node or not, as a served one does.
    BoardLog(board.LogFile(), node)
        .Host(std::string("node ") + std::to_string(node) + " not in board nodes: " + error.what());
  }

  RunOptions options;
  options.node = node;
  options.plain = command.plain;
  options.utf8 = command.charset == "utf8";
  {
    LocalTerminal terminal(STDIN_FILENO, STDOUT_FILENO, !command.console);
    RunForCaller(board, user, terminal, module, command.arguments, options);
  }
  shared.reset(); // before a signal's default action ends the process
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
