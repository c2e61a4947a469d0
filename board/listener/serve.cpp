#include "board/listener/serve.h"

#include <netdb.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <vector>
#include <utility>

#include "board/common/fd_io.h"
#include "board/data/board_directory.h"
#include "board/common/board_log.h"
#include "board/common/serve_lock.h"
#include "board/screens/zmodem_transfer.h"
#include "board/common/login_file.h"
#include "board/data/password.h"
#include "board/listener/admission.h"
#include "board/listener/carry_over.h"
#include "board/node/node_channel.h"
#include "board/common/error.h"
#include "board/data/board_ini.h"
#include "board/common/node_file.h"
#include "board/data/node_registry.h"
#include "board/common/privilege.h"
#include "board/data/board_modes.h"
#include "board/node/serve_node.h"
#include "board/links/ssh_key.h"
#include "board/links/web_wire.h"

namespace board {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long the nodes get to end cleanly after SIGTERM before they are killed.
constexpr auto kNodesEndTime = std::chrono::seconds(15);
// Callers who come all at once (after a network outage, say) wait in the accept queue.
// One that overflows it is not refused: Linux drops the last packet of its handshake, and
// the caller sits connected but unserved for up to a minute.
constexpr int kBacklog = SOMAXCONN;
// At most this many connections taken from one listening socket in a turn of the loop, so
// a flood still leaves the nodes' messages and the ends of calls their turn.
constexpr int kAcceptsPerTurn = 64;

// --- the listening socket ---------------------------------------------------------------------

std::string AddressText(const sockaddr *address, socklen_t length) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

class Listener {
public:
  explicit Listener(const std::string &listen) {
    const size_t colon = listen.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : listen.substr(0, colon);
    const std::string port = colon == std::string::npos ? std::string() : listen.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const bool numericPort =
        !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (host.empty() || !numericPort || std::stoi(port) > 65535) {
      throw BoardError("\"" + listen + "\" is not ADDRESS:PORT, such as 127.0.0.1:2323");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
      throw BoardError("\"" + host + "\" is not a numeric IP address");
    }
    fd_ = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    int yes = 1;
    bool ready = fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
                 bind(fd_, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd_, kBacklog) == 0;
    const int error = errno;
    freeaddrinfo(found);
    if (!ready) {
      if (fd_ >= 0) close(fd_);
      throw BoardError("cannot listen on " + listen + ": " + std::strerror(error));
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&bound), &length);
    address_ = AddressText(reinterpret_cast<sockaddr *>(&bound), length);
  }
  // A socket listening already, carried over a reload.
  explicit Listener(int fd) : fd_(fd) {
    KeepOpenAcrossExec(fd_, false);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&bound), &length);
    address_ = AddressText(reinterpret_cast<sockaddr *>(&bound), length);
  }
  ~Listener() { close(fd_); }
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;

  int Fd() const { return fd_; }
  const std::string &Address() const { return address_; }

private:
  int fd_ = -1;
  std::string address_;
};

// --- signals ------------------------------------------------------------------------------------

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t childEnded = 0;
volatile sig_atomic_t reopenLog = 0;
volatile sig_atomic_t reloadRequested = 0;

void OnStop(int) { stopRequested = 1; }
void OnReload(int) { reloadRequested = 1; }
void OnChild(int) { childEnded = 1; }
void OnHangUp(int) { reopenLog = 1; }

// SIGTERM, SIGINT, SIGCHLD, SIGHUP (reopen the log, after a rotation) and SIGUSR2 (reload)
// are blocked but while the server waits (ppoll), so none is lost between a check and the
// wait, nor across a reload's exec. The node processes get the old mask back.
constexpr int kServerSignals[] = {SIGTERM, SIGINT, SIGCHLD, SIGHUP, SIGUSR2};

class ServerSignals {
public:
  // `carried`: started by a reload, whose exec kept the old server's mask blocked.
  explicit ServerSignals(bool carried) {
    stopRequested = 0;
    childEnded = 0;
    reopenLog = 0;
    reloadRequested = 0;
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : kServerSignals) sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &original_);
    if (carried)
      for (int signal : kServerSignals) sigdelset(&original_, signal);
    waitMask_ = original_;
    for (int signal : kServerSignals) sigdelset(&waitMask_, signal);
    Install(SIGTERM, OnStop, &savedTerm_);
    Install(SIGINT, OnStop, &savedInt_);
    Install(SIGCHLD, OnChild, &savedChild_);
    Install(SIGHUP, OnHangUp, &savedHup_);
    Install(SIGUSR2, OnReload, &savedUsr2_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &savedPipe_);
  }
  ~ServerSignals() { Restore(); }
  ServerSignals(const ServerSignals &) = delete;
  ServerSignals &operator=(const ServerSignals &) = delete;

  // In a node process: everything as it was before the server started.
  void Restore() {
    sigaction(SIGTERM, &savedTerm_, nullptr);
    sigaction(SIGINT, &savedInt_, nullptr);
    sigaction(SIGCHLD, &savedChild_, nullptr);
    sigaction(SIGHUP, &savedHup_, nullptr);
    sigaction(SIGUSR2, &savedUsr2_, nullptr);
    sigaction(SIGPIPE, &savedPipe_, nullptr);
    sigprocmask(SIG_SETMASK, &original_, nullptr);
  }
  const sigset_t *WaitMask() const { return &waitMask_; }

