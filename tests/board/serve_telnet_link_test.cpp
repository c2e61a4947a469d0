// The caller's link over a socket pair, with the test client on the other end: data
// bytes in, the window size, output out, and the ways a link ends.
#include "board/links/telnet_link.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "tests/support/telnet_client.h"

namespace {

using namespace std::chrono_literals;

struct LinkPair {
  explicit LinkPair(board::TelnetLink::Options options = {}, support::TelnetClient::Options client = {}) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    link = std::make_unique<board::TelnetLink>(ends[0], "test peer", options);
    caller = std::make_unique<support::TelnetClient>(support::TelnetClient::Adopt{ends[1]}, client);
  }
  std::unique_ptr<board::TelnetLink> link;
  std::unique_ptr<support::TelnetClient> caller;
};

// The two ends of a TCP connection over loopback, so the kernel measures its round trip.
std::pair<int, int> LoopbackConnection() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
    throw std::runtime_error("loopback listener");
  int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(caller, reinterpret_cast<sockaddr *>(&address), size) != 0) throw std::runtime_error("connect");
  int served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  return {served, caller};
}

TEST(TelnetLink, TheSequenceWaitFollowsTheLeastRoundTrip) {
  struct Case {
    std::optional<std::chrono::microseconds> least;
    std::chrono::microseconds smoothed, variance;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      {60us, 70us, 30us, 51ms},          // loopback: the floor and the round trip
      {60us, 40ms, 20ms, 51ms},          // a client that delays its ACKs inflates only the smoothed one
      {20ms, 25ms, 5ms, 70ms},           // a near link
      {80ms, 95ms, 30ms, 130ms},         // across a continent
      {300ms, 600ms, 200ms, 350ms},      // a slow link
      {970ms, 1s, 10ms, 1000ms},         // the most
      {std::nullopt, 80ms, 10ms, 120ms}, // no least yet: a retransmission timeout's worth
      {std::nullopt, 250ms, 1ms, 254ms}, // rounded up
      {std::nullopt, 0us, 0us, 50ms},    // nothing measured yet
  };
  for (const Case &c : cases)
    EXPECT_EQ(board::SequenceWaitFor({c.least, c.smoothed, c.variance}), c.wait)
        << (c.least ? c.least->count() : -1) << " us least, " << c.smoothed.count() << " us smoothed";

  // The kernel's own figures, on a real connection over loopback.
  auto [served, caller] = LoopbackConnection();
  board::TelnetLink link(served, "test peer", {});
  support::TelnetClient client(support::TelnetClient::Adopt{caller}, {});
  ASSERT_TRUE(client.WaitFor([&](const std::string &) { return client.ServerWillEcho(); }));
  client.Type("x");
  EXPECT_EQ(link.ReadByte(5s), 'x');
  const std::optional<board::RoundTrips> measured = board::MeasuredRoundTrips(served);
  ASSERT_TRUE(measured.has_value());
  ASSERT_TRUE(measured->least.has_value()) << "the kernel reports its least round trip";
  EXPECT_LT(*measured->least, 10ms) << "a loopback round trip is well under a millisecond";
  EXPECT_GE(link.SequenceWait(), board::CallerLink::kSequenceWaitLeast);
  EXPECT_LT(link.SequenceWait(), 60ms);

  // A link that measures no round trip waits the most.
  LinkPair pair;
  EXPECT_EQ(pair.link->SequenceWait(), board::CallerLink::kSequenceWaitMost);
}

