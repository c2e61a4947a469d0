// Callers over SSH with Debian's OpenSSH client in a pseudo-terminal: the host key from
// `board ssh-key` checked strictly, the password from SSH_ASKPASS, the picker at the
// window's height and after a resize, the prompt user at the board's own login, exec,
// sftp and forwarding refused, three wrong passwords, a client that stops reading hung up
// at the write deadline, and the node freed when the call ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

class ServeSsh : public ServedBoard {
protected:
  virtual void Configure() {}
  void SetUp() override {
    Configure();
    StartServer();
    ASSERT_GT(sshPort, 0);
    const pty::Captured key = Board({"ssh-key"});
    ASSERT_EQ(key.status.code, 0) << key.err;
    const std::string publicKey = key.out.substr(key.out.find('\n') + 1);
    ASSERT_EQ(publicKey.rfind("ssh-ed25519 ", 0), 0u) << key.out;
    ASSERT_EQ(key.out.rfind("SHA256:", 0), 0u) << key.out;
    hostKey = publicKey;
    std::ofstream(directory / "known_hosts") << "[127.0.0.1]:" << sshPort << " " << publicKey;
  }

  // The board's host key known at another port too (a relay's).
  void KnowHostAt(int otherPort) {
    std::ofstream(directory / "known_hosts", std::ios::app) << "[127.0.0.1]:" << otherPort << " " << hostKey;
  }