private:
  static void Install(int signal, void (*handler)(int), struct sigaction *saved) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, saved);
  }
  sigset_t original_, waitMask_;
  struct sigaction savedTerm_ {
  }, savedInt_{}, savedChild_{}, savedHup_{}, savedUsr2_{}, savedPipe_{};
};

// --- the callers' processes ------------------------------------------------------------------

struct Caller {
  pid_t pid = 0;
  int channel = -1;
  std::string peer, source;
  Clock::time_point accepted;
  std::time_t acceptedAt = 0; // for `board nodes`
  const Transport *transport = nullptr;
  int node = 0;               // 0 while logging in
  bool request = false;       // a web request not (yet) a WebSocket: not logging in
  bool hashing = false;
  bool tried = false;         // has asked for a password check: a caller, not an idler
  bool waiting = false;       // out of the places logging in for an account's delay
  bool dropped = false;       // told to go to make room: its place is given back already
};

// Every caller's process, what each holds (a place among those logging in, a node number,
// a turn to hash) and what it asks for over its channel.
class Callers {
public:
  Callers(BoardLog &log, Admission &admission, NodeRegistry &registry, const fs::path &nodeFile, int nodes,
          int hashesAtOnce, std::chrono::seconds loginGrace)
      : log_(log), admission_(admission), registry_(registry), nodeFile_(nodeFile), nodes_(nodes),
        hashesAtOnce_(hashesAtOnce), loginGrace_(loginGrace) {
    for (int number = 1; number <= nodes; ++number) freeNodes_.insert(number);
  }
  ~Callers() {
    for (auto &[pid, caller] : callers_)
      if (caller.channel >= 0) ::close(caller.channel);
    Registry("leave", [&] { registry_.Leave(); });
  }

  // A registry shared with other machines is renewed, and asked for the sysop's end
  // requests, every few seconds; returns when to do it again (nullopt: never).
  std::optional<Clock::time_point> RenewRegistry(Clock::time_point now) {
    if (!registry_.Shared()) return std::nullopt;
    if (now < nextRenew_) return nextRenew_;
    nextRenew_ = now + std::chrono::seconds(kRenewSeconds);
    Registry("renew", [&] {
      std::vector<std::pair<int, pid_t>> nodes;
      for (const auto &[pid, caller] : callers_)
        if (caller.node > 0) nodes.emplace_back(caller.node, pid);
      registry_.Renew(nodes, nodes.empty() ? std::vector<std::string>() : ReadNodeActivity(nodeFile_, nodes_));
      EndRequested();
    });
    return nextRenew_;
  }
  // The connections logging in, as `board nodes` shows them. One that logged in leaves the
  // list at once (it shows as its node now); newcomers and connections that ended change it
  // at most every kLoginsEvery, so a flood of connections costs the registry (a file made
  // and renamed, or a row) a few writes a second rather than two a connection, and one that
  // ends before its turn costs none. Returns when a change still to publish is due.
  std::optional<Clock::time_point> PublishLogins(Clock::time_point now) {
    if (!loginsChanged_) return std::nullopt;
    const bool loggedIn = std::any_of(loginsShown_.begin(), loginsShown_.end(), [&](pid_t pid) {
      auto found = callers_.find(pid);
      return found != callers_.end() && found->second.node != 0;
    });
    if (!loggedIn && now < loginsPublished_ + kLoginsEvery) return loginsPublished_ + kLoginsEvery;
    loginsChanged_ = false;
    loginsPublished_ = now;
    PublishLoginsNow();
    return std::nullopt;
  }

  int EndWatch() { return registry_.EndWatch(); }
  // The registry's descriptor was readable: a sysop's end request, perhaps for a node of ours.
  void EndHeard() {
    Registry("read end requests", [&] {
      if (registry_.EndNotified()) EndRequested();
    });
  }

  bool Empty() const { return callers_.empty(); }
  size_t Count() const { return callers_.size(); }
  const std::map<pid_t, Caller> &All() const { return callers_; }

  void Started(Caller caller) {
    callers_[caller.pid] = std::move(caller);
    LoginsChanged();
  }

