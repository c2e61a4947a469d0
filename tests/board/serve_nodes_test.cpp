// Node numbers over the network: callers at once each on a node of their own, shown in
// `board nodes`; a caller beyond the node count turned away; a freed node taken again.
#include <fstream>

#include "host/records.h"
#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

using ServeNodes = ServedBoard;

TEST_F(ServeNodes, CallersAtOnceEachHaveTheirOwnNode) {
  for (const char *name : {"Second", "Third"}) {
    ASSERT_EQ(Board({"user", "add", name, "--password-stdin"}, std::string(kPassword) + "\n").status.code, 0);
  }
  StartServer();
  std::vector<std::unique_ptr<TelnetCaller>> callers;
  const std::string names[] = {"Demo", "Second", "Third"};
  const std::string keys[] = {"M", "Q", "M"};
  for (int i = 0; i < 3; ++i) {
    callers.push_back(std::make_unique<TelnetCaller>(port));
    ASSERT_TRUE(callers[i]->LogIn(names[i]));
    ASSERT_TRUE(callers[i]->SeeText(", node " + std::to_string(i + 1)));
    callers[i]->Type(keys[i]);
    ASSERT_TRUE(callers[i]->SeeRow(25, kHelpLine));
  }
  EXPECT_EQ(Activities(), (std::vector<std::string>{"User Selecting New Mail Areas", "User Selecting QWK Areas",
                                                    "User Selecting New Mail Areas", "idle"}));
  EXPECT_EQ(NodeProcesses().size(), 3u);

  for (auto &caller : callers) {
    caller->Type(kEsc);
    ASSERT_TRUE(caller->Expect(kMenuPrompt));
    caller->Type("Gy");
    EXPECT_TRUE(caller->SeeClosed());
  }
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
}

TEST_F(ServeNodes, ACallerBeyondTheNodeCountIsTurnedAway) {
  SetNodes(1);
  StartServer();
  TelnetCaller first(port);
  ASSERT_TRUE(first.LogIn());

  // The node is taken at the login, so the second caller learns it after theirs.
  TelnetCaller second(port);
  ASSERT_TRUE(second.Expect("Name: "));
  second.Type(std::string("Demo\r") + kPassword + "\r");
  EXPECT_TRUE(second.Expect("All nodes are busy."));
  EXPECT_TRUE(second.SeeClosed());
  EXPECT_TRUE(WaitForLog(" busy: all 1 nodes taken for \"Demo\"\n"));

  // The first caller was not disturbed, and the node is free again once they leave.
  first.Type("Gy");
  EXPECT_TRUE(first.Expect("Goodbye"));
  EXPECT_TRUE(first.SeeClosed());
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));
  TelnetCaller third(port);
  EXPECT_TRUE(third.LogIn());
  EXPECT_TRUE(third.SeeText(", node 1"));
}

// Node 2 was killed in the middle of a picker on an earlier day: its text is gone as soon
// as a caller takes the node again.
TEST_F(ServeNodes, AStaleActivityTextGoesWhenItsNodeIsTakenAgain) {
  SetNodes(2);
  SetServe("one node per user", "no");
  {
    std::fstream records(board / "system" / "ZEPHYR.ON", std::ios::in | std::ios::out | std::ios::binary);
    records.seekp(record::NodeRecordOffset(2));
    records.write("User Selecting QWK Areas", 24);
  }
  StartServer();
  ASSERT_EQ(Activities()[1], "User Selecting QWK Areas");
  TelnetCaller first(port);
  ASSERT_TRUE(first.LogIn());
  TelnetCaller second(port);
  ASSERT_TRUE(second.LogIn());
  ASSERT_TRUE(second.SeeText(", node 2"));
  // The stale text gone, each node says what its caller does there.
  EXPECT_EQ(Activities(), (std::vector<std::string>{"At the menu", "At the menu"}));
}

TEST_F(ServeNodes, AListenAddressThatIsNotOneIsRefused) {
  for (const char *listen : {"2323", "localhost:2323", "127.0.0.1:", "127.0.0.1:99999", "[::1]:x"}) {
    pty::Captured serve = Board({"serve", "--listen", listen});
    EXPECT_EQ(serve.status.code, 2) << listen;
    EXPECT_NE(serve.err.find("--listen: "), std::string::npos) << serve.err;
  }
}

} // namespace
} // namespace servetest
