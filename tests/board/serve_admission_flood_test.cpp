// Admission over real sockets, as an attacker would try it: connections that never log in
// and keep the line open with NULs, and a flood of connections from many addresses (the
// loopback's 127.0.0.2 and up stand in for other machines).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "tests/board/serve_harness.h"
#include "tests/support/web_caller.h"

namespace servetest {
namespace {

using Clock = std::chrono::steady_clock;

// A plain TCP connection from `source`, not a telnet client: what a script opens.
int Connect(int port, const std::string &source, bool wait = true) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) throw std::runtime_error("bind");
  const int result = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
  if (result != 0 && !(errno == EINPROGRESS && !wait)) throw std::runtime_error("connect");
  return fd;
}

// What came before the server closed the connection (or `limit` passed).
std::string ReadToClose(int fd, milliseconds limit) {
  std::string got;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    pollfd wanted{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (::poll(&wanted, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

int LoginLines(const std::string &nodes) {
  int count = 0;
  std::istringstream lines(nodes);
  for (std::string line; std::getline(lines, line);) count += line.rfind("login: telnet 127.0.0.2:", 0) == 0 ? 1 : 0;
  return count;
}

using ServeAdmission = ServedBoard;

TEST_F(ServeAdmission, KeepAliveConnectionsHoldNoNodeAndAreCutAtTheGrace) {
  SetServe("login grace", "2");
  StartServer();
  std::vector<int> idlers;
  for (int i = 0; i < 4; ++i) idlers.push_back(Connect(port, "127.0.0.2"));
  // The fourth from the same address is over the per-source cap: one line, closed.
  EXPECT_NE(ReadToClose(idlers[3], kDeadline).find("Too many connections from your address."), std::string::npos);
  for (int i = 0; i < 3; ++i) ::send(idlers[i], "\0", 1, MSG_NOSIGNAL);
  ASSERT_TRUE(WaitUntil([&] { return LoginLines(Board({"nodes"}).out) == 3; })) << Board({"nodes"}).out;
  EXPECT_EQ(Activities(), (std::vector<std::string>{"idle", "idle", "idle", "idle"}));

  // A caller from elsewhere gets in at once and takes node 1.
  const auto before = Clock::now();
  TelnetCaller caller(port, 25, 80, "ANSI", "127.0.0.3");
  ASSERT_TRUE(caller.LogIn());
  EXPECT_LT(Clock::now() - before, 1s);
  EXPECT_TRUE(caller.SeeText(", node 1"));

  // Keep-alives do not move the grace: every idler is told and cut off.
  for (int i = 0; i < 3; ++i) {
    ::send(idlers[i], "\0\xff\xf1", 3, MSG_NOSIGNAL);
    EXPECT_NE(ReadToClose(idlers[i], 10s).find("No login in time; disconnecting."), std::string::npos) << i;
  }
  EXPECT_TRUE(WaitUntil([&] { return LoginLines(Board({"nodes"}).out) == 0; }));
  EXPECT_TRUE(WaitForLog(" disconnect: no login within the login grace"));
  for (int fd : idlers) ::close(fd);
  caller.Type("Gy");
  EXPECT_TRUE(caller.SeeClosed());
}

// The grace is the same on every transport: an SSH client that never gets through its
// key exchange and a browser that never sends its request are cut off at it too.
TEST_F(ServeAdmission, TheLoginGraceEndsSshAndWebConnectionsThatNeverLogIn) {
  SetServe("login grace", "2");
  StartServer();
  ASSERT_GT(sshPort, 0);
  ASSERT_GT(webPort, 0);
  const auto opened = Clock::now();
  const int ssh = Connect(sshPort, "127.0.0.2");
  const int web = Connect(webPort, "127.0.0.3");
  ASSERT_TRUE(WaitUntil([&] { return Board({"nodes"}).out.find("login: ssh 127.0.0.2:") != std::string::npos; }));
  EXPECT_EQ(ReadToClose(ssh, 10s).rfind("SSH-2.0-", 0), 0u); // its banner, then nothing more
  EXPECT_TRUE(ReadToClose(web, 10s).empty());
  EXPECT_GE(Clock::now() - opened, 2s);
  EXPECT_LT(Clock::now() - opened, 10s);
  EXPECT_TRUE(WaitForLog(" disconnect: no login within the login grace"));
  ::close(ssh);
  ::close(web);
}

TEST_F(ServeAdmission, AFloodMakesNoMoreProcessesThanTheCapAndEveryCallIsAnswered) {
  StartServer();
  // FLOOD_CONNECTIONS=5000 for the full figure; CI's 2000 take a fraction of a second.
  const char *asked = std::getenv("FLOOD_CONNECTIONS");
  const int kFlood = asked != nullptr ? std::clamp(std::atoi(asked), 250, 10000) : 2000;
  std::vector<int> flood;
  size_t mostProcesses = 0;
  milliseconds slowestAnswer{0};
  for (int i = 0; i < kFlood; ++i) {
    // From 200 addresses, ten connections each, none of them ever typing.
    const std::string source = "127.0.1." + std::to_string(1 + i % 200);
    flood.push_back(Connect(port, source, false));
    if (i % 250 == 0) {
      mostProcesses = std::max(mostProcesses, NodeProcesses().size());
      // A caller from elsewhere is answered at once: the prompt, or one line saying why not.
      const auto asked = Clock::now();
      TelnetCaller probe(port, 25, 80, "ANSI", "127.0.0.5");
      ASSERT_TRUE(probe.client.WaitFor(
          [](const std::string &got) {
            return got.find("Name: ") != std::string::npos || got.find("call again later") != std::string::npos;
          },
          kDeadline));
      slowestAnswer = std::max(slowestAnswer, std::chrono::duration_cast<milliseconds>(Clock::now() - asked));
    }
  }
  mostProcesses = std::max(mostProcesses, NodeProcesses().size());
  // The figures docs/reliability.md quotes.
  std::printf("flood: %d connections, at most %zu caller processes at once, slowest answer %lld ms\n", kFlood,
              mostProcesses, static_cast<long long>(slowestAnswer.count()));
  EXPECT_LE(mostProcesses, static_cast<size_t>(nodes));
  EXPECT_LT(slowestAnswer, 1s);
  for (int fd : flood) ::close(fd);

  // Once the flood is gone (the connections still queued are taken and end at once) the
  // board takes callers again, and the log has no line per refusal.
  std::unique_ptr<TelnetCaller> caller;
  ASSERT_TRUE(WaitUntil([&] {
    caller = std::make_unique<TelnetCaller>(port, 25, 80, "ANSI", "127.0.0.6");
    return caller->client.WaitFor([](const std::string &got) { return got.find("Name: ") != std::string::npos; },
                                  1s);
  }));
  ASSERT_TRUE(caller->LogIn());
  const std::string log = Log();
  EXPECT_LT(std::count(log.begin(), log.end(), '\n'), kFlood / 10) << log;
  caller->Type("Gy");
  EXPECT_TRUE(caller->SeeClosed());
}

// Silent connections from many addresses, each at its own cap, on every transport (telnet
// and SSH logins, the page's connections): more than every place there is. A caller from
// elsewhere still gets in, over telnet to the menu and over the web to the prompt: an
// idler that has said nothing for a second gives its place to a newcomer.
TEST_F(ServeAdmission, SilentConnectionsFromManyAddressesOnEveryTransportLeaveRoomForACaller) {
  StartServer();
  ASSERT_GT(sshPort, 0);
  ASSERT_GT(webPort, 0);
  std::vector<int> silent;
  const auto opened = Clock::now();
  for (int address = 1; address <= 12; ++address) {
    const std::string source = "127.0.2." + std::to_string(address);
    for (int port : {this->port, sshPort, this->port}) silent.push_back(Connect(port, source));
    for (int i = 0; i < 8; ++i) silent.push_back(Connect(webPort, source)); // the page's cap per address
  }
  // Every place is held, and has been for a second: the idlers' places may be had.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string listed = Board({"nodes"}).out;
    int held = 0;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);)
      // Shown in whole seconds of the clock: "(2 s)" is a second at least.
      held += line.rfind("login: ", 0) == 0 && line.find("(0 s)") == std::string::npos &&
                      line.find("(1 s)") == std::string::npos
                  ? 1
                  : 0;
    return held >= nodes;
  })) << Board({"nodes"}).out;
  auto caller = std::make_unique<TelnetCaller>(port, 25, 80, "ANSI", "127.0.0.9");
  ASSERT_TRUE(caller->LogIn()) << caller->client.Received();
  // Not by waiting for the idlers' own cut (no first byte in 10 s): an idler made room.
  EXPECT_LT(Clock::now() - opened, 8s);
  WebCaller browser(webPort, 25, 80);
  ASSERT_TRUE(browser.Upgraded()) << browser.Answer();
  ASSERT_TRUE(browser.Expect("Name: "));
  EXPECT_LT(Clock::now() - opened, 8s);
  caller->Type("Gy");
  EXPECT_TRUE(caller->SeeClosed());
  for (int fd : silent) ::close(fd);
}

// A connection that sends nothing at all is cut at 10 s, long before the login grace; one
// whose client answered is not.
TEST_F(ServeAdmission, AConnectionThatSendsNothingIsCutAtTenSeconds) {
  StartServer();
  const auto opened = Clock::now();
  const int silent = Connect(port, "127.0.0.2");
  TelnetCaller answering(port, 25, 80, "ANSI", "127.0.0.3");
  // Read, so its client has answered the negotiation.
  ASSERT_TRUE(answering.client.WaitFor([](const std::string &got) { return got.find("Name: ") != std::string::npos; }));
  EXPECT_NE(ReadToClose(silent, 20s).find("No login in time; disconnecting."), std::string::npos);
  EXPECT_GE(Clock::now() - opened, 10s);
  EXPECT_LT(Clock::now() - opened, 20s);
  EXPECT_FALSE(answering.client.Closed());
  ASSERT_TRUE(answering.LogIn());
  answering.Type("Gy");
  EXPECT_TRUE(answering.SeeClosed());
  ::close(silent);
}

} // namespace
} // namespace servetest