  // A caller of the server before a reload; its process is still our child.
  void Carried(const CarriedCaller &carried, const Transport *transport) {
    Caller caller;
    caller.pid = carried.pid;
    caller.channel = carried.channel;
    KeepOpenAcrossExec(caller.channel, false);
    caller.peer = carried.peer;
    caller.source = carried.source;
    caller.accepted = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(carried.accepted)));
    caller.acceptedAt = static_cast<std::time_t>(carried.acceptedAt);
    caller.transport = transport;
    caller.node = carried.node;
    caller.request = carried.request;
    caller.hashing = carried.hashing;
    if (caller.node > 0) freeNodes_.erase(caller.node);
    // Back in the counts, so that its end gives back what it holds.
    if (caller.request) {
      static_cast<void>(admission_.ConsiderRequest(caller.source, Clock::now()));
    } else if (caller.node == 0) {
      static_cast<void>(admission_.Consider(caller.source, Clock::now()));
    }
    if (caller.hashing) ++hashing_;
    if (carried.queued) hashQueue_.push_back(caller.pid);
    callers_[caller.pid] = std::move(caller);
  }

  // After the carried callers are in: those that asked meanwhile are answered, and the
  // login file is this server's.
  void CarriedIn() {
    GrantHashTurns();
    LoginsChanged();
  }

  // Every caller, for the binary a reload starts; their channels kept open across exec.
  std::vector<CarriedCaller> CarryOut() const {
    std::vector<CarriedCaller> out;
    for (const auto &[pid, caller] : callers_) {
      if (caller.channel < 0) continue; // ending: reaped at the new server's start
      CarriedCaller carried;
      carried.pid = pid;
      carried.channel = caller.channel;
      carried.node = caller.node;
      carried.request = caller.request;
      carried.hashing = caller.hashing;
      carried.queued = std::find(hashQueue_.begin(), hashQueue_.end(), pid) != hashQueue_.end();
      carried.accepted = std::chrono::duration_cast<std::chrono::nanoseconds>(caller.accepted.time_since_epoch()).count();
      carried.acceptedAt = caller.acceptedAt;
      carried.transport = caller.transport->name;
      carried.peer = caller.peer;
      carried.source = caller.source;
      out.push_back(std::move(carried));
    }
    return out;
  }

  // The channels to wait on, in the order of All().
  // A channel whose process has ended is left out (-1: poll skips it).
  void AddChannels(std::vector<pollfd> &wanted) const {
    for (const auto &[pid, caller] : callers_) wanted.push_back({caller.channel, POLLIN, 0});
  }

  // What the process asks; false when its end of the channel is closed (it is ending).
  bool Message(pid_t pid) {
    auto found = callers_.find(pid);
    if (found == callers_.end()) return true;
    Caller &caller = found->second;
    const std::string message = ReceiveMessage(caller.channel);
    if (message.empty()) {
      // A closed channel stays readable: it is not waited on again, and the process is
      // reaped at its SIGCHLD (which ppoll lets in only when it has nothing else to report).
      ::close(caller.channel);
      caller.channel = -1;
      return false;
    }
    if (message == "login" && caller.request) {
      if (admission_.MayMakeRoomFor(caller.source, Clock::now())) DropIdle(Clock::now()); // a WebSocket is a newcomer too
      const Admit admit = admission_.Consider(caller.source, Clock::now());
      if (admit == Admit::Yes) {
        admission_.LeaveRequest(caller.source);
        caller.request = false;
        LoginsChanged();
        SendMessage(caller.channel, "yes");
      } else {
        SendMessage(caller.channel, "no " + std::to_string(static_cast<int>(admit)));
      }
    } else if (message.rfind("node ", 0) == 0 && caller.node == 0 && !caller.request) {
      if (!caller.waiting && !caller.dropped) admission_.Leave(caller.source);
      caller.waiting = false;
      caller.node = -1; // logged in; no node yet
      LoginsChanged();
      GiveNode(caller);
    } else if (message.rfind("taken ", 0) == 0 && caller.node > 0) {
      // Held by a process that is not ours (`board run --node N`, or a node of an earlier
      // server still ending): tried again once some caller leaves.
      heldElsewhere_.insert(caller.node);
      caller.node = -1;
      GiveNode(caller);
    } else if (message == "wait" && caller.node == 0 && !caller.request && !caller.waiting && !caller.dropped) {
      admission_.Leave(caller.source);
      caller.waiting = true;
    } else if (message == "waited" && caller.waiting) {
      admission_.Rejoin(caller.source);
      caller.waiting = false;
    } else if (message == "hash" && !caller.hashing) {
      caller.tried = true;
      hashQueue_.push_back(pid);
      GrantHashTurns();
    } else if (message == "banned" && caller.node == 0) {
      admission_.Refused(caller.source, Admit::Banned, Clock::now());
    } else if (message == "hashed" && caller.hashing) {
      caller.hashing = false;
      --hashing_;
      GrantHashTurns();
    }
    return true;
  }

  void Reap() {
    childEnded = 0;
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      if (WIFSIGNALED(status)) {
        log_.Host("serve: node process " + std::to_string(pid) + " ended by signal " +
                  std::to_string(WTERMSIG(status)));
      }
      Ended(pid);
    }
  }

  // A process still logging in long after its grace ended (it cuts itself off at the
  // grace time; this is for one that hangs) is killed. Returns when to look again.
  std::optional<Clock::time_point> KillOverdue(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    for (auto &[pid, caller] : callers_) {
      if (caller.node != 0) continue;
      const auto due = caller.accepted + loginGrace_ + kGraceBackstop;
      if (due <= now) {
        ::kill(pid, SIGKILL);
      } else if (!next || due < *next) {
        next = due;
      }
    }
    return next;
  }

  void Signal(int signal) {
    for (auto &[pid, caller] : callers_) ::kill(pid, signal);
  }

  // With every place for callers logging in taken, one connection that has not yet tried a
  // password (silent, or slow to give a name) for a while is ended, chosen at random, and
  // its place given to the newcomer: idlers cannot shut the door, a caller who has typed
  // name and password keeps their place, and a flood of newcomers ends at most the places
  // a second, not a process for each. false when there was none to end.
  // With `request`, the same among web requests (a page's connection that says nothing).
  bool DropIdle(Clock::time_point now, bool request = false) {
    std::vector<Caller *> idle;
    for (auto &[pid, caller] : callers_) {
      if (caller.node == 0 && caller.request == request && !caller.tried && !caller.waiting && !caller.dropped &&
          !caller.hashing && now - caller.accepted >= kIdleBeforeDrop)
        idle.push_back(&caller);
    }
    if (idle.empty()) return false;
    Caller &victim = *idle[std::uniform_int_distribution<size_t>(0, idle.size() - 1)(random_)];
    ::kill(victim.pid, SIGKILL); // it holds nothing yet: no node, no hash turn, no change
    request ? admission_.LeaveRequest(victim.source) : admission_.Leave(victim.source);
    admission_.Refused(victim.source, Admit::Dropped, now);
    victim.dropped = true;
    return true;
  }

  // After the nodes had their time: what is left is killed and waited for.
  void KillTheRest() {
    while (!callers_.empty()) {
      const pid_t pid = callers_.begin()->first;
      log_.Host("serve: node process " + std::to_string(pid) + " did not end; killed");
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      Ended(pid);
    }
  }

