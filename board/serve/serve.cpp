/*
 * Runs the board's server process: it checks the board, opens a listening socket for each
 * configured transport and forks one node process per caller. Serve waits in ppoll, the one place
 * where its signals get in; the handlers merely set flags, which the loop then acts on. Nodes
 * keeps the process ids from fork until they are reaped. On a stop request the nodes get SIGTERM,
 * then a limited time, then SIGKILL. ServerSignals must exist before the first fork, because a
 * node process uses it to get the earlier signal state back.
 */
#include "board/serve/serve.h"

#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>
#include <utility>

#include "board/data/board_directory.h"
#include "board/common/board_log.h"
#include "board/common/error.h"
#include "board/data/board_ini.h"
#include "board/common/node_file.h"
#include "board/serve/serve_node.h"
#include "board/serve/ssh_key.h"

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

// --- the listening socket ---------------------------------------------------------------------

std::string AddressText(const sockaddr *address, socklen_t length) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  // The numeric flags keep this from asking a name server, which could hold up the accept loop.
  // IPv6 addresses get brackets to set the port apart from their own colons.
  if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

// Owns one bound, listening socket and closes it at the end; the constructor either gets that far
// or throws.
class Listener {
public:
  explicit Listener(const std::string &listen) {
    // The last colon splits, since an IPv6 address has its own: "[::1]:2323" gives host "[::1]"
    // and port "2323". With no colon both stay empty and are refused below.
    const size_t colon = listen.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : listen.substr(0, colon);
    const std::string port = colon == std::string::npos ? std::string() : listen.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // At most five digits and nothing else, so std::stoi can neither throw nor overflow; 99999
    // gets this far and fails the range check.
    const bool numericPort =
        !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (host.empty() || !numericPort || std::stoi(port) > 65535) {
      throw BoardError("\"" + listen + "\" is not ADDRESS:PORT, such as 127.0.0.1:2323");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICHOST a host name is refused instead of looked up.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
      throw BoardError("\"" + host + "\" is not a numeric IP address");
    }
    fd_ = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    int yes = 1;
    // SO_REUSEADDR lets a restarted server bind while old connections still linger in TIME_WAIT.
    // The chain stops at the first failure, so errno tells of that call.
    bool ready = fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
                 bind(fd_, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd_, kBacklog) == 0;
    // Saved at once, because freeaddrinfo and close may change errno.
    const int error = errno;
    freeaddrinfo(found);
    if (!ready) {
      if (fd_ >= 0) close(fd_);
      throw BoardError("cannot listen on " + listen + ": " + std::strerror(error));
    }
    // Asks the socket for its real address: with port 0 the system picks a free port, and
    // Address() must name that one.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&bound), &length);
    address_ = AddressText(reinterpret_cast<sockaddr *>(&bound), length);
  }
  ~Listener() { close(fd_); }
  // A copy would close the same descriptor twice.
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
// The handlers set these flags and do nothing else, as little more is allowed inside a signal
// handler.
volatile sig_atomic_t childEnded = 0;
volatile sig_atomic_t reopenLog = 0;

void OnStop(int) { stopRequested = 1; }
void OnChild(int) { childEnded = 1; }
void OnHangUp(int) { reopenLog = 1; }

// SIGTERM, SIGINT, SIGCHLD and SIGHUP (reopen the log, after a rotation) are blocked but
// while the server waits (ppoll), so none is lost between a check and the wait. The node
// processes get the old mask back.
class ServerSignals {
public:
  ServerSignals() {
    stopRequested = 0;
    childEnded = 0;
    reopenLog = 0;
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : {SIGTERM, SIGINT, SIGCHLD, SIGHUP}) sigaddset(&blocked, signal);
    // Blocked before the handlers go in, so from then on they run only while ppoll uses waitMask_.
    sigprocmask(SIG_BLOCK, &blocked, &original_);
    waitMask_ = original_;
    // Taken out explicitly, in case the server was started with one of them already blocked.
    for (int signal : {SIGTERM, SIGINT, SIGCHLD, SIGHUP}) sigdelset(&waitMask_, signal);
    Install(SIGTERM, OnStop, &savedTerm_);
    Install(SIGINT, OnStop, &savedInt_);
    Install(SIGCHLD, OnChild, &savedChild_);
    Install(SIGHUP, OnHangUp, &savedHup_);
    struct sigaction ignore {};
    // Writing to a closed connection then fails with EPIPE instead of ending the process.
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
    sigaction(SIGPIPE, &savedPipe_, nullptr);
    // The mask comes back last, so a signal still pending meets the restored action and not the
    // server's handler.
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
  }, savedInt_{}, savedChild_{}, savedHup_{}, savedPipe_{};
};

