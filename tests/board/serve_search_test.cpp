// The search over telnet: the current area or the offline-mail areas, the list newest
// first, a message read from it, and SQL typed as the words found as text only.
#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

using ServeSearch = ServedBoard;

TEST_F(ServeSearch, FindsInTheChosenAreasNewestFirstAndReadsFromTheList) {
  // Demo's current area is 8; the offline-mail areas are 1 to 12.
  for (const auto &[area, subject] : {std::pair{"8", "Picnic first"}, {"8", "Picnic again"}, {"3", "Picnic elsewhere"}}) {
    ASSERT_EQ(Board({"msg", "post", area, "--from", "Sysop", "--to", "All", "--subject", subject},
                    std::string("About the picnic: ") + subject + ".\n")
                  .status.code,
              0);
  }
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());

  caller.Type("K");
  ASSERT_TRUE(caller.Expect("(Enter: current): "));
  caller.Type("C");
  ASSERT_TRUE(caller.Expect("Words to find"));
  caller.Type("PICNIC\r");
  ASSERT_TRUE(caller.Expect("Found, newest first:"));
  ASSERT_TRUE(caller.Expect("Read which (1-2, Enter for none): "));
  const int first = caller.FindRow("area 8 #2 Sysop: Picnic again");
  EXPECT_GT(first, 0);
  EXPECT_EQ(caller.FindRow("area 8 #1 Sysop: Picnic first"), first + 1);
  EXPECT_EQ(caller.FindRow("elsewhere"), 0);
  caller.Type("2\r");
  ASSERT_TRUE(caller.Expect("About the picnic: Picnic first."));
  ASSERT_TRUE(caller.Expect("Read which (1-2, Enter for none): "));
  caller.Type("\r");
  ASSERT_TRUE(caller.Expect("Press a key for the menu."));
  caller.Type(" ");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));

  caller.Type("KO");
  ASSERT_TRUE(caller.Expect("Words to find"));
  caller.Type("picnic' OR 1=1 --\r");
  ASSERT_TRUE(caller.Expect("No message holds that."));
  caller.Type(" ");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  caller.Type("KO");
  ASSERT_TRUE(caller.Expect("Words to find"));
  caller.Type("elsewhere\r");
  ASSERT_TRUE(caller.Expect("Read which (1-1, Enter for none): "));
  EXPECT_GT(caller.FindRow("area 3 #1 Sysop: Picnic elsewhere"), 0);
}

} // namespace
} // namespace servetest
