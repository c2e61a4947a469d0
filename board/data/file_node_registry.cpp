// The one-machine registry: the system directory's lock, status and login files.
#include "board/data/node_registry.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board/common/board_file.h"
#include "board/common/error.h"
#include "board/common/node_file.h"
#include "board/common/node_lock.h"
#include "board/data/board_directory.h"

namespace board {
namespace {

namespace fs = std::filesystem;

// Lets the caller keep a user's lock without knowing its kind: the lock lives as long as the hold
// does.
class UserLockHold : public RegistryHold {
public:
  explicit UserLockHold(UserLock lock) : lock_(std::move(lock)) {}

private:
  UserLock lock_;
};

// Keeps no list of nodes or logins in memory. Every question reads the files again, so separate
// processes on the machine, such as the listener and `board nodes`, see the same state through
// registries of their own.
class FileNodeRegistry : public NodeRegistry {
public:
  FileNodeRegistry(const Board &board, std::string machine)
      : NodeRegistry(std::move(machine)), system_(board.SystemDirectory()), nodeFile_(board.NodeFile()),
        nodes_(board.Settings().nodes), pages_(system_) {}

  bool Shared() const override { return false; }

  void SetLogins(pid_t listener, const std::vector<LoginConnection> &logins) override {
    WriteLoginFile(system_, listener, logins);
  }
  // The files need no lease: the kernel drops a dead process's locks.
  void Renew(const std::vector<std::pair<int, pid_t>> &, const std::vector<std::string> &) override {}
  // `board nodes --end` signals the node itself.
  std::vector<std::pair<int, pid_t>> EndsRequested(const std::vector<std::pair<int, pid_t>> &) override { return {}; }
  void NodeGone(int, pid_t) override {}
  void Leave() override { RemoveLoginFile(system_); }

  void SetStatus(int number, const NodeStatus &status) override { WriteNodeStatus(system_, number, status); }
  void ClearStatus(int number) override { RemoveNodeStatus(system_, number); }
  std::unique_ptr<RegistryHold> TakeUser(int64_t userId, int number, std::string &holder) override {
    int node = 0;
    std::optional<UserLock> lock = UserLock::Acquire(system_, userId, number, node);
    if (!lock) {
      // Acquire sets `node` when it can tell who has the user; 3 gives "node 3", while 0 leaves
      // `holder` empty, so a caller has to cope with a refusal that names nobody.
      holder = node > 0 ? "node " + std::to_string(node) : "";
      return nullptr;
    }
    return std::make_unique<UserLockHold>(std::move(*lock));
  }
  std::string TakeEndMessage(int number) override { return TakeNodeEndMessage(system_, number); }
  PageCarrier &Pages() override { return pages_; }

  std::vector<RegisteredNode> Nodes() override {
    std::vector<RegisteredNode> nodes;
    const std::vector<std::string> texts = ReadNodeActivity(nodeFile_, nodes_);
    for (int number = 1; number <= nodes_; ++number) {
      // A number without a readable status is left out, so the result can be shorter than
      // `nodes_`.
      if (std::optional<NodeStatus> status = ReadNodeStatus(system_, number)) {
        // Nodes count from 1 and texts from 0. The activity file may hold fewer entries than there
        // are nodes: with two texts, node 3 looks at index 2 and gets an empty activity.
        const size_t at = static_cast<size_t>(number - 1);
        nodes.push_back({Machine(), number, *status, at < texts.size() ? texts[at] : ""});
      }
    }
    return nodes;
  }
  std::vector<RegisteredLogin> Logins() override {
    std::vector<RegisteredLogin> logins;
    for (const LoginConnection &login : ReadLoginFile(system_)) logins.push_back({Machine(), login});
    return logins;
  }

  std::string End(const std::string &machine, int number, const std::optional<std::string> &message) override {
    const std::string node = "node " + std::to_string(number);
    // An empty `machine` means this one.
    if (!machine.empty() && machine != Machine())
      throw BoardError(node + ": no machine " + machine + " serves this board (it is " + Machine() + ")");
    std::optional<NodeStatus> status = ReadNodeStatus(system_, number);
    if (!status) throw BoardError(node + " has no caller");
    // The pid comes from a file others may write: signal it only if it holds the node.
    if (!HoldsNodeLock(status->pid, system_, number))
      throw BoardError(node + ": process " + std::to_string(status->pid) +
                       " does not hold the node (board nodes --clean, then try again)");
    const fs::path messageFile = NodeEndMessageFile(system_, number);
    std::error_code error;
    // Written before the signal, so the text is in place when the node comes to take it.
    if (message) {
      WriteBoardFile(messageFile, *message);
    } else {
      // Removes what an earlier call may have left, or the node would show an old message. Having
      // nothing to remove is no error, so `error` is not looked at.
      fs::remove(messageFile, error);
    }
    if (kill(status->pid, SIGUSR1) != 0)
      throw BoardError("cannot end " + node + ": " + std::strerror(errno) + " (run it as the user the board runs as)");
    // Comes from the status read before the signal, since the node may clear its file as it ends.
    return status->user;
  }

private:
  // `system_` has to stay ahead of `pages_`: members are built in the order declared, and `pages_`
  // is built from it.
  fs::path system_, nodeFile_;
  int nodes_;
  NodePageFiles pages_;
};

} // namespace

std::unique_ptr<NodeRegistry> OpenFileNodeRegistry(const Board &board, std::string machine) {
  return std::make_unique<FileNodeRegistry>(board, std::move(machine));
}

// A machine name set in board.ini is passed on as it stands; the cutting and replacing below apply
// to the host name alone. `briefly` matters only to the PostgreSQL registry.
std::unique_ptr<NodeRegistry> OpenNodeRegistry(const Board &board, bool briefly) {
  std::string machine = ReadServeSettings(board.IniFile()).machine;
  if (machine.empty()) {
    char host[256] = {};
    // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts it
    // short.
    machine = ::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' ? host : "localhost";
    // A host name is cut at its first dot, and a slash could not name a node.
    machine = machine.substr(0, machine.find('.'));
    // Without the cast, bytes above 127 would be negative where char is signed, and would be
    // replaced as if they were control characters.
    for (char &c : machine)
      if (c == '/' || static_cast<unsigned char>(c) <= ' ') c = '-';
  }
  if (ReadStoreSettings(board.IniFile()).kind == StoreKind::Postgresql)
    return OpenPgNodeRegistry(board, std::move(machine), briefly);
  return OpenFileNodeRegistry(board, std::move(machine));
}

} // namespace board
