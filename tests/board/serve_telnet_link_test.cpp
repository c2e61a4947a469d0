// The caller's link over a socket pair, with the test client on the other end: data
// bytes in, the window size, output out, and the three ways a link ends.
#include "board/serve/telnet_link.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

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

TEST(TelnetLink, TheCallerTypesDataAndTheWindowSizeArrives) {
  LinkPair pair({}, {.columns = 80, .rows = 30, .terminalType = "ANSI"});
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
