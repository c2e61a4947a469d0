// What a caller's flips do to the row in board.db when something else changes it too: a
// sysop's command, a bulk command, the same user on another node, a node killed mid-run.
// Only the bits a run changed are stored, into the row as it is then.
#include <signal.h>

#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

using ServeMerge = ServedBoard;

constexpr char kSpace[] = " ";

// Into the mail-check picker, the bar down to the cell of `area` (the demo user's areas
// from 1 on fill the first page in order), and a flip of it.
void FlipInMailCheckPicker(TelnetCaller &caller, int area, bool enter = true) {
  if (enter) {
    caller.Type("M");
    ASSERT_TRUE(caller.Expect(kHelpLine));
  }
  std::string keys;
  for (int i = 0; i < area; ++i) keys += kDown;
  caller.Type(keys + kSpace);
}

TEST_F(ServeMerge, ASysopChangeMadeWhileTheCallerSitsAtTheMenuOrInThePickerSurvivesTheirFlip) {
  StartServer();
  for (bool insidePicker : {false, true}) {
    SCOPED_TRACE(insidePicker ? "inside the picker" : "at the menu");
    ASSERT_EQ(Board({"user", "set", "Demo", "--mail-check", "2-3"}).status.code, 0);
    TelnetCaller caller(port);
    ASSERT_TRUE(caller.LogIn());
    if (insidePicker) {
      caller.Type("M");
      ASSERT_TRUE(caller.Expect(kHelpLine));
      // The picker's opening draw stored the forced areas (1, 5, 36) it switched on.
      ASSERT_TRUE(WaitUntil([&] { return MailCheck(UserJson()) == "[1,2,3,5,36]"; })) << UserJson();
    }
    ASSERT_EQ(Board({"user", "set", "Demo", "--mail-check", "10-12"}).status.code, 0);
    FlipInMailCheckPicker(caller, 4, !insidePicker);
    caller.Type(kEsc);
    ASSERT_TRUE(caller.Expect(kMenuPrompt));
    // At the menu the run started from the sysop's set (and switched the forced areas on);
    // inside the picker only area 4 changed after the sysop's command.
    EXPECT_EQ(MailCheck(UserJson()), insidePicker ? "[4,10,11,12]" : "[1,4,5,10,11,12,36]");
    caller.Type("Gy");
    ASSERT_TRUE(caller.SeeClosed());
    ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));
  }
}

TEST_F(ServeMerge, ABulkCommandAfterASysopChangeStoresItsSet) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  ASSERT_EQ(Board({"user", "set", "Demo", "--mail-check", "1-60"}).status.code, 0);
  caller.Type("2y"); // only the forced areas for the mail check, and yes to its question
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_EQ(MailCheck(UserJson()), "[1,5,36]");
}

TEST_F(ServeMerge, TwoNodesOfOneUserKeepEachOthersFlips) {
  SetServe("one node per user", "no");
  StartServer();
  TelnetCaller first(port), second(port);
  ASSERT_TRUE(first.LogIn());
  ASSERT_TRUE(second.LogIn());
  first.Type("M");
  ASSERT_TRUE(first.Expect(kHelpLine));
  second.Type("M");
  ASSERT_TRUE(second.Expect(kHelpLine));
  FlipInMailCheckPicker(first, 6, false);
  FlipInMailCheckPicker(second, 7, false);
  first.Type(kEsc);
  second.Type(kEsc);
  ASSERT_TRUE(first.Expect(kMenuPrompt));
  ASSERT_TRUE(second.Expect(kMenuPrompt));
  EXPECT_EQ(MailCheck(UserJson()), "[1,2,3,5,6,7,36]");
}

TEST_F(ServeMerge, ASecondLoginOfAUserIsRefusedNamingTheNodeUnlessTheBoardAllowsIt) {
  StartServer();
  TelnetCaller first(port);
  ASSERT_TRUE(first.LogIn());
  TelnetCaller second(port);
  ASSERT_TRUE(second.Expect("Name: "));
  second.Type("demo\r");
  ASSERT_TRUE(second.Expect("Password: "));
  second.Type(std::string(kPassword) + "\r");
  ASSERT_TRUE(second.Expect("You are already logged in on node 1. Goodbye."));
  EXPECT_EQ(second.client.Received().find(", node 1\r\n"), std::string::npos) << "no banner of a node it does not get";
  ASSERT_TRUE(second.SeeClosed());
  EXPECT_TRUE(WaitForLog("login refused: \"Demo\" is already on node 1"));
  // Once the first call ends, the user may call again.
  first.Type("Gy");
  ASSERT_TRUE(first.SeeClosed());
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));
  TelnetCaller third(port);
  EXPECT_TRUE(third.LogIn());
}

TEST_F(ServeMerge, AFlipWhoseMarkTheCallerSawSurvivesANodeKilledAtOnce) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  ASSERT_TRUE(caller.Expect(kHelpLine));
  // The bar down to area 4, then a digit, whose field on the help line shows once every
  // key before it is done.
  caller.Type(std::string(kDown) + kDown + kDown + kDown + "9");
  ASSERT_TRUE(caller.See([&](const term::Screen &screen) {
    const int help = caller.FindRow(kHelpLine);
    return help > 0 && screen.Row(help).find("AreaNum") == std::string::npos;
  }));
  caller.client.Mark();
  caller.Type(kSpace);
  ASSERT_TRUE(caller.client.WaitForText("\xe2\x88\x9a")); // a check mark drawn after the flip
  const std::vector<pid_t> nodes = NodeProcesses();
  ASSERT_EQ(nodes.size(), 1u);
  ASSERT_EQ(kill(nodes[0], SIGKILL), 0);
  ASSERT_TRUE(caller.SeeClosed());
  EXPECT_EQ(MailCheck(UserJson()), "[1,2,3,4,5,36]");
}

} // namespace
} // namespace servetest