  // Prints `password` whenever ssh asks for one.
  std::string AskPass(const std::string &password) {
    const fs::path script = directory / ("askpass-" + password);
    std::ofstream(script) << "#!/bin/sh\necho '" << password << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  // ssh as a caller runs it, with the board's key as the only known host.
  std::vector<std::string> Ssh(const std::string &user, const std::string &password,
                               std::vector<std::string> extra = {}, const std::string &methods = "keyboard-interactive,password",
                               int through = 0) {
    std::vector<std::string> argv{"/usr/bin/env",
                                  "SSH_ASKPASS=" + AskPass(password),
                                  "SSH_ASKPASS_REQUIRE=force",
                                  "ssh",
                                  "-F",
                                  "/dev/null",
                                  "-o",
                                  "UserKnownHostsFile=" + (directory / "known_hosts").string(),
                                  "-o",
                                  "StrictHostKeyChecking=yes",
                                  "-o",
                                  "PreferredAuthentications=" + methods,
                                  "-o",
                                  "PubkeyAuthentication=no",
                                  "-p",
                                  std::to_string(through > 0 ? through : sshPort),
                                  "-l",
                                  user};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("127.0.0.1");
    return argv;
  }

  std::string hostKey;
};

// A TCP relay on a free loopback port to the board's SSH port, for one client. Once
// stalled it passes on what the client sends but no longer reads what the board sends,
// as a client that stopped reading: the board's socket fills and its writes wait.
class StallingRelay {
public:
  explicit StallingRelay(int target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
      throw std::runtime_error("the relay cannot listen");
    port_ = ntohs(address.sin_port);
    pipe_[0] = pipe_[1] = -1;
    if (::pipe2(pipe_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the relay");
    thread_ = std::thread([this, target] { Run(target); });
  }
  ~StallingRelay() {
    [[maybe_unused]] ssize_t woken = ::write(pipe_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, pipe_[0], pipe_[1]}) ::close(fd);
  }
  int Port() const { return port_; }
  void Stall() { [[maybe_unused]] ssize_t woken = ::write(pipe_[1], "s", 1); }

private:
  void Run(int target) {
    pollfd first[2] = {{listener_, POLLIN, 0}, {pipe_[0], POLLIN, 0}};
    if (::poll(first, 2, -1) <= 0 || (first[1].revents & POLLIN) != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int board = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive buffer: a stalled relay takes little before the board must wait.
    const int small = 4096;
    ::setsockopt(board, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(target));
    bool stalled = false;
    if (client >= 0 && ::connect(board, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
      for (;;) {
        pollfd wanted[3] = {{client, POLLIN, 0}, {board, static_cast<short>(stalled ? 0 : POLLIN), 0}, {pipe_[0], POLLIN, 0}};
        if (::poll(wanted, 3, -1) < 0) break;
        if ((wanted[2].revents & POLLIN) != 0) {
          char order = 0;
          if (::read(pipe_[0], &order, 1) != 1 || order != 's') break;
          stalled = true;
          continue;
        }
        if (!Pass(wanted[0], client, board) || (!stalled && !Pass(wanted[1], board, client))) break;
      }
    }
    if (client >= 0) ::close(client);
    ::close(board);
  }
  static bool Pass(const pollfd &ready, int from, int to) {
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
    char buffer[4096];
    const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    for (ssize_t at = 0; at < got;) {
      const ssize_t sent = ::send(to, buffer + at, static_cast<size_t>(got - at), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      at += sent;
    }
    return true;
  }

  int listener_ = -1, port_ = 0;
  int pipe_[2]; // the test's orders to the relay: 's' stall, 'x' end
  std::thread thread_;
};

// A caller's ssh in a terminal of its own, its screen fed from what the terminal shows.
struct SshCaller {
  SshCaller(const std::vector<std::string> &argv, int rows, int columns)
      : screen(std::make_unique<term::Screen>(rows, columns)), process(argv, rows, columns) {
    process.OnOutput([this](std::string_view bytes) { screen->Feed(bytes); });
  }
  bool SeeText(const std::string &part) {
    return process.ReadUntil([&] { return FindRow(part) > 0; }, kDeadline);
  }
  int FindRow(const std::string &part) const {
    for (int row = 1; row <= screen->Rows(); ++row) {
      if (screen->Row(row).find(part) != std::string::npos) return row;
    }
    return 0;
  }
  // The terminal changes its size as a window does (ssh hears SIGWINCH); the screen starts afresh.
  void Resize(int rows, int columns) {
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    ioctl(process.Terminal(), TIOCSWINSZ, &size);
    screen = std::make_unique<term::Screen>(rows, columns);
  }
  void Type(std::string_view keys) { process.Write(keys); }

  std::unique_ptr<term::Screen> screen;
  pty::Process process;
};

// The last area of the picker's left column: its page height.
void ExpectPageHeight(SshCaller &caller, int rows) {
  const int first = caller.FindRow("Local Announcements");
  ASSERT_GT(first, 0);
  EXPECT_NE(caller.screen->Row(first + rows - 1).find(std::to_string(rows) + " "), std::string::npos)
      << caller.screen->Row(first + rows - 1);
  EXPECT_EQ(caller.screen->Row(first + rows).find(" " + std::to_string(rows + 1) + " "), std::string::npos);
}

TEST_F(ServeSsh, TheConnectionIsHeldByTheNodesLinkProcessAloneBehindItsWalls) {
  SshCaller caller(Ssh("demo", kPassword, {"-tt"}), 25, 80);
  ASSERT_TRUE(caller.SeeText(kMenuPrompt)) << caller.process.Output();
  ASSERT_TRUE(WaitUntil([&] { return NodeProcesses().size() == 1; }));
  const pid_t node = NodeProcesses().front();
  const std::set<std::string> tcp = TcpInodes();
  for (const auto &[fd, inode] : Sockets(node)) EXPECT_EQ(tcp.count(inode), 0u) << "the node's fd " << fd;
  const std::vector<pid_t> children = support::ChildrenOf(node);
  ASSERT_EQ(children.size(), 1u);
  const std::map<std::string, std::string> sockets = Sockets(children.front());
  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_EQ(tcp.count(sockets.at("3")), 1u);
  std::ifstream status("/proc/" + std::to_string(children.front()) + "/status");
  const std::string text((std::istreambuf_iterator<char>(status)), {});
  EXPECT_NE(text.find("Seccomp:\t2"), std::string::npos) << text;
  caller.Type("Gy");
  EXPECT_TRUE(caller.process.Wait(kDeadline).exited);
}

TEST_F(ServeSsh, ACallerLogsInByEitherMethodPicksAtTheWindowsHeightAndFollowsAResize) {
  struct Case {
    const char *methods;
    int rows;
    int page; // the picker's rows per column
  };
  for (const Case c : {Case{"keyboard-interactive", 25, 20}, Case{"password", 15, 10}}) {
    SCOPED_TRACE(c.methods);
    SshCaller caller(Ssh("demo", kPassword, {"-tt"}, c.methods), c.rows, 80);
    ASSERT_TRUE(caller.SeeText(kMenuPrompt)) << caller.process.Output();
    ASSERT_TRUE(WaitForLog("login \"Demo\" over ssh"));
    caller.Type("M");
    ASSERT_TRUE(caller.SeeText(kHelpLine));
    ExpectPageHeight(caller, c.page);
    caller.Type(std::string(kDown) + kDown + " ");
    ASSERT_TRUE(caller.process.ReadUntil([&] { return caller.screen->Text(caller.FindRow("General Chat"), 6, 1) != "√"; }));
    caller.Type(kEsc);
    ASSERT_TRUE(caller.SeeText(kMenuPrompt));
    EXPECT_NE(UserJson().find("\"mailCheck\":[1,3,5,36]"), std::string::npos) << UserJson();

    // Area 2 back in, at the other height the window now has.
    const int rows = c.rows == 25 ? 15 : 25;
    caller.Resize(rows, 80);
    caller.Type("M");
    ASSERT_TRUE(caller.SeeText(kHelpLine));
    ExpectPageHeight(caller, rows - 5);
    caller.Type(std::string(kDown) + kDown + " " + kEsc);
    ASSERT_TRUE(caller.SeeText(kMenuPrompt));
    EXPECT_NE(UserJson().find("\"mailCheck\":[1,2,3,5,36]"), std::string::npos) << UserJson();

    caller.Type("Gy");
    const pty::ExitStatus status = caller.process.Wait(kDeadline);
    EXPECT_TRUE(status.exited && status.code == 0) << caller.process.Output();
    EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
  }
}

TEST_F(ServeSsh, AClientThatStopsReadingIsHungUpAtTheWriteDeadlineAndItsFlipIsKept) {
  constexpr int kLimit = 3; // seconds: the inactivity limit, which bounds a write too
  StopServer();
  SetInactivity(kLimit);
  StartServer();
  StallingRelay relay(sshPort);
  KnowHostAt(relay.Port());
  SshCaller caller(Ssh("demo", kPassword, {"-tt"}, "password", relay.Port()), 25, 80);
  ASSERT_TRUE(caller.SeeText(kMenuPrompt)) << caller.process.Output();

  // From here the board's output goes nowhere; the caller's keys still arrive: the flip
  // of area 2, then the menu's area prompt again and again until the board's writes wait.
  relay.Stall();
  caller.Type(std::string("M") + kDown + kDown + " " + kEsc);
  ASSERT_TRUE(WaitUntil([&] { return UserJson().find("\"mailCheck\":[1,3,5,36]") != std::string::npos; }))
      << UserJson();
  std::string keys;
  for (int k = 0; k < 2000; ++k) keys += "A\r";
  caller.Type(keys);
  EXPECT_TRUE(WaitForLog("left in the menu")) << Log();
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
  EXPECT_NE(UserJson().find("\"mailCheck\":[1,3,5,36]"), std::string::npos) << UserJson();
}

TEST_F(ServeSsh, ThePromptUserGetsTheBoardsOwnLoginWithoutAnSshPassword) {
  SshCaller caller(Ssh("BBS", "not asked", {"-tt"}), 25, 80);
  ASSERT_TRUE(caller.SeeText("Name:")) << caller.process.Output();
  caller.Type("Demo\r");
  ASSERT_TRUE(caller.SeeText("Password:"));
  caller.Type(std::string(kPassword) + "\r");
  ASSERT_TRUE(caller.SeeText(kMenuPrompt));
  EXPECT_NE(Log().find(" login \"Demo\""), std::string::npos) << Log();
  caller.process.Write("Gy");
  EXPECT_TRUE(caller.process.Wait(kDeadline).exited);
}

TEST_F(ServeSsh, ExecAndForwardingAreRefused) {
  struct Case {
    const char *what;
    std::vector<std::string> argv;
    const char *said; // what ssh or sftp tells its user
  };
  const std::string telnet = "127.0.0.1:" + std::to_string(port);
  const std::vector<Case> cases = {
      {"exec", Ssh("Demo", kPassword, {"-T"}), "exec request failed"},
      {"a forward to another port", Ssh("Demo", kPassword, {"-W", telnet}), "open failed"},
      {"a remote forward", Ssh("Demo", kPassword, {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:" + telnet}),
       "forwarding failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = c.argv;
    if (std::string(c.what) == "exec") argv.push_back("cat /etc/passwd");
    pty::Process process(argv);
    const pty::ExitStatus status = process.Wait(kDeadline);
    EXPECT_TRUE(status.exited && status.code != 0) << process.Output();
    EXPECT_NE(process.Output().find(c.said), std::string::npos) << process.Output();
    EXPECT_EQ(process.Output().find("root:"), std::string::npos);
  }
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
}

TEST_F(ServeSsh, SftpIsRefusedWithoutTouchingAFile) {
  // The batch would fetch the board's database and leave a file behind, were it let in.
  const fs::path batch = directory / "batch";
  const fs::path fetched = directory / "fetched.db";
  const fs::path left = board / "left-by-sftp";
  std::ofstream(batch) << "get board.db " << fetched.string() << "\nput " << batch.string() << " " << left.string()
                       << "\nls\n";
  std::vector<std::string> argv = Ssh("Demo", kPassword);
  argv.erase(argv.end() - 4, argv.end()); // -p PORT -l USER 127.0.0.1: sftp names them its own way
  argv[3] = "sftp";
  // -b turns batch mode on, which asks no password; an earlier option wins in ssh.
  argv.insert(argv.begin() + 4, {"-o", "BatchMode=no", "-b", batch.string(), "-P", std::to_string(sshPort)});
  argv.push_back("Demo@127.0.0.1");
  pty::Process process(argv);
  const pty::ExitStatus status = process.Wait(kDeadline);
  EXPECT_TRUE(status.exited && status.code != 0) << process.Output();
  EXPECT_NE(process.Output().find("subsystem request failed"), std::string::npos) << process.Output();
  EXPECT_FALSE(fs::exists(fetched));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
  EXPECT_TRUE(WaitForLog("hang-up during the login")) << Log();
}

TEST_F(ServeSsh, ThreeWrongPasswordsEndTheCallAndAreLoggedWithoutThem) {
  pty::Process process(Ssh("Demo", "wrong-one", {"-tt"}));
  const pty::ExitStatus status = process.Wait(kDeadline);
  EXPECT_TRUE(status.exited && status.code != 0) << process.Output();
  ASSERT_TRUE(WaitForLog("disconnect after 3 failed logins"));
  const std::string log = Log();
  size_t failures = 0;
  for (size_t at = log.find("login failed for \"Demo\" over ssh: wrong password"); at != std::string::npos;
       at = log.find("login failed for \"Demo\" over ssh", at + 1))
    ++failures;
  EXPECT_EQ(failures, 3u) << log;
  EXPECT_EQ(log.find("wrong-one"), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
}

// Failures over SSH count with the board's prompt's: the ban they make refuses the address
// on every transport, and an SSH client is told why, as its auth banner, which OpenSSH
// shows without -v (the line before the version string it shows only with it).
TEST_F(ServeSsh, FailuresOverSshBanTheAddressForTelnetTooAndTheNextSshCallIsToldWhy) {
  for (const std::string user : {"nobody1", "nobody2"}) {
    pty::Process process(Ssh(user, "wrong-one", {"-tt", "-b", "127.0.0.2"}));
    EXPECT_TRUE(process.Wait(kDeadline).exited) << process.Output();
    // The sixth failure is refused as banned, and the client hears of it at once.
    if (user == "nobody2") {
      EXPECT_NE(process.Output().find("Too many failed logins from your address."), std::string::npos)
          << process.Output();
    }
  }
  ASSERT_TRUE(WaitForLog("login refused for \"nobody2\" over ssh: the address is banned for failed logins"));
  TelnetCaller telnet(port, 25, 80, "ANSI", "127.0.0.2");
  EXPECT_TRUE(telnet.SeeClosed());
  EXPECT_NE(telnet.client.Received().find("Too many failed logins from your address."), std::string::npos);

  pty::Process refused(Ssh("Demo", kPassword, {"-tt", "-b", "127.0.0.2"}));
  const pty::ExitStatus status = refused.Wait(kDeadline);
  EXPECT_TRUE(status.exited && status.code != 0);
  EXPECT_NE(refused.Output().find("Too many failed logins from your address."), std::string::npos) << refused.Output();
  EXPECT_EQ(refused.Output().find(kMenuPrompt), std::string::npos);
}

} // namespace
} // namespace servetest

namespace servetest {
namespace {

class ServeSshSignUp : public ServeSsh {
protected:
  void Configure() override { SetServe("sign up", "yes"); }
};

// The prompt user reaches the board's own login, and with it the sign-up.
TEST_F(ServeSshSignUp, ThePromptUserCanSignUpAndGetsOnANode) {
  SshCaller caller(Ssh("bbs", "not asked", {"-tt"}), 25, 80);
  ASSERT_TRUE(caller.SeeText("Type \"new\" as your name to sign up.")) << caller.process.Output();
  caller.Type("new\r");
  ASSERT_TRUE(caller.SeeText("New name:"));
  caller.Type("Sam Shell\r");
  ASSERT_TRUE(caller.SeeText("Password:"));
  caller.Type("longpass1\r");
  ASSERT_TRUE(caller.SeeText("The same password again:"));
  caller.Type("longpass1\r");
  ASSERT_TRUE(caller.SeeText("(Y/n)"));
  caller.Type("y\r");
  ASSERT_TRUE(caller.SeeText("1 or 2?"));
  caller.Type("2\r");
  ASSERT_TRUE(caller.SeeText(kMenuPrompt));
  EXPECT_NE(UserJson("Sam Shell").find("\"charset\":\"cp437\""), std::string::npos);
  EXPECT_NE(Log().find("login \"Sam Shell\" (signed up)"), std::string::npos) << Log();
  caller.process.Write("Gy");
  EXPECT_TRUE(caller.process.Wait(kDeadline).exited);
}

class ServeSshOneNode : public ServeSsh {
protected:
  void Configure() override { SetNodes(1); }
};

// The node is handed out after the login, so an SSH caller who finds none free is told
// so on the shell's screen as a telnet caller is, whichever way they logged in.
TEST_F(ServeSshOneNode, ACallerWhoFindsNoFreeNodeReadsThatAllNodesAreBusy) {
  ASSERT_EQ(Board({"user", "add", "Second", "--password-stdin"}, std::string(kPassword) + "\n").status.code, 0);
  TelnetCaller first(port);
  ASSERT_TRUE(first.LogIn());
  for (const bool promptUser : {false, true}) {
    SCOPED_TRACE(promptUser ? "the prompt user" : "by password");
    SshCaller caller(promptUser ? Ssh("bbs", "not asked", {"-tt"}) : Ssh("Second", kPassword, {"-tt"}), 25, 80);
    if (promptUser) {
      ASSERT_TRUE(caller.SeeText("Name:")) << caller.process.Output();
      caller.Type("Second\r");
      ASSERT_TRUE(caller.SeeText("Password:"));
      caller.Type(std::string(kPassword) + "\r");
    }
    EXPECT_TRUE(caller.SeeText("All nodes are busy")) << caller.process.Output();
    EXPECT_TRUE(caller.process.Wait(kDeadline).exited);
  }
  EXPECT_TRUE(WaitForLog("busy: all 1 nodes taken for \"Second\""));
  first.Type("Gy");
  EXPECT_TRUE(first.SeeClosed());
}

} // namespace
} // namespace servetest
