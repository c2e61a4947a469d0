// TAGALONG offered where it belongs: on leaving the reader of an area outside the caller's
// mail-check set, after an area change when the sysop asks for it, and T on an area that
// is in the set already.
#include <fstream>

#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

constexpr char kOffer[] = "Would you like to include this area in your Personal Mail scan?";

using ServeOffer = ServedBoard;

// Demo reads area 8, which is not in their mail check (2, 3).
TEST_F(ServeOffer, LeavingTheReaderOfAnAreaOutsideTheMailCheckOffersItOnce) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("R");
  ASSERT_TRUE(caller.Expect("]top: "));
  caller.Type("s");
  ASSERT_TRUE(caller.Expect(kOffer));
  caller.Type("y");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_NE(caller.FindRow("New mail check: area 8 added"), 0);
  EXPECT_NE(UserJson().find("\"mailCheck\":[2,3,8]"), std::string::npos) << UserJson();

  // In the set now: the reader ends as ever, and T says so in one line.
  caller.client.Mark();
  caller.Type("R");
  ASSERT_TRUE(caller.Expect("]top: "));
  caller.Type("s");
  ASSERT_TRUE(caller.Expect("Press a key for the menu."));
  caller.Type(" ");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  caller.Type("T");
  ASSERT_TRUE(caller.Expect("Area 8 is in your new mail check already."));
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_EQ(caller.client.SinceMark().find(kOffer), std::string::npos);
}

TEST_F(ServeOffer, AnAreaChangeOffersTheNewAreaOnlyWhenTheSysopAsks) {
  std::ofstream(board / "board.ini", std::ios::app) << "\n[messages]\noffer on area change = yes\n";
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("A12\r");
  ASSERT_TRUE(caller.Expect(kOffer));
  caller.Type("n");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_NE(caller.FindRow("Current message area: 12 Cooking & Recipes"), 0);
  // An area in the set is not offered.
  caller.client.Mark();
  caller.Type("A2\r");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_EQ(caller.client.SinceMark().find(kOffer), std::string::npos);
  EXPECT_NE(UserJson().find("\"mailCheck\":[2,3]"), std::string::npos) << UserJson();
}

TEST_F(ServeOffer, ANewBoardOffersOnLeavingTheReaderButNotOnAnAreaChange) {
  std::ifstream ini(board / "board.ini");
  const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\noffer area = tagalong\n"), std::string::npos);
  EXPECT_NE(text.find("\noffer on area change = no\n"), std::string::npos);
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.client.Mark();
  caller.Type("A12\r");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_EQ(caller.client.SinceMark().find(kOffer), std::string::npos);
}

} // namespace
} // namespace servetest
