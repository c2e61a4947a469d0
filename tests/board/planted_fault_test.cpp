// A `board` whose telnet option parser has a fault planted in it (this test's build only):
// a crafted connection takes its link process over, and the process can open neither
// board.db nor the log and is killed by its filter when it tries to run a program, while
// its node and the board go on.
#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

using PlantedFault = ServedBoard;

std::string Planted(const std::string &script) { return "\xff\xfa\x8a" + script + "\xff\xf0"; }

TEST_F(PlantedFault, ATakenOverLinkProcessOpensNoFileOfTheBoardAndDiesOnACallOutsideItsFilter) {
  StartServer();
  TelnetCaller attacker(port);
  ASSERT_TRUE(attacker.client.WaitForText("Name: "));
  const fs::path data = board / "board.db", log = board / "logs" / "board.log";
  ASSERT_TRUE(fs::exists(data) && fs::exists(log));
  attacker.client.SendRaw(Planted("open " + data.string() + "\nopen " + log.string()));
  ASSERT_TRUE(attacker.client.WaitForText("planted: open " + log.string())) << attacker.client.Received();
  for (const fs::path &file : {data, log})
    EXPECT_NE(attacker.client.Received().find("planted: open " + file.string() + " refused, errno 13"), std::string::npos)
        << attacker.client.Received();

  attacker.client.SendRaw(Planted("exec /bin/sh"));
  EXPECT_TRUE(attacker.SeeClosed());
  EXPECT_EQ(attacker.client.Received().find("planted: exec"), std::string::npos); // it never came back
  EXPECT_TRUE(WaitForLog("the link process was killed by SIGSYS (a system call outside its filter)")) << Log();
  EXPECT_TRUE(WaitForLog("hang-up during the login"));

  // The node ended in order, and the board takes the next caller.
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("Gy");
  EXPECT_TRUE(caller.SeeClosed());
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
}

} // namespace
} // namespace servetest