TEST(TelnetLink, TheCallerTypesDataAndTheWindowSizeArrives) {
  LinkPair pair({}, {.columns = 80, .rows = 30, .terminalType = "ANSI", .source = {}});
  ASSERT_TRUE(pair.caller->WaitFor([&](const std::string &) { return pair.caller->ServerWillEcho(); }));
  pair.caller->Type("hi\r");
  std::string got;
  while (auto byte = pair.link->ReadByte(5s)) {
    got += static_cast<char>(*byte);
    if (got.size() == 3) break;
  }
  EXPECT_EQ(got, "hi\r");
  EXPECT_EQ(pair.link->WindowRows(), 30);
  EXPECT_EQ(pair.link->Columns(), 80);
  EXPECT_EQ(pair.link->Ended(), board::LinkEnd::None);

  // Nothing more typed: a short read comes back empty, the link still up.
  EXPECT_FALSE(pair.link->ReadByte(10ms));
  EXPECT_EQ(pair.link->Ended(), board::LinkEnd::None);

  // A resize while the caller is on.
  pair.caller->Resize(80, 15);
  pair.caller->Type("x");
  EXPECT_EQ(pair.link->ReadByte(5s), 'x');
  EXPECT_EQ(pair.link->WindowRows(), 15);
}

TEST(TelnetLink, WrittenBytesReachTheCallerWithIacIntact) {
  LinkPair pair;
  pair.link->Write("Welcome \xff\r\n");
  EXPECT_TRUE(pair.caller->WaitForText("Welcome \xff\r\n"));
}

TEST(TelnetLink, AHangUpEndsAWaitingRead) {
  LinkPair pair;
  pair.caller->Close();
  EXPECT_FALSE(pair.link->ReadByte(-1ms));
  EXPECT_EQ(pair.link->Ended(), board::LinkEnd::HangUp);
  pair.link->Write("nobody there"); // dropped, no SIGPIPE
}

TEST(TelnetLink, NoInputForTheLimitEndsTheLink) {
  board::TelnetLink::Options options;
  options.inactivityLimit = 100ms;
  LinkPair pair(options);
  EXPECT_FALSE(pair.link->ReadByte(-1ms));
  EXPECT_EQ(pair.link->Ended(), board::LinkEnd::Inactivity);
  // The caller still gets the last words.
  pair.link->Write("Timed out");
  EXPECT_TRUE(pair.caller->WaitForText("Timed out"));
}

// Keep-alives (NUL, IAC NOP) are no keys: they reach no reader and keep no idle caller on.
TEST(TelnetLink, KeepAlivesDoNotCountAsInput) {
  board::TelnetLink::Options options;
  options.inactivityLimit = 600ms;
  LinkPair pair(options);
  EXPECT_FALSE(pair.link->ReadByte(300ms));
  pair.caller->SendRaw(std::string("\0\xff\xf1\0", 4));
  EXPECT_FALSE(pair.link->ReadByte(600ms));
  EXPECT_EQ(pair.link->Ended(), board::LinkEnd::Inactivity);
}

TEST(TelnetLink, TheLoginGraceEndsTheLinkWhateverIsTyped) {
  board::TelnetLink::Options options;
  options.loginDeadline = std::chrono::steady_clock::now() + 300ms;
  LinkPair pair(options);
  pair.caller->Type("a");
  EXPECT_EQ(pair.link->ReadByte(5s), 'a');
  EXPECT_FALSE(pair.link->ReadByte(-1ms));
  EXPECT_EQ(pair.link->Ended(), board::LinkEnd::LoginGrace);

  options.loginDeadline = std::chrono::steady_clock::now() + 100ms;
  LinkPair loggedIn(options);
  loggedIn.link->EndLoginGrace();
  EXPECT_FALSE(loggedIn.link->ReadByte(300ms));
  EXPECT_EQ(loggedIn.link->Ended(), board::LinkEnd::None);
}

bool stopNow = false;

TEST(TelnetLink, AStopRequestEndsTheLink) {
  board::TelnetLink::Options options;
  options.stopRequested = [] { return stopNow; };
  LinkPair pair(options);
  pair.caller->Type("a");
  EXPECT_EQ(pair.link->ReadByte(5s), 'a');
  stopNow = true;
  EXPECT_FALSE(pair.link->ReadByte(-1ms));
  stopNow = false;
  EXPECT_EQ(pair.link->Ended(), board::LinkEnd::Stop);
}

} // namespace
