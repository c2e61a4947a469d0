// What the caller sees of the sets while another writer (the sysop here) changes them: the
// picker's next page, the menu's counts, and the change line that credits a run with its
// own flips only.
#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

using ServeFreshSets = ServedBoard;

TEST_F(ServeFreshSets, TheChangeLineNamesOnlyTheRunsOwnFlips) {
  // The forced areas (1, 5, 36) in already, so the picker's opening draw changes nothing.
  ASSERT_EQ(Board({"user", "set", "Demo", "--mail-check", "1-3,5,36"}).status.code, 0);
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  ASSERT_TRUE(caller.Expect(kHelpLine));
  ASSERT_EQ(Board({"user", "set", "Demo", "--mail-check", "1-3,5,7,36"}).status.code, 0);
  std::string keys;
  for (int i = 0; i < 6; ++i) keys += kDown;
  caller.Type(keys + " " + kEsc); // area 6 in
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_NE(caller.FindRow("New mail check: area 6 added"), 0) << caller.screen.Row(caller.FindRow("New mail check: a"));
  EXPECT_NE(UserJson().find("\"mailCheck\":[1,2,3,5,6,7,36]"), std::string::npos) << UserJson();
}

TEST_F(ServeFreshSets, ThePickersNextPageShowsTheStoredMarks) {
  StartServer();
  TelnetCaller caller(port); // 25 rows: 20 areas a column, page 2 from area 41
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  ASSERT_TRUE(caller.Expect(kHelpLine));
  ASSERT_EQ(Board({"user", "set", "Demo", "--mail-check", "1-3,5,36,45"}).status.code, 0);
  caller.Type("\r");
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Text(4, 1, 4) == "  41"; }));
  EXPECT_TRUE(caller.See([](const term::Screen &s) { return s.Cell(8, 6) == "√"; })) << caller.screen.Row(8);
  caller.Type(kEsc);
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_NE(UserJson().find("\"mailCheck\":[1,2,3,5,36,45]"), std::string::npos) << UserJson();
}

TEST_F(ServeFreshSets, TheMenuDrawsItsCountsAgainWhenTheRowChangesWhileItWaits) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  ASSERT_NE(caller.FindRow("New mail check: 2 areas, offline mail: 12 areas"), 0);
  ASSERT_EQ(Board({"user", "set", "Demo", "--mail-check", "1-10"}).status.code, 0);
  EXPECT_TRUE(caller.SeeText("New mail check: 10 areas, offline mail: 12 areas"));
  // And at a new window size, the menu is drawn again to fit it, its title in sight.
  caller.client.Mark();
  caller.client.Resize(80, 12);
  ASSERT_TRUE(caller.See([&](const term::Screen &) { return caller.client.SinceMark().find(kMenuPrompt) != std::string::npos; }));
  term::Screen small(12, 80);
  small.Feed(caller.client.SinceMark());
  EXPECT_NE(small.Row(1).find("node 1"), std::string::npos) << small.Row(1);
  bool prompt = false;
  for (int row = 2; row <= 12; ++row) prompt = prompt || small.Row(row).find(kMenuPrompt) != std::string::npos;
  EXPECT_TRUE(prompt);
}

} // namespace
} // namespace servetest
