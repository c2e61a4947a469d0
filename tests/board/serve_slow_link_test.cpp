// A caller on a slow link: a relay in the test holds every chunk either way for half a
// round trip of 40 ms, and can cut what the caller sends into one-byte packets a round trip
// apart. A cursor key so cut is still one key in the picker; a lone Esc is decided by the
// link's wait, not by the longest one.
//
// The relay stands in for a slow line where `tc netem` cannot be used; the node's own TCP
// round trip is then loopback's, so its wait is the least one (50 ms), and the packets'
// pace is checked before the outcome is judged.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "board/terminal/caller_link.h"
#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr milliseconds kRoundTrip{40};

int Listener(int &port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
    throw std::runtime_error("no listening socket for the relay");
  port = ntohs(address.sin_port);
  return fd;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    throw std::runtime_error("the relay cannot reach the board");
  const int noDelay = 1; // each chunk leaves when it is due, as it would on the line
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  return fd;
}

// One caller's connection to the board through a line with a delay: every chunk is passed
// on half a round trip after it came, in order.
class SlowLine {
public:
  explicit SlowLine(int boardPort) : boardPort_(boardPort), listener_(Listener(port_)) {
    if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    accepter_ = std::thread([this] { Serve(); });
  }
  ~SlowLine() {
    const char byte = 0;
    (void)!write(stop_[1], &byte, 1);
    accepter_.join();
    for (int fd : {listener_, caller_, board_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  SlowLine(const SlowLine &) = delete;
  SlowLine &operator=(const SlowLine &) = delete;

  int Port() const { return port_; }

  // From now on the caller's bytes reach the board one a packet, a round trip apart.
  void CutIntoBytes(bool on) { cut_ = on; }

  struct Times {
    std::vector<Clock::time_point> toBoard;   // each packet's send to the board
    std::optional<Clock::time_point> answer;  // the first bytes back from the board after the last of them
  };
  // What went to the board, and came back, since the last call.
  Times Take() {
    std::lock_guard lock(mutex_);
    Times taken = std::move(times_);
    times_ = {};
    return taken;
  }

private:
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };
  struct Direction {
    int from, to;
    std::deque<Chunk> queue;
    bool open = true;
  };

  void Serve() {
    pollfd first[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (poll(first, 2, -1) < 0) {
    }
    if (first[1].revents != 0) return;
    caller_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    board_ = Connect(boardPort_);
    Direction up{caller_, board_, {}, true}, down{board_, caller_, {}, true};
    while (up.open || down.open || !up.queue.empty() || !down.queue.empty()) {
      const auto now = Clock::now();
      auto wake = now + std::chrono::seconds(1);
      for (Direction *d : {&up, &down})
        if (!d->queue.empty()) wake = std::min(wake, d->queue.front().due);
      pollfd wanted[3] = {{up.open ? up.from : -1, POLLIN, 0}, {down.open ? down.from : -1, POLLIN, 0},
                          {stop_[0], POLLIN, 0}};
      const auto left = std::chrono::ceil<milliseconds>(wake - now).count();
      poll(wanted, 3, static_cast<int>(std::max<long long>(0, left)));
      if (wanted[2].revents != 0) return;
      Read(up, wanted[0].revents != 0, cut_.load());
      Read(down, wanted[1].revents != 0, false);
      Deliver(up, true);
      Deliver(down, false);
    }
  }

  void Read(Direction &d, bool ready, bool cut) {
    if (!ready) return;
    char buffer[4096];
    const ssize_t got = recv(d.from, buffer, sizeof buffer, 0);
    if (got <= 0) {
      d.open = false;
      shutdown(d.to, SHUT_WR);
      return;
    }
    const auto due = Clock::now() + kRoundTrip / 2;
    if (!cut) {
      d.queue.push_back({due, std::string(buffer, static_cast<size_t>(got))});
      return;
    }
    for (ssize_t i = 0; i < got; ++i) {
      const auto after = d.queue.empty() ? due : std::max(due, d.queue.back().due + kRoundTrip);
      d.queue.push_back({after, std::string(1, buffer[i])});
    }
  }

  void Deliver(Direction &d, bool toBoard) {
    while (!d.queue.empty() && d.queue.front().due <= Clock::now()) {
      const std::string &bytes = d.queue.front().bytes;
      {
        // Noted before the send, so a caller who has the bytes finds them noted.
        std::lock_guard lock(mutex_);
        if (toBoard) {
          times_.toBoard.push_back(Clock::now());
          times_.answer.reset();
        } else if (!times_.toBoard.empty() && !times_.answer) {
          times_.answer = Clock::now();
        }
      }
      if (send(d.to, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) d.open = false;
      d.queue.pop_front();
    }
  }

  int boardPort_;
  int port_ = 0;
  int listener_ = -1, caller_ = -1, board_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<bool> cut_ = false;
  std::mutex mutex_;
  Times times_;
  std::thread accepter_;
};

using ServeSlowLink = ServedBoard;

TEST_F(ServeSlowLink, AKeyCutIntoPacketsARoundTripApartIsOneKeyAndALoneEscIsDecidedByTheLink) {
  StartServer();
  SlowLine line(port);
  TelnetCaller caller(line.Port());
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  ASSERT_TRUE(caller.SeeText(kHelpLine));
  line.Take();

  line.CutIntoBytes(true);
  caller.Type(kDown);
  // The first Down brings the bar up on the first cell, on blue.
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Background(4, 1) == 1; }) ||
              caller.FindRow(kMenuPrompt) > 0)
      << caller.client.Received();
  const SlowLine::Times cut = line.Take();
  ASSERT_EQ(cut.toBoard.size(), 3u);
  // A relay thread woken late stretches the gap past the round trip it stands for.
  if (cut.toBoard[1] - cut.toBoard[0] >= kRoundTrip + milliseconds(8))
    GTEST_SKIP() << "the machine did not keep the packets' pace";
  EXPECT_EQ(caller.FindRow(kMenuPrompt), 0) << "the cut key was taken for Esc";
  EXPECT_GT(caller.FindRow(kMailCheckTitle), 0);

  line.CutIntoBytes(false);
  caller.Type(kEsc);
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  const SlowLine::Times esc = line.Take();
  ASSERT_EQ(esc.toBoard.size(), 1u);
  ASSERT_TRUE(esc.answer.has_value());
  // Decided by the link's wait (50 ms here), far inside the longest one of 1 s.
  EXPECT_LT(*esc.answer - esc.toBoard.front(), board::CallerLink::kSequenceWaitMost);
}

} // namespace
} // namespace servetest