// --- the node processes ---------------------------------------------------------------------------

class Nodes {
public:
  explicit Nodes(BoardLog &log) : log_(log) {}

  void Started(pid_t pid) { pids_.insert(pid); }
  bool Empty() const { return pids_.empty(); }
  size_t Count() const { return pids_.size(); }

  void Reap() {
    // Cleared before collecting, so a child that ends later sets it again.
    childEnded = 0;
    int status = 0;
    pid_t pid;
    // Several exits can merge into one SIGCHLD, so this goes on until no ended child is left.
    // WNOHANG keeps it from waiting for those still running.
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      pids_.erase(pid);
      // Only a death by signal is logged here; exit codes are not looked at.
      if (WIFSIGNALED(status)) {
        log_.Host("serve: node process " + std::to_string(pid) + " ended by signal " +
                  std::to_string(WTERMSIG(status)));
      }
    }
  }

  void Signal(int signal) {
    for (pid_t pid : pids_) kill(pid, signal);
  }

  // After the nodes had their time: what is left is killed and waited for.
  void KillTheRest() {
    for (pid_t pid : pids_) {
      log_.Host("serve: node process " + std::to_string(pid) + " did not end; killed");
      kill(pid, SIGKILL);
      // This wait may block, as SIGKILL cannot be caught or ignored.
      waitpid(pid, nullptr, 0);
    }
    pids_.clear();
  }

private:
  BoardLog &log_;
  std::set<pid_t> pids_;
};

// The child's side of the fork, which never returns into the accept loop.
[[noreturn]] void RunNodeProcess(ServerSignals &signals, const std::vector<std::unique_ptr<Listener>> &listeners,
                                 int socket, const fs::path &directory, const fs::path &logFile,
                                 const std::string &peer, Transport transport) {
  signals.Restore();
  setpgid(0, 0); // a Ctrl-C at the sysop's terminal reaches the server, which ends the nodes in order
  // Otherwise a long call would hold the port open after the server itself had ended.
  for (const auto &listener : listeners) close(listener->Fd());
  // Stays 1 when RunNode throws.
  int code = 1;
  try {
    code = RunNode(directory, socket, peer, transport);
  } catch (const std::exception &error) {
    BoardLog(logFile, 0).Host(std::string("serve: the node for ") + peer + " failed: " + error.what());
  }
  // _exit skips the destructors of the objects copied from the server and does not flush its stdio
  // buffers a second time.
  _exit(code);
}

} // namespace

