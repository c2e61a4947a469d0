#include "board/cli/command_support.h"
#include "board/links/ssh_key.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>

#include "board/common/board_log.h"
#include "board/common/cp437.h"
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

// The node of a run in the board's registry, as a served node is there: `board nodes` lists
// it and `--end` reaches it. On a board several machines share, another machine's `board
// nodes` lists it too and one node per user holds against it; with no listener on this
// machine the run keeps the machine's lease itself, and watches its end flag, from a
// thread of its own (on its own connection) until the run ends. An end, by signal or by
// flag, comes to the run as SIGUSR1, which closes its terminal as a hang-up does.
class RunNode {
public:
  RunNode(const Board &board, int node, const UserRow &user)
      : node_(node), userId_(user.id), logFile_(board.LogFile()) {
    std::unique_ptr<NodeRegistry> registry = OpenNodeRegistry(board);
    const char *terminal = isatty(STDIN_FILENO) ? ttyname(STDIN_FILENO) : nullptr;
    status_ = {getpid(), user.name, "local", terminal != nullptr ? terminal : "", std::time(nullptr)};
    if (!registry->Shared()) {
      registry->SetStatus(node, status_);
      registry_ = std::move(registry);
      return;
    }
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
    if (::pipe2(stop_, O_CLOEXEC) != 0) {
      const int error = errno;
      Leave();
      throw SystemError(std::string("cannot make the run's pipe: ") + std::strerror(error));
    }
    // The terminal's signals stay the main thread's, where the run looks for them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    renewal_ = std::thread([this] { Renew(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~RunNode() { Leave(); }
  RunNode(const RunNode &) = delete;
  RunNode &operator=(const RunNode &) = delete;

  // What the sysop who ended the run left for its caller ("" when nothing).
  std::string EndMessage() {
    if (!registry_) return "";
    try {
      return registry_->TakeEndMessage(node_);
    } catch (const std::exception &error) {
      BoardLog(logFile_, node_).Host(std::string("the sysop's message is lost: ") + error.what());
      return "";
    }
  }

private:
  void Renew() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now();
    bool ended = false, userLost = false;
    for (;;) {
      try {
        if (Clock::now() >= next) {
          next = Clock::now() + std::chrono::seconds(kRenewSeconds);
          renewing_->KeepLease();
          renewing_->SetStatus(node_, status_); // again, should a listener's end have taken it
          // A row put back holds no user: the hold goes back with it unless the user has
          // logged in elsewhere in the gap.
          if (hold_) {
            const bool kept = renewing_->KeepUser(userId_, node_);
            if (!kept && !userLost)
              BoardLog(logFile_, node_).Host("node " + std::to_string(node_) + ": " + status_.user +
                                             " logged in on another node while this one's row was gone");
            userLost = !kept;
          }
        }
        if (!ended && renewing_->TakeEndRequest(node_)) {
          ended = true;
          ::kill(::getpid(), SIGUSR1);
        }
      } catch (const std::exception &) {
        // The database away for a moment: the next renewal tries again.
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      struct pollfd wanted[] = {{stop_[0], POLLIN, 0}, {renewing_->EndWatch(), POLLIN, 0}};
      const int ready = ::poll(wanted, 2, static_cast<int>(std::max<long long>(left, 0)));
      if (ready > 0 && wanted[0].revents != 0) return;
      if (ready > 0 && wanted[1].revents != 0) {
        try {
          renewing_->EndNotified();
        } catch (const std::exception &) {
        }
      }
    }
  }
  void Leave() noexcept {
    if (renewal_.joinable()) {
      const char stop = 1;
      while (::write(stop_[1], &stop, 1) < 0 && errno == EINTR) {
      }
      renewal_.join();
    }
    for (int &end : stop_) {
      if (end >= 0) ::close(end);
      end = -1;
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
  int64_t userId_;
  fs::path logFile_;
  NodeStatus status_;
  std::unique_ptr<NodeRegistry> registry_, renewing_;
  std::unique_ptr<RegistryHold> hold_;
  int stop_[2] = {-1, -1};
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

  // Until the terminal takes it, and after, the sysop's end is no reason to die.
  std::signal(SIGUSR1, SIG_IGN);
  std::optional<RunNode> registered;
  try {
    registered.emplace(board, node, user);
  } catch (const SystemError &error) {
    // A system directory that cannot hold the status (as for the lock above): not listed.
    BoardLog(board.LogFile(), node)
        .Host(std::string("node ") + std::to_string(node) + " not in board nodes: " + error.what());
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
  const int signal = LocalTerminal::PendingSignal();
  std::string ended;
  if (signal == SIGUSR1 && registered) ended = registered->EndMessage();
  registered.reset(); // before a signal's default action ends the process
  if (signal == SIGUSR1) {
    // As a served node says it, in the caller's charset; the run then ends as any other.
    const std::string text = "\n" + (ended.empty() ? std::string("The sysop has ended your call.") : ended) + "\n";
    const std::optional<std::string> cp437 = options.utf8 ? std::nullopt : Utf8ToCp437(text);
    std::cout << (cp437 ? *cp437 : text) << std::flush;
    return;
  }
  if (isatty(STDOUT_FILENO)) std::cout << "\n" << std::flush;
  if (signal != 0) {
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
