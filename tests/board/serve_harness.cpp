/*
 * Runs a real board server on a demo board for the tests and plays its callers. ServedBoard
 * changes the settings first, then starts the server and keeps the ports it reports, which the
 * callers connect to. WaitUntil and AllIdle watch the server from outside through its files, locks
 * and child processes. TelnetCaller draws what it receives on a model screen and keeps its place
 * in the text, so that a test can ask for either. The functions at the end look up sockets and
 * prepare an OpenSSH client.
 */
#include "tests/board/serve_harness.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <iterator>
#include <sstream>

#include "board/common/node_lock.h"

namespace servetest {

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

ServedBoard::ServedBoard() : demo(kBoard, kPassword), directory(demo.Directory()), board(demo.Board()) {
  // Free ports, so boards served at once do not meet on init's fixed ones.
  SetServe("ssh", "127.0.0.1:0");
  // Port 0 lets the system choose; StartServer learns the real port later. These go through
  // SetServe so that the flags for ssh and web are set along with the settings.
  SetServe("web", "127.0.0.1:0");
}

ServedBoard::~ServedBoard() {
  // Asks the server to end and waits for it first, so its output is still checked for a
  // sanitizer's report when the test did not stop it itself.
  if (server) StopServer();
  server.reset(); // kills what did not end
}

void ServedBoard::SetNodes(int count) {
  // Kept here as well as in the settings, because AllIdle goes through the locks of nodes 1 to
  // this count.
  nodes = count;
  demo.Set("board", "nodes", std::to_string(count));
}

void ServedBoard::SetInactivity(int seconds) {
  demo.Set("serve", "inactivity", std::to_string(seconds));
}

void ServedBoard::SetServe(const std::string &key, const std::string &value) {
  // An empty value turns the service off. The flag tells StartServer whether to expect a port for
  // it.
  if (key == "ssh") sshServed = !value.empty();
  if (key == "web") webServed = !value.empty();
  demo.Set("serve", key, value);
}

void ServedBoard::StartServer() {
  support::ServePorts ports;
  try {
    server = support::StartServe(demo, sshServed, webServed, ports, kDeadline);
  } catch (const std::runtime_error &error) {
    // FAIL returns from this function only. The test goes on unless it checks for the failure,
    // with the ports as they were before.
    FAIL() << error.what();
  }
  port = ports.telnet;
  sshPort = ports.ssh;
  webPort = ports.web;
}

pty::ExitStatus ServedBoard::StopServer(milliseconds limit) {
  // Needs a running server. The output is read after the wait, when it has all been written, and
  // before reset drops the process.
  kill(server->Pid(), SIGTERM);
  pty::ExitStatus status = server->Wait(limit);
  // The node processes write to the server's terminal too: a sanitizer's report from any
  // of them shows here.
  EXPECT_EQ(server->Output().find("Sanitizer"), std::string::npos) << server->Output();
  server.reset();
  return status;
}

pty::Captured ServedBoard::Board(std::vector<std::string> arguments, std::string_view input) {
  return demo.Run(std::move(arguments), input);
}

std::string ServedBoard::UserJson(const std::string &name) { return Board({"user", "show", name, "--json"}).out; }

std::vector<std::string> ServedBoard::Activities() {
  std::vector<std::string> texts;
  std::istringstream lines(Board({"nodes"}).out);
  std::string line;
  while (std::getline(lines, line)) {
    // For a free node there is no " | ", so the length taken from npos is huge and substr stops at
    // the line's end: "node 2: idle" gives "idle". In "node 1: TEXT | Demo" the colon is at 6 and
    // the bar at 12, which gives the 4 characters of TEXT.
    const size_t colon = line.find(": ");
    // "node 1: TEXT | Demo, telnet 127.0.0.1:40404, since ..." for a node someone is on
    if (colon != std::string::npos && line.rfind("node ", 0) == 0) texts.push_back(line.substr(colon + 2, line.find(" | ") - colon - 2));
  }
  return texts;
}

std::string ServedBoard::Log() { return ReadFile(board / "logs" / "board.log"); }

bool ServedBoard::WaitUntil(const std::function<bool()> &check, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // If no inotify descriptor can be had, this is -1, which poll ignores; the loop then still works
  // by its short timeouts.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  for (const char *folder : {"system", "logs"}) {
    inotify_add_watch(watch, (board / folder).c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE);
  }
  // Checked after the watches are set, so a change that comes between this check and the poll
  // still wakes the wait.
  bool holds = check();
  while (!holds && Clock::now() < deadline) {
    // A file change wakes the wait at once; what no file shows (a node process reaped)
    // is looked at again after a short while.
    pollfd changed{watch, POLLIN, 0};
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    // Waits 20 ms at most, and less when the deadline is nearer.
    poll(&changed, 1, static_cast<int>(std::clamp<long long>(left, 0, 20)));
    char events[4096];
    // Empties the queue, or the next poll would return at once for old events. The descriptor does
    // not block, so read ends the loop with -1 when nothing is left.
    while (read(watch, events, sizeof events) > 0) {
    }
    holds = check();
  }
  close(watch);
  return holds;
}

std::vector<pid_t> ServedBoard::NodeProcesses() const {
  return server ? support::ChildrenOf(server->Pid()) : std::vector<pid_t>{};
}