int Serve(const ServeOptions &options, std::ostream &out) {
  // The board is checked once here; every node opens it for itself, so no database
  // connection crosses a fork.
  fs::path directory;
  BoardSettings settings;
  fs::path logFile;
  ServeSettings serveSettings;
  {
    // The inner scope closes this board before the first fork; only plain settings and paths leave
    // it.
    Board board = Board::Open(options.board);
    // A page the open did not read may be damaged: better no server than callers dropped.
    board.Data().CheckIntact();
    directory = board.Directory();
    settings = board.Settings();
    logFile = board.LogFile();
    // The menu is not used here; reading it makes an error it throws stop the start and not a
    // call.
    ReadMenu(board.IniFile());
    serveSettings = ReadServeSettings(board.IniFile());
  }
  const fs::path systemDirectory = directory / settings.system;

  // Telnet first, so its line is the first "listening on" a script reads.
  const std::string telnetAddress = options.listen.empty() ? serveSettings.telnet : options.listen;
  // listeners, transports and, further down, wanted share one index, so an entry must be added to
  // all of them or to none.
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<Transport> transports;
  for (auto [transport, address] : {std::pair{Transport::Telnet, telnetAddress}, std::pair{Transport::Ssh, serveSettings.ssh},
                                    std::pair{Transport::Web, serveSettings.web}}) {
    // An empty address turns its transport off.
    if (address.empty()) continue;
    try {
      listeners.push_back(std::make_unique<Listener>(address));
    } catch (const BoardError &error) {
      throw BoardError(std::string(transport == Transport::Telnet && !options.listen.empty() ? "--listen" : "[serve] ") +
                       (transport == Transport::Telnet && !options.listen.empty() ? "" : TransportName(transport)) +
                       ": " + error.what());
    }
    transports.push_back(transport);
  }
  if (listeners.empty()) throw BoardError("[serve] telnet, ssh and web are all empty: there is nothing to listen on");
  // Done before any caller is accepted, so separate node processes never have to make the key.
  if (!serveSettings.ssh.empty() && EnsureHostKey(directory / kHostKeyFile)) {
    BoardLog(logFile, 0).Host("serve: made the SSH host key " + std::string(kHostKeyFile));
  }
  // Set up before the "listening on" lines go out, so a script that sends SIGTERM on reading one
  // gets an orderly stop.
  ServerSignals signals;
  BoardLog log(logFile, 0);
  Nodes nodes(log);
  std::vector<pollfd> wanted;
  for (size_t i = 0; i < listeners.size(); ++i) {
    const std::string prefix = transports[i] == Transport::Telnet ? "" : std::string(TransportName(transports[i])) + " ";
    log.Host("serve: " + prefix + "listening on " + listeners[i]->Address() + ", " + std::to_string(settings.nodes) +
             " nodes");
    // std::endl flushes, so a script reading through a pipe gets the line at once.
    out << prefix << "listening on " << listeners[i]->Address() << std::endl;
    wanted.push_back({listeners[i]->Fd(), POLLIN, 0});
  }

  while (!stopRequested) {
    for (pollfd &one : wanted) one.revents = 0;
    // ppoll swaps the mask and waits in one step, with no time limit. A signal makes it return -1,
    // and the flags below tell which one came.
    const int ready = ppoll(wanted.data(), wanted.size(), nullptr, signals.WaitMask());
    if (childEnded) nodes.Reap();
    if (reopenLog) {
      reopenLog = 0;
      log.Reopen();
      log.Host("serve: log reopened");
    }
    // A stop goes first: callers still in the queue are not accepted any more.
    if (stopRequested || ready <= 0) continue;
    for (size_t i = 0; i < wanted.size(); ++i) {
      // Takes one caller per listener and round; with more in the queue the next ppoll returns at
      // once.
      if ((wanted[i].revents & POLLIN) == 0) continue;
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      const int socket = accept4(wanted[i].fd, reinterpret_cast<sockaddr *>(&address), &length, SOCK_CLOEXEC);
      if (socket < 0) continue;
      const std::string peer = AddressText(reinterpret_cast<sockaddr *>(&address), length);
      const pid_t pid = fork();
      if (pid == 0) RunNodeProcess(signals, listeners, socket, directory, logFile, peer, transports[i]);
      if (pid < 0) log.Host("serve: cannot start a node for " + peer + ": " + std::strerror(errno));
      // SIGCHLD is blocked here, so even a node that ends at once is reaped only after its id is
      // in the set.
      if (pid > 0) nodes.Started(pid);
      // The node has its own copy. If this one stayed open, the caller's connection would not
      // close when the node ends.
      close(socket);
    }
  }

  log.Host("serve: stopping, " + std::to_string(nodes.Count()) + " node(s) to end");
  nodes.Signal(SIGTERM);
  const auto deadline = Clock::now() + kNodesEndTime;
  while (!nodes.Empty() && Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    // Splits the time left into seconds and nanoseconds: 14.5 s becomes 14 and 500,000,000.
    const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                           static_cast<long>(left.count() % 1'000'000'000)};
    // With no descriptors this is a sleep that a SIGCHLD cuts short, so the server stops as soon
    // as the last node has ended.
    ppoll(nullptr, 0, &timeout, signals.WaitMask());
    nodes.Reap();
  }
  nodes.KillTheRest();
  // A node killed above, or one that died before, may have left its activity text.
  CleanNodeRecords(systemDirectory, settings.nodes);
  log.Host("serve: stopped");
  return 0;
}

} // namespace board