private:
  static constexpr auto kGraceBackstop = std::chrono::seconds(10);
  static constexpr auto kIdleBeforeDrop = std::chrono::seconds(1);
  static constexpr auto kLoginsEvery = std::chrono::milliseconds(100);

  void GiveNode(Caller &caller) {
    if (freeNodes_.empty()) {
      SendMessage(caller.channel, "busy");
      return;
    }
    caller.node = *freeNodes_.begin();
    freeNodes_.erase(freeNodes_.begin());
    SendMessage(caller.channel, "node " + std::to_string(caller.node));
  }

  void GrantHashTurns() {
    while (hashing_ < hashesAtOnce_ && !hashQueue_.empty()) {
      auto found = callers_.find(hashQueue_.front());
      hashQueue_.pop_front();
      if (found == callers_.end()) continue;
      if (SendMessage(found->second.channel, "go")) {
        found->second.hashing = true;
        ++hashing_;
      }
    }
  }

  void Ended(pid_t pid) {
    auto found = callers_.find(pid);
    if (found == callers_.end()) return;
    Caller &caller = found->second;
    if (caller.request && !caller.dropped) {
      admission_.LeaveRequest(caller.source);
    } else if (caller.node == 0 && !caller.waiting && !caller.dropped) {
      admission_.Leave(caller.source);
    }
    if (caller.node > 0) {
      // A node a carried caller held above a count board.ini has since lowered is not handed out.
      if (caller.node <= nodes_) freeNodes_.insert(caller.node);
      Registry("free node " + std::to_string(caller.node), [&] { registry_.NodeGone(caller.node, pid); });
    }
    for (int number : heldElsewhere_) freeNodes_.insert(number);
    heldElsewhere_.clear();
    if (caller.hashing) --hashing_;
    std::erase(hashQueue_, pid);
    const bool wasLoggingIn = caller.node == 0 && !caller.request;
    if (caller.channel >= 0) ::close(caller.channel);
    callers_.erase(found);
    GrantHashTurns();
    if (wasLoggingIn) LoginsChanged();
  }

  void LoginsChanged() {
    loginsChanged_ = true;
    PublishLogins(Clock::now());
  }

  static bool LoggingIn(const Caller &caller) { return caller.node == 0 && !caller.request; }

  void PublishLoginsNow() {
    std::vector<LoginConnection> logins;
    loginsShown_.clear();
    for (const auto &[pid, caller] : callers_) {
      if (!LoggingIn(caller)) continue;
      logins.push_back({caller.peer, caller.acceptedAt, caller.transport->name});
      loginsShown_.push_back(pid);
    }
    Registry("publish the logins", [&] { registry_.SetLogins(::getpid(), logins); });
  }

  void EndRequested() {
    std::vector<std::pair<int, pid_t>> ours;
    for (const auto &[pid, caller] : callers_)
      if (caller.node > 0) ours.emplace_back(caller.node, pid);
    // A row names the pid: only a node process of ours on that node is signalled.
    for (const auto &[number, pid] : registry_.EndsRequested(ours)) {
      auto found = callers_.find(pid);
      if (found != callers_.end() && found->second.node == number) ::kill(pid, SIGUSR1);
    }
  }

  // The registry failing is logged, once until it works again; the callers are served.
  template <typename Call> void Registry(const std::string &what, Call call) {
    try {
      call();
      registryFailing_ = false;
    } catch (const std::exception &error) {
      if (!registryFailing_) log_.Host("serve: node registry: cannot " + what + ": " + error.what());
      registryFailing_ = true;
    }
  }

  BoardLog &log_;
  Admission &admission_;
  NodeRegistry &registry_;
  fs::path nodeFile_;
  int nodes_;
  Clock::time_point nextRenew_{};
  bool loginsChanged_ = false;
  Clock::time_point loginsPublished_{};
  std::vector<pid_t> loginsShown_; // in the list last published
  bool registryFailing_ = false;
  int hashesAtOnce_;
  std::chrono::seconds loginGrace_;
  std::map<pid_t, Caller> callers_;
  std::set<int> freeNodes_, heldElsewhere_;
  int hashing_ = 0;
  std::deque<pid_t> hashQueue_;
  std::minstd_rand random_{std::random_device{}()};
};

