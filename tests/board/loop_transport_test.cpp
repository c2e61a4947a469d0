// The tests' own transport (loop_transport.cpp) served by the real listener and node: a
// caller on it logs in, reaches the menu, flips an area in the mail-check picker and logs
// off, and the board knows the call by the transport's name.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>

#include "tests/support/screen.h"
#include "tests/support/served_board.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 20s;
constexpr char kPassword[] = "secret";

// A raw TCP caller with a terminal screen.
class LoopCaller {
public:
  explicit LoopCaller(int port) : screen(25, 80) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  ~LoopCaller() { ::close(socket_); }
  LoopCaller(const LoopCaller &) = delete;
  LoopCaller &operator=(const LoopCaller &) = delete;

  void Type(std::string_view keys) { ASSERT_EQ(::send(socket_, keys.data(), keys.size(), MSG_NOSIGNAL), ssize_t(keys.size())); }

  // Waits for `part` in what came after the last text waited for.
  bool Expect(const std::string &part) {
    return Until([&] {
      const size_t at = received.find(part, expected_);
      if (at != std::string::npos) expected_ = at + part.size();
      return at != std::string::npos;
    });
  }

  // Reads until `done` holds; false at the deadline or when the board closed the
  // connection first.
  bool Until(const std::function<bool()> &done) {
    const auto deadline = Clock::now() + kDeadline;
    for (;;) {
      if (done()) return true;
      if (closed || Clock::now() >= deadline) return false;
      pollfd wanted{socket_, POLLIN, 0};
      if (::poll(&wanted, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        closed = true;
        continue;
      }
      received.append(buffer, static_cast<size_t>(got));
      screen.Feed({buffer, static_cast<size_t>(got)});
    }
  }

  term::Screen screen;
  std::string received;
  bool connected = false, closed = false;

private:
  int socket_ = -1;
  size_t expected_ = 0;
};

TEST(LoopTransport, AnAddedTransportReachesTheMenuAndAPickerThroughTheNode) {
  support::DemoBoard demo(LOOP_BOARD_EXECUTABLE, kPassword, 2, "board_loop");
  demo.Set("serve", "ssh", "");
  demo.Set("serve", "web", "");
  demo.Set("serve", "loop", "127.0.0.1:0");
  support::ServePorts ports;
  std::unique_ptr<pty::Process> server = support::StartServe(demo, false, false, ports);
  std::smatch found;
  ASSERT_TRUE(server->ReadUntil(
      [&] {
        static const std::regex listening("loop listening on 127\\.0\\.0\\.1:([0-9]+)\r?\n");
        return std::regex_search(server->Output(), found, listening);
      },
      kDeadline))
      << server->Output();
  const int loopPort = std::stoi(found[1]);

  LoopCaller caller(loopPort);
  ASSERT_TRUE(caller.connected);
  ASSERT_TRUE(caller.Expect("Name: "));
  caller.Type("Demo\r");
  ASSERT_TRUE(caller.Expect("Password: "));
  caller.Type(std::string(kPassword) + "\r");
  ASSERT_TRUE(caller.Expect("your choice:")) << caller.received;

  const pty::Captured nodes = demo.Run({"nodes", "--json"});
  EXPECT_NE(nodes.out.find("\"transport\":\"loop\""), std::string::npos) << nodes.out;

  // MARKLIST's mail-check picker, run by the node as for any caller: area 2 flipped out.
  caller.Type("M");
  ASSERT_TRUE(caller.Expect("Select Areas To Check for New Mail"));
  ASSERT_TRUE(caller.Expect("Cursor Up/Down"));
  EXPECT_EQ(caller.screen.Cell(5, 6), "√");
  caller.Type("\x1b[B\x1b[B ");
  ASSERT_TRUE(caller.Until([&] { return caller.screen.Cell(5, 6) == " "; })) << caller.received;
  caller.Type("\x1b");
  ASSERT_TRUE(caller.Expect("your choice:"));
  caller.Type("Gy");
  ASSERT_TRUE(caller.Expect("Goodbye"));
  EXPECT_FALSE(caller.Until([] { return false; })); // reads on until the board hangs up
  EXPECT_TRUE(caller.closed);

  const pty::Captured user = demo.Run({"user", "show", "Demo", "--json"});
  EXPECT_NE(user.out.find("\"mailCheck\":[1,3,5,36]"), std::string::npos) << user.out;
  std::ifstream in(demo.Board() / "logs" / "board.log");
  const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(log.find("serve: loop listening on 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find(" logoff \"Demo\"\n"), std::string::npos) << log;

  ::kill(server->Pid(), SIGTERM);
  EXPECT_TRUE(server->Wait().exited) << server->Output();
}

} // namespace
