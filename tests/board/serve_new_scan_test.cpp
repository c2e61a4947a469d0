// The new-scan list over telnet: the offline-mail areas with new messages, how many and
// how many to the caller, then the reader through them, where F skips the rest of an area
// (its pointer set to the area's end) and S stops.
#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

class NewScan : public ServedBoard {
protected:
  void Post(const std::string &area, const std::string &to, const std::string &subject) {
    pty::Captured posted =
        Board({"msg", "post", area, "--from", "Sysop", "--to", to, "--subject", subject}, subject + " body.\n");
    ASSERT_EQ(posted.status.code, 0) << posted.err;
  }
  // The list's row of `area`, as "New" and "To you" show it.
  static std::string ListRow(TelnetCaller &caller, int area) {
    for (int row = 1; row <= caller.screen.Rows(); ++row) {
      const std::string text = caller.screen.Row(row);
      if (text.rfind(std::string(6 - std::to_string(area).size(), ' ') + std::to_string(area) + " ", 0) == 0)
        return text.substr(0, 20);
    }
    return {};
  }
};

TEST_F(NewScan, TheListCountsNewAndToYouAndForwardSkipsTheRestOfAnArea) {
  // Demo's offline-mail areas are 1 to 12; area 40 is outside them.
  Post("1", "Demo", "One for you");
  Post("1", "All", "One for all");
  Post("1", "demo", "Another for you");
  Post("4", "All", "In four");
  Post("7", "Somebody", "In seven");
  Post("7", "All", "Seven again");
  Post("40", "Demo", "Outside the set");
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());

  caller.Type("W");
  ASSERT_TRUE(caller.Expect("Read them now?"));
  EXPECT_EQ(ListRow(caller, 1), "     1     3       2");
  EXPECT_EQ(ListRow(caller, 4), "     4     1       0");
  EXPECT_EQ(ListRow(caller, 7), "     7     2       0");
  EXPECT_EQ(ListRow(caller, 40), "");
  caller.Type("\r");
  ASSERT_TRUE(caller.Expect("Message 1 of 3"));
  ASSERT_TRUE(caller.Expect("]top: "));
  caller.Type("F"); // the other two of area 1 count as read
  ASSERT_TRUE(caller.Expect("Message 1 of 1"));
  ASSERT_TRUE(caller.Expect("In four"));
  ASSERT_TRUE(caller.Expect("]top: "));
  caller.Type("S");
  ASSERT_TRUE(caller.Expect("Press a key for the menu."));
  caller.Type(" ");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));

  caller.Type("W");
  ASSERT_TRUE(caller.Expect("Read them now?"));
  EXPECT_EQ(ListRow(caller, 1), "");
  EXPECT_EQ(ListRow(caller, 4), "");
  EXPECT_EQ(ListRow(caller, 7), "     7     2       0");
  caller.Type("n");
  ASSERT_TRUE(caller.Expect("Press a key for the menu."));
  caller.Type(" ");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
}

} // namespace
} // namespace servetest