[[noreturn]] void RunNodeProcess(ServerSignals &signals, const Callers &callers,
                                 const std::vector<std::unique_ptr<Listener>> &listeners, int socket, int channel,
                                 const NodeStart &start, const fs::path &logFile) {
  signals.Restore();
  setpgid(0, 0); // a Ctrl-C at the sysop's terminal reaches the server, which ends the nodes in order
  for (const auto &listener : listeners) ::close(listener->Fd());
  for (const auto &[pid, caller] : callers.All())
    if (caller.channel >= 0) ::close(caller.channel);
  int code = 1;
  const auto run = [&] {
    try {
      code = RunNode(start, socket, channel);
    } catch (const std::exception &error) {
      BoardLog(logFile, 0).Host("peer " + start.peer + " serve: the node failed: " + error.what());
    }
  };
  // The node runs on a thread of its own, whose allocations come from an arena of fresh
  // pages: the listener's heap it then leaves as it found it, shared with its link process,
  // which would otherwise keep the only copy of every page both the listener and the node
  // wrote. Every signal goes to the node's thread, the one that waits for them.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    std::thread node([&] {
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      run();
    });
    node.join();
  } catch (const std::system_error &) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    run(); // no thread to be had: on this one
  }
  _exit(code);
}

// A refused caller gets its line, as its client reads one, if the socket takes it at
// once, and is closed: no process, no wait, no log line of its own.
void Refuse(int socket, Admit why, const Transport &transport) {
  const std::string text = transport.refusal(RefusalText(why), false);
  // Never waited for: a caller whose buffer cannot take the line at once is closed without
  // it, and counting it is admission's, so a flood of refusals writes no log.
  if (!SendAll(socket, text, MSG_DONTWAIT)) {
    ::close(socket);
    return;
  }
  ::close(socket);
}

int DefaultHashes() {
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? static_cast<int>(cores) : 1;
}

