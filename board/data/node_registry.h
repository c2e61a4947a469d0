// Who holds which node, on every machine serving a board: what a node publishes about its
// caller, what the listener publishes about connections still logging in, the sysop's end
// request, one node per user, and the pages between nodes. A board on board.db is one machine, and its registry is
// the system directory's files (node_status.h, login_file.h, node_lock.h); a board on
// PostgreSQL shares tables in its database, where a machine's rows live only while its
// listener renews the machine's lease, so a machine that dies loses them within the lease.
//
// Node numbers stay per machine (the modules' node file is the machine's own); a node on
// another machine is named MACHINE/N.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/common/login_file.h"
#include "board/common/node_status.h"
#include "board/common/page_box.h"

namespace board {

class Board;

struct RegisteredNode {
  std::string machine;
  int number = 0;
  NodeStatus status;
  std::string activity; // the machine's own node file says it; "" when not published
};

struct RegisteredLogin {
  std::string machine;
  LoginConnection login;
};

// Given up when destroyed.
class RegistryHold {
public:
  virtual ~RegistryHold() = default;
};

inline constexpr int kLeaseSeconds = 20; // a dead machine's rows go within this
inline constexpr int kRenewSeconds = 2;  // also how soon a listener sees an end request

class NodeRegistry {
public:
  virtual ~NodeRegistry() = default;
  const std::string &Machine() const { return machine_; }
  // True when other machines may be in it: `board nodes` then names each row's machine.
  virtual bool Shared() const = 0;

  // The listener's calls. Renew keeps the machine's lease, publishes the activity of its
  // nodes (number, pid, text) and drops the rows of machines whose lease ran out; the first
  // call keeps of this machine's node rows only those of `nodes` (a reload's carried callers).
  virtual void SetLogins(pid_t listener, const std::vector<LoginConnection> &logins) = 0;
  virtual void Renew(const std::vector<std::pair<int, pid_t>> &nodes, const std::vector<std::string> &activity) = 0;
  // Of the listener's `nodes` (number, pid), those a sysop asked to end since the last call;
  // an end asked of another process on this machine (`board run`) stays for it to take.
  virtual std::vector<std::pair<int, pid_t>> EndsRequested(const std::vector<std::pair<int, pid_t>> &nodes) = 0;
  virtual void NodeGone(int number, pid_t pid) = 0;
  virtual void Leave() = 0; // the listener stops: its machine's rows go
  // A descriptor that turns readable when a sysop may have asked for an end (-1: none), and
  // the check of it: true when EndsRequested is worth calling now.
  virtual int EndWatch() { return -1; }
  virtual bool EndNotified() { return false; }

  // A node's calls.
  virtual void SetStatus(int number, const NodeStatus &status) = 0;
  virtual void ClearStatus(int number) = 0;
  // The user held on node `number`; nullptr when another node has them, and `holder` is
  // then that node's name ("node 3", "node A/3", or "" when it has not said).
  virtual std::unique_ptr<RegistryHold> TakeUser(int64_t userId, int number, std::string &holder) = 0;
  virtual std::string TakeEndMessage(int number) = 0; // "" when the sysop left none
  // A node with no listener of its own (`board run`): keeps the machine's lease while it
  // runs, and gives it back at the end unless a listener or another node has it meanwhile.
  virtual void KeepLease() {}
  virtual void DropLease() {}
  // Such a node's own watch of the end flag: true once when a sysop asked node `number` of
  // this process to end (EndWatch turns readable when one may have). The files' end comes
  // as a signal instead.
  virtual bool TakeEndRequest(int /*number*/) { return false; }
  // Such a node's renewal of its user hold, should its row have gone with the machine's
  // lease meanwhile: false when another node has taken the user since.
  virtual bool KeepUser(int64_t /*userId*/, int /*number*/) { return true; }
  // The pages between the nodes this registry holds, on every machine in it.
  virtual PageCarrier &Pages() = 0;

  // The sysop's calls.
  virtual std::vector<RegisteredNode> Nodes() = 0;
  virtual std::vector<RegisteredLogin> Logins() = 0;
  // Asks node `number` of `machine` to end, leaving `message` for its caller; returns the
  // caller's name ("" while logging in). Throws BoardError when the node has no caller.
  virtual std::string End(const std::string &machine, int number, const std::optional<std::string> &message) = 0;

protected:
  explicit NodeRegistry(std::string machine) : machine_(std::move(machine)) {}

private:
  std::string machine_;
};

// The registry of board.ini's [store]: the files for sqlite, the database's tables for
// postgresql; the machine is [serve] machine, else the host name. `briefly`: a node's,
// which holds no database connection between its few calls.
std::unique_ptr<NodeRegistry> OpenNodeRegistry(const Board &board, bool briefly = false);
std::unique_ptr<NodeRegistry> OpenFileNodeRegistry(const Board &board, std::string machine);
std::unique_ptr<NodeRegistry> OpenPgNodeRegistry(const Board &board, std::string machine, bool briefly);

} // namespace board
