// A node process killed with SIGKILL in the middle of a picker: board.db stays intact and
// holds every flip whose mark the caller saw (the changed bits are stored before the
// output that shows them), the node's stale activity text goes with
// `board nodes --clean` (which leaves a living node's text alone) or when the node is
// next taken, and the next caller logs in and runs the picker on it as ever.
#include <signal.h>

#include "tests/board/serve_harness.h"
#include "tests/reliability/reliability_support.h"

namespace {

using namespace servetest;

constexpr char kQwkTitle[] = "Select Combined (QWK) Areas";
constexpr char kAreaTwoFlipped[] = "\"mailCheck\":[1,3,5,36]"; // forced 1, 5, 36 on; 2 off
constexpr char kAreaTwoBack[] = "\"mailCheck\":[1,2,3,5,36]";

// The mail-check picker, Down twice and Space: area 2, in cell 1, flips out.
void FlipAreaTwo(TelnetCaller &caller) {
  caller.Type("M");
  ASSERT_TRUE(caller.SeeRow(25, kHelpLine));
  caller.Type(std::string(kDown) + kDown + " ");
  ASSERT_TRUE(caller.See([](const term::Screen &screen) { return screen.Cell(5, 6) == " "; }));
}

class KilledNode : public ServedBoard {
protected:
  KilledNode() {
    pty::Captured add = Board({"user", "add", "Rita", "--password-stdin"}, std::string(kPassword) + "\n");
    if (add.status.code != 0) throw std::runtime_error("board user add failed: " + add.err);
  }
};

TEST_F(KilledNode, LeavesTheDatabaseIntactAndItsNodeToTheNextCaller) {
  StartServer();
  TelnetCaller killed(port);
  ASSERT_TRUE(killed.LogIn());
  FlipAreaTwo(killed);
  ASSERT_EQ(NodeProcesses().size(), 1u);
  const pid_t node = NodeProcesses()[0];

  TelnetCaller living(port);
  ASSERT_TRUE(living.LogIn("Rita"));
  ASSERT_TRUE(living.SeeText(", node 2"));
  living.Type("Q");
  ASSERT_TRUE(living.SeeRow(2, kQwkTitle));
  ASSERT_EQ(Activities(),
            (std::vector<std::string>{"User Selecting New Mail Areas", "User Selecting QWK Areas", "idle", "idle"}));

  ASSERT_EQ(kill(node, SIGKILL), 0);
  EXPECT_TRUE(killed.SeeClosed());
  ASSERT_TRUE(WaitForLog("serve: node process " + std::to_string(node) + " ended by signal 9"));

  EXPECT_EQ(reliability::IntegrityCheck(board / "board.db"), "ok");
  EXPECT_NE(UserJson().find(kAreaTwoFlipped), std::string::npos) << UserJson();
  // The dead node's text outlives it, until the sysop cleans up; the living node keeps its own.
  EXPECT_EQ(Activities()[0], "User Selecting New Mail Areas");
  pty::Captured clean = Board({"nodes", "--clean"});
  EXPECT_EQ(clean.status.code, 0) << clean.err;
  // The living node's line goes on with who is on it.
  const std::string livingLine = "node 2: User Selecting QWK Areas | Rita, telnet 127.0.0.1:";
  EXPECT_TRUE(clean.out.starts_with("node 1: stale activity text cleared\nnode 1: idle\n" + livingLine)) << clean.out;
  EXPECT_TRUE(clean.out.ends_with("\nnode 3: idle\nnode 4: idle\n")) << clean.out;
  const std::string again = Board({"nodes", "--clean"}).out;
  EXPECT_TRUE(again.starts_with("node 1: idle\n" + livingLine)) << "nothing left to clean: " << again;

  // The node is free for the next caller, whose flips are stored as ever.
  TelnetCaller next(port);
  ASSERT_TRUE(next.LogIn());
  ASSERT_TRUE(next.SeeText(", node 1"));
  FlipAreaTwo(next);
  next.Type(kEsc);
  ASSERT_TRUE(next.Expect(kMenuPrompt));
  EXPECT_NE(UserJson().find(kAreaTwoBack), std::string::npos) << UserJson();
  next.Type("Gy");
  EXPECT_TRUE(next.SeeClosed());

  living.Type(kEsc);
  ASSERT_TRUE(living.Expect(kMenuPrompt));
  living.Type("Gy");
  EXPECT_TRUE(living.SeeClosed());
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));
  EXPECT_EQ(reliability::IntegrityCheck(board / "board.db"), "ok");
}

// Killed before anyone cleans up: the next caller on that node finds it idle.
TEST_F(KilledNode, ItsTextGoesWhenTheNodeIsTakenAgain) {
  StartServer();
  {
    TelnetCaller killed(port);
    ASSERT_TRUE(killed.LogIn());
    FlipAreaTwo(killed);
    ASSERT_EQ(NodeProcesses().size(), 1u);
    ASSERT_EQ(kill(NodeProcesses()[0], SIGKILL), 0);
    EXPECT_TRUE(killed.SeeClosed());
  }
  ASSERT_TRUE(WaitUntil([&] { return NodeProcesses().empty(); }));
  ASSERT_EQ(Activities()[0], "User Selecting New Mail Areas");

  TelnetCaller next(port);
  ASSERT_TRUE(next.LogIn());
  ASSERT_TRUE(next.SeeText(", node 1"));
  ASSERT_TRUE(WaitUntil([&] { return Activities()[0] == "At the menu"; }));
  next.Type("Gy");
  EXPECT_TRUE(next.SeeClosed());
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));
  EXPECT_EQ(reliability::IntegrityCheck(board / "board.db"), "ok");
  EXPECT_NE(UserJson().find(kAreaTwoFlipped), std::string::npos) << UserJson();
}

} // namespace