timespec Until(Clock::time_point deadline) {
  const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Where the board listens: a socket for each transport with an address, in the table's
// order, so telnet's "listening on" is the first a script reads.
struct Listening {
  std::vector<std::unique_ptr<Listener>> sockets;
  std::vector<const Transport *> transports;
  std::vector<std::string> notes; // what each transport's start-up adds to its log line
};

Listening Listen(const ServeOptions &options, const ServeSettings &serve, const fs::path &iniFile,
                 std::optional<CarryOver> &carried) {
  Listening listening;
  for (const Transport *transport : Transports()) {
    const bool listen = transport == Transports().front() && !options.listen.empty();
    const std::string address = listen ? options.listen : transport->address(serve, iniFile);
    if (address.empty()) continue;
    if (carried) {
      // The socket the old server listened on: callers who connect meanwhile wait in its queue.
      auto found = carried->listeners.find(transport->name);
      if (found != carried->listeners.end()) {
        listening.sockets.push_back(std::make_unique<Listener>(found->second));
        listening.transports.push_back(transport);
        carried->listeners.erase(found);
        continue;
      }
    }
    try {
      listening.sockets.push_back(std::make_unique<Listener>(address));
    } catch (const BoardError &error) {
      throw BoardError((listen ? std::string("--listen") : std::string("[serve] ") + transport->name) + ": " +
                       error.what());
    }
    listening.transports.push_back(transport);
  }
  if (carried) {
    // A transport board.ini no longer serves.
    for (const auto &[name, fd] : carried->listeners) ::close(fd);
    carried->listeners.clear();
  }
  if (listening.sockets.empty()) throw BoardError("[serve] telnet, ssh and web are all empty: there is nothing to listen on");
  return listening;
}

// The log's line for each socket, and the line a script waits for; the first
// transport's has no name.
void Announce(const Listening &listening, int nodes, BoardLog &log, std::ostream &out) {
  for (size_t i = 0; i < listening.sockets.size(); ++i) {
    const Transport &transport = *listening.transports[i];
    const std::string prefix = &transport == Transports().front() ? "" : std::string(transport.name) + " ";
    const std::string &address = listening.sockets[i]->Address();
    log.Host("serve: " + prefix + "listening on " + address + ", " + std::to_string(nodes) + " nodes" +
             listening.notes[i]);
    out << prefix << "listening on " << address << std::endl;
  }
}

std::string Contents(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The board's modules that are not the installed ones: after a package upgrade without
// `board upgrade`, callers would run the old ones.
std::vector<std::string> ModulesNotInstalled(const fs::path &boardModules, const fs::path &installed) {
  std::vector<std::string> differing;
  if (installed.empty()) return differing;
  for (const char *name : kModuleNames) {
    const std::string file = std::string(name) + ".so";
    const std::string fresh = Contents(installed / file);
    if (!fresh.empty() && Contents(boardModules / file) != fresh) differing.push_back(file);
  }
  return differing;
}

// The program to start on reload: the file this one was started from, which a package
// upgrade has replaced ("/usr/bin/board (deleted)" is what the old one reads then).
std::string OwnExecutable() {
  std::error_code error;
  std::string path = fs::read_symlink("/proc/self/exe", error).string();
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

// Starts `executable` in this process (the same PID, so the nodes stay its children and
// systemd's main process does not change), with the sockets, the lock and the callers.
// Returns only when the exec failed, with everything as it was.
void Reload(const std::string &executable, const ServeOptions &options, const fs::path &board, const Listening &bound,
            const ServeLock &lock, const Callers &callers, BoardLog &log) {
  CarryOver carried;
  std::vector<int> kept;
  for (size_t i = 0; i < bound.sockets.size(); ++i) {
    carried.listeners[bound.transports[i]->name] = bound.sockets[i]->Fd();
    kept.push_back(bound.sockets[i]->Fd());
  }
  carried.lock = lock.Fd();
  kept.push_back(lock.Fd());
  carried.callers = callers.CarryOut();
  for (const CarriedCaller &caller : carried.callers) kept.push_back(caller.channel);
  for (int fd : kept) KeepOpenAcrossExec(fd, true);
  std::vector<std::string> arguments{executable, "serve", "--board", board.string()};
  if (!options.listen.empty()) {
    arguments.push_back("--listen");
    arguments.push_back(options.listen);
  }
  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  log.Host("serve: reloading as " + executable + ", " + std::to_string(carried.callers.size()) +
           " caller(s) carried on");
  ::setenv(kCarryOverVariable, EncodeCarryOver(carried).c_str(), 1);
  ::execv(executable.c_str(), argv.data());
  const int error = errno;
  ::unsetenv(kCarryOverVariable);
  for (int fd : kept) KeepOpenAcrossExec(fd, false);
  log.Host("serve: cannot reload as " + executable + ": " + std::strerror(error) + "; serving on");
}

// Whatever the starter left open (a root-only file, another service's socket) would
// outlast the privilege drop in the listener and every node; what a reload hands over
// (the listening sockets, the lock, the callers' channels) is all that stays.
void CloseInheritedDescriptors(const std::optional<CarryOver> &carried) {
  std::vector<unsigned> keep;
  if (carried) {
    for (const auto &[transport, fd] : carried->listeners) keep.push_back(static_cast<unsigned>(fd));
    if (carried->lock >= 0) keep.push_back(static_cast<unsigned>(carried->lock));
    for (const CarriedCaller &caller : carried->callers) keep.push_back(static_cast<unsigned>(caller.channel));
  }
  std::sort(keep.begin(), keep.end());
  // A kernel without close_range (before 5.9) gets them closed one by one.
  const auto closeRange = [](unsigned first, unsigned last) {
    if (::close_range(first, last, 0) == 0) return;
    const long open = ::sysconf(_SC_OPEN_MAX);
    const unsigned end = std::min(last, open > 0 ? static_cast<unsigned>(open - 1) : 1023U);
    for (unsigned fd = first; fd <= end; ++fd) ::close(static_cast<int>(fd));
  };
  unsigned from = 3;
  for (const unsigned fd : keep) {
    if (fd < from) continue;
    if (fd > from) closeRange(from, fd - 1);
    from = fd + 1;
  }
  closeRange(from, ~0U);
}

// The board as the server starts: checked once here, since every node opens it for itself
// and no database connection crosses a fork; the machine in the node registry before its
// first caller (the callers a reload carries keep their rows).
std::unique_ptr<NodeRegistry> CheckBoardOnce(const ServeOptions &options, const std::optional<CarryOver> &carried,
                                             NodeStart &start, BoardSettings &settings, fs::path &logFile,
                                             ServeSettings &serve) {
  Board board = Board::Open(options.board);
  // A page the open did not read may be damaged: better no server than callers dropped.
  board.Data().CheckIntact();
  start.board = board.Directory();
  settings = board.Settings();
  logFile = board.LogFile();
  ReadMenu(board.IniFile());
  serve = ReadServeSettings(board.IniFile());
  for (const std::string &file : ModulesNotInstalled(board.ModulesDirectory(), options.installedModules)) {
    const std::string warning = "modules/" + file + " is not the installed one in " +
                                options.installedModules.string() + ": run board upgrade to serve the new one";
    std::cerr << "board: warning: " << warning << "\n";
    BoardLog(board.LogFile(), 0).Host("serve: warning: " + warning);
  }
  std::unique_ptr<NodeRegistry> registry = OpenNodeRegistry(board);
  std::vector<std::pair<int, pid_t>> carriedNodes;
  if (carried) {
    for (const CarriedCaller &caller : carried->callers)
      if (caller.node > 0) carriedNodes.emplace_back(caller.node, caller.pid);
  }
  registry->Renew(carriedNodes, {});
  return registry;
}

// Each bound transport's own start (an SSH host key, say), its note for the listening line.
void PrepareTransports(Listening &bound, const fs::path &directory, const ServeSettings &serve, const fs::path &logFile) {
  for (const Transport *transport : bound.transports) {
    bound.notes.push_back(
        transport->prepare == nullptr
            ? ""
            : transport->prepare(directory, serve, [&](const std::string &line) { BoardLog(logFile, 0).Host("serve: " + line); }));
  }
}

AdmissionLimits LimitsOf(const ServeSettings &serve, const BoardSettings &settings) {
  AdmissionLimits limits;
  limits.loginsAtOnce = serve.loginsAtOnce.value_or(settings.nodes);
  limits.perSource = serve.loginsPerSource;
  limits.dropFrom = serve.dropFrom.value_or(limits.loginsAtOnce);
  limits.dropRate = serve.dropRate;
  return limits;
}

// The callers a reload carried, taken back: only a child of ours is a caller of ours, and
// one that ended meanwhile is reaped.
void TakeCarriedCallers(Callers &callers, const CarryOver &carried, BoardLog &log) {
  size_t count = 0;
  for (const CarriedCaller &caller : carried.callers) {
    const auto transport = std::find_if(Transports().begin(), Transports().end(),
                                        [&](const Transport *each) { return caller.transport == each->name; });
    siginfo_t child{};
    if (transport == Transports().end() ||
        ::waitid(P_PID, static_cast<id_t>(caller.pid), &child, WEXITED | WNOHANG | WNOWAIT) != 0) {
      ::close(caller.channel);
      continue;
    }
    callers.Carried(caller, *transport);
    ++count;
  }
  callers.CarriedIn();
  callers.Reap();
  log.Host("serve: reloaded, " + std::to_string(count) + " caller(s) carried on");
}

// What taking a connection needs of the listener.
struct Accepting {
  Admission &admission;
  Callers &callers;
  NodeStart &start;
  const ServeSettings &serve;
  ServerSignals &signals;
  const std::vector<std::unique_ptr<Listener>> &listeners;
  const fs::path &logFile;
  BoardLog &log;
};

// One connection from a listening socket: admitted or refused before any work, then a
// node process of its own. True when it was refused.
bool AcceptCaller(Accepting &at, int listening, const Transport *transport) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int socket = accept4(listening, reinterpret_cast<sockaddr *>(&address), &length, SOCK_CLOEXEC);
  if (socket < 0) return false;
  const sockaddr *peerAddress = reinterpret_cast<sockaddr *>(&address);
  Admission &admission = at.admission;
  // Decided from the address alone, before anything is made for the connection.
  std::string source = SourceKey(peerAddress, length);
  const Clock::time_point accepted = Clock::now();
  const bool request = transport->startsAsRequest;
  if (request ? admission.MayMakeRoomForRequest(source, accepted) : admission.MayMakeRoomFor(source, accepted))
    at.callers.DropIdle(accepted, request);
  const Admit admit = request ? admission.ConsiderRequest(source, accepted) : admission.Consider(source, accepted);
  if (admit != Admit::Yes) {
    Refuse(socket, admit, *transport);
    return true;
  }
  Caller caller;
  caller.transport = transport;
  caller.source = std::move(source);
  caller.accepted = accepted;
  caller.request = request;
  caller.peer = AddressText(peerAddress, length);
  caller.acceptedAt = std::time(nullptr);
  std::pair<int, int> channel{-1, -1};
  try {
    channel = MakeChannel();
  } catch (const std::exception &) {
    caller.request ? admission.LeaveRequest(caller.source) : admission.Leave(caller.source);
    Refuse(socket, Admit::LoginsFull, *caller.transport);
    return true;
  }
  at.start.peer = caller.peer;
  at.start.source = caller.source;
  at.start.transport = caller.transport;
  at.start.loginDeadline = caller.accepted + at.serve.loginGrace;
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(channel.first);
    RunNodeProcess(at.signals, at.callers, at.listeners, socket, channel.second, at.start, at.logFile);
  }
  ::close(channel.second);
  ::close(socket);
  if (pid < 0) {
    at.log.Host("peer " + caller.peer + " serve: cannot start a node: " + std::strerror(errno));
    caller.request ? admission.LeaveRequest(caller.source) : admission.Leave(caller.source);
    ::close(channel.first);
    return false;
  }
  caller.pid = pid;
  caller.channel = channel.first;
  at.callers.Started(std::move(caller));
  return false;
}

// SIGHUP: the log opened again where it is named (after a rotation).
void ReopenLog(BoardLog &log) {
  reopenLog = 0;
  log.Reopen();
  log.Host("serve: log reopened");
}

// SIGTERM to every node, then up to kNodesEndTime for them to end; the rest are killed.
void EndEveryNode(Callers &callers, const ServerSignals &signals, BoardLog &log) {
  log.Host("serve: stopping, " + std::to_string(callers.Count()) + " node(s) to end");
  callers.Signal(SIGTERM);
  std::vector<pollfd> wanted;
  std::vector<pid_t> order;
  const auto deadline = Clock::now() + kNodesEndTime;
  while (!callers.Empty() && Clock::now() < deadline) {
    // Nodes still ask for what they need while they end (a node for a caller who just
    // logged in is refused as busy by then; see RunNode).
    wanted.clear();
    callers.AddChannels(wanted);
    order.clear();
    for (const auto &[pid, caller] : callers.All()) order.push_back(pid);
    const timespec timeout = Until(deadline);
    ppoll(wanted.data(), wanted.size(), &timeout, signals.WaitMask());
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i].revents != 0) callers.Message(order[i]);
    }
    callers.Reap();
  }
  callers.KillTheRest();
}

} // namespace