// Three signs must agree: the nodes command says idle, no node's lock is held, and the server has
// no child process left. A text alone could say idle while a process is still ending.
bool ServedBoard::AllIdle() {
  for (const std::string &activity : Activities()) {
    if (activity != "idle") return false;
  }
  for (int node = 1; node <= nodes; ++node) {
    if (board::NodeLock::InUse(board / "system", node)) return false;
  }
  return NodeProcesses().empty();
}

TelnetCaller::TelnetCaller(int port, int rows, int columns, const std::string &terminalType,
                           const std::string &source)
    : screen(rows, columns),
      client(port, {.columns = columns, .rows = rows, .terminalType = terminalType, .source = source}) {}

bool TelnetCaller::See(const std::function<bool(const term::Screen &)> &condition, milliseconds limit) {
  return client.WaitFor(
      [&](const std::string &received) {
        // The client hands over all it has received so far, and fed_ counts what is already drawn.
        // With 120 bytes received and 100 fed, only the last 20 go to the screen; feeding any
        // twice would spoil it.
        if (received.size() > fed_) {
          screen.Feed(std::string_view(received).substr(fed_));
          fed_ = received.size();
        }
        return condition(screen);
      },
      limit);
}

// Rows count from 1, so 0 can mean not found. Text that runs over the end of a row is not found.
int TelnetCaller::FindRow(const std::string &part) const {
  for (int row = 1; row <= screen.Rows(); ++row) {
    if (screen.Row(row).find(part) != std::string::npos) return row;
  }
  return 0;
}

bool TelnetCaller::Expect(const std::string &part) {
  size_t at = std::string::npos;
  const bool found = See([&](const term::Screen &) {
    // Searches the raw bytes from the end of the last match, so waiting for the same prompt twice
    // needs it to be sent twice. On a failure the place stays where it was.
    at = client.Received().find(part, expected_);
    return at != std::string::npos;
  });
  if (found) expected_ = at + part.size();
  return found;
}

bool TelnetCaller::LogIn(const std::string &name, const std::string &password) {
  if (!Expect("Name: ")) return false;
  Type(name + "\r");
  if (!Expect("Password: ")) return false;
  Type(password + "\r");
  return Expect(kMenuPrompt);
}

std::string FindProgram(const std::string &name) {
  // An unset PATH counts as empty; the bare name is then returned, and starting it is left to the
  // caller.
  std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  std::string folder;
  while (std::getline(path, folder, ':')) {
    fs::path candidate = fs::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return name;
}

// The socket inodes (socket:[N]) among a process's descriptors, by descriptor number.
std::map<std::string, std::string> Sockets(pid_t pid) {
  std::map<std::string, std::string> sockets;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(entry.path(), unreadable).string();
    // Takes the number out of the link's text: "socket:[12345]" has 14 characters, so 5 are taken
    // from position 8. A descriptor closed meanwhile reads as empty and is passed over.
    if (target.starts_with("socket:")) sockets[entry.path().filename().string()] = target.substr(8, target.size() - 9);
  }
  return sockets;
}

// The inodes of every TCP socket on the machine.
std::string MailCheck(const std::string &json) {
  // The key with its quotes and colon is 12 characters long, so the copy starts at the bracket and
  // runs through the closing one, as in "[1,2]". Without the key the whole text comes back, which
  // shows in a failed comparison.
  const size_t at = json.find("\"mailCheck\":");
  return at == std::string::npos ? json : json.substr(at + 12, json.find(']', at) - at - 11);
}

// The number makes each guessed name different. The place ends after the refusal, so a second call
// waits for a new name prompt.
void FailOnce(TelnetCaller &caller, int n) {
  ASSERT_TRUE(caller.Expect("Name: "));
  caller.Type("guess" + std::to_string(n) + "\r");
  ASSERT_TRUE(caller.Expect("Password: "));
  caller.Type("wrong\r");
  ASSERT_TRUE(caller.Expect("Login incorrect."));
}

std::set<std::string> TcpInodes() {
  std::set<std::string> inodes;
  for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string field;
      // The inode is the tenth field of a row; the loop reads over the nine before it and leaves
      // it in field. The numbers are the same ones Sockets gives.
      for (int i = 0; i < 10 && fields >> field; ++i) {
      }
      inodes.insert(field);
    }
  }
  return inodes;
}

std::vector<std::string> OpenSshArgv(const fs::path &directory, int port, const std::string &user,
                                     const std::string &sshKeyOut) {
  // The key's line after the fingerprint's.
  std::ofstream(directory / "known_hosts") << "[127.0.0.1]:" << port << " " << sshKeyOut.substr(sshKeyOut.find('\n') + 1);
  // ssh runs this script for the password, and SSH_ASKPASS_REQUIRE=force makes it do so even with
  // a terminal. It must be closed and executable before ssh starts.
  std::ofstream(directory / "askpass") << "#!/bin/sh\necho '" << kPassword << "'\n";
  fs::permissions(directory / "askpass", fs::perms::owner_all);
  // An empty configuration and no public keys keep the user's own ssh setup out of the test, and
  // strict checking ends the connection if the server's key is not the one written above.
  return {"/usr/bin/env", "SSH_ASKPASS=" + (directory / "askpass").string(), "SSH_ASKPASS_REQUIRE=force",
          FindProgram("ssh"), "-tt", "-F", "/dev/null", "-o",
          "UserKnownHostsFile=" + (directory / "known_hosts").string(), "-o", "StrictHostKeyChecking=yes",
          "-o", "PubkeyAuthentication=no", "-p", std::to_string(port), "-l", user, "127.0.0.1"};
}

} // namespace servetest