int Serve(const ServeOptions &options, std::ostream &out) {
  std::optional<CarryOver> carried = TakeCarryOver();
  CloseInheritedDescriptors(carried);
  std::error_code absolute;
  const fs::path named = fs::absolute(options.board, absolute).lexically_normal();
  if (!fs::is_regular_file(named / kBoardIniFile, absolute)) Board::Open(options.board); // its error, nothing opened
  ServeSettings serve = ReadServeSettings(named / kBoardIniFile);

  Listening bound = Listen(options, serve, named / kBoardIniFile, carried);
  // The ports are bound; nothing more is done as root.
  if (const std::optional<Account> account = AccountToBecome(named, serve.user)) BecomeAccount(*account);
  // No exec of the server's (a transfer's sz and rz) can gain what the account lacks.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) throw BoardError("cannot set no-new-privileges for the server");
  CheckBoardModes(named, ::geteuid(), {kHostKeyFile, kServeLockFile});
  CheckDatabaseWritable(named);

  NodeStart start;
  BoardSettings settings;
  fs::path logFile;
  std::unique_ptr<NodeRegistry> registry = CheckBoardOnce(options, carried, start, settings, logFile, serve);
  const fs::path &directory = start.board;
  const fs::path systemDirectory = directory / settings.system;
  const std::string executable = OwnExecutable();
  const ServeLock serveLock = carried ? ServeLock(directory, carried->lock) : ServeLock(directory);
  RemoveStaleTransfers(directory);
  PrepareTransports(bound, directory, serve, logFile);
  // Built once, before any fork, so a name that is no user costs what a user's does.
  start.decoyHash = DecoyHash();

  Admission admission(LimitsOf(serve, settings));

  ServerSignals signals(carried.has_value());
  BoardLog log(logFile, 0);
  Callers callers(log, admission, *registry, systemDirectory / NODE_FILE_NAME, settings.nodes,
                  serve.hashesAtOnce.value_or(DefaultHashes()), serve.loginGrace);
  if (carried) TakeCarriedCallers(callers, *carried, log);
  Announce(bound, settings.nodes, log, out);
  std::vector<std::unique_ptr<Listener>> &listeners = bound.sockets;
  const std::vector<const Transport *> &transports = bound.transports;

  Accepting accepting{admission, callers, start, serve, signals, listeners, logFile, log};
  std::vector<pollfd> wanted;
  std::vector<pid_t> order;
  const size_t listening = listeners.size();
  while (!stopRequested) {
    wanted.clear();
    for (const auto &listener : listeners) wanted.push_back({listener->Fd(), POLLIN, 0});
    callers.AddChannels(wanted);
    order.clear();
    for (const auto &[pid, caller] : callers.All()) order.push_back(pid);
    std::optional<Clock::time_point> wake = callers.KillOverdue(Clock::now());
    if (auto summary = admission.NextSummary(); summary && (!wake || *summary < *wake)) wake = summary;
    if (auto renew = callers.RenewRegistry(Clock::now()); renew && (!wake || *renew < *wake)) wake = renew;
    if (auto logins = callers.PublishLogins(Clock::now()); logins && (!wake || *logins < *wake)) wake = logins;
    const size_t watched = wanted.size();
    if (const int watch = callers.EndWatch(); watch >= 0) wanted.push_back({watch, POLLIN, 0});
    const timespec timeout = wake ? Until(*wake) : timespec{};
    const int ready = ppoll(wanted.data(), wanted.size(), wake ? &timeout : nullptr, signals.WaitMask());
    if (reloadRequested) {
      reloadRequested = 0;
      Reload(executable, options, directory, bound, serveLock, callers, log);
    }
    if (reopenLog) ReopenLog(log);
    if (auto summary = admission.Summary(Clock::now())) log.Host("serve: " + *summary);
    bool ending = childEnded != 0;
    if (ready > 0) {
      for (size_t i = listening; i < watched; ++i) {
        if (wanted[i].revents != 0 && !callers.Message(order[i - listening])) ending = true;
      }
      if (wanted.size() > watched && wanted[watched].revents != 0) callers.EndHeard();
    }
    if (ending) {
      callers.Reap();
      RemoveStaleTransfers(directory);
    }
    if (stopRequested || ready <= 0) continue;

    // Under a flood, the connections waiting past the caps are refused in the same turn,
    // up to a bound, rather than left in the queue behind a turn of the loop each, so the
    // callers admitted get their banner sooner. An admitted one ends the turn: the nodes'
    // news (a login made, a call ended) is heard before the next is counted.
    for (size_t i = 0; i < listening; ++i) {
      if ((wanted[i].revents & POLLIN) == 0) continue;
      for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
        if (!AcceptCaller(accepting, wanted[i].fd, transports[i])) break;
        pollfd more{wanted[i].fd, POLLIN, 0};
        if (::poll(&more, 1, 0) <= 0 || (more.revents & POLLIN) == 0) break;
      }
    }
  }

  EndEveryNode(callers, signals, log);
  // A node killed above, or one that died before, may have left its activity text.
  CleanNodeRecords(systemDirectory, settings.nodes);
  log.Host("serve: stopped");
  return 0;
}

} // namespace board
