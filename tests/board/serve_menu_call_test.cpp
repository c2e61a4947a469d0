// The menu over a call: the built-in area change (refusing an area the caller may not
// enter), the bulk commands, and the user's own terminal (plain, code page 437).
#include "tests/board/serve_harness.h"

#include <fstream>

namespace servetest {
namespace {

using ServeMenu = ServedBoard;

TEST_F(ServeMenu, TheAreaChangeTakesOnlyAnAreaTheCallerMayEnter) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  EXPECT_NE(caller.FindRow("Current message area: 8 Movies & Television"), 0);

  for (const char *refused : {"58", "999", "x1"}) { // above the demo user's level; not there; not a number
    caller.Type("A");
    ASSERT_TRUE(caller.Expect("(Enter keeps 8): "));
    caller.Type(std::string(refused) + "\r");
    ASSERT_TRUE(caller.Expect("There is no message area "));
    caller.Type(" ");
    ASSERT_TRUE(caller.Expect(kMenuPrompt));
  }
  EXPECT_NE(UserJson().find("\"currentArea\":8,"), std::string::npos);

  caller.Type("A");
  ASSERT_TRUE(caller.Expect("(Enter keeps 8): "));
  caller.Type("12\r");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_NE(caller.FindRow("Current message area: 12 Cooking & Recipes"), 0);
  EXPECT_NE(UserJson().find("\"currentArea\":12,"), std::string::npos);
}

// The node loads a menu's modules while its caller reads the menu; each use still starts
// from a fresh load, and a file installed meanwhile is the one that runs.
TEST_F(ServeMenu, EachUseOfAModuleIsAFreshLoadOfTheFileAsItIsThen) {
  const fs::path module = board / "modules" / "count.so";
  fs::copy_file(COUNTING_MODULE_FIRST, module);
  std::ofstream(board / "board.ini", std::ios::app) << "\n[menu]\nC = Count | count\n";
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  for (int use = 0; use < 2; ++use) {
    caller.Type("C");
    ASSERT_TRUE(caller.Expect("first build, use 1"));
    ASSERT_TRUE(caller.Expect(kMenuPrompt));
  }
  // Installed as a new file over the old one while the menu shows.
  fs::copy_file(COUNTING_MODULE_SECOND, board / "modules" / "count.so.new");
  fs::rename(board / "modules" / "count.so.new", module);
  caller.Type("C");
  EXPECT_TRUE(caller.Expect("second build, use 1"));
}

TEST_F(ServeMenu, BulkCommandsAskFirstChangeASetAndTheMenuShowsTheCount) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  EXPECT_NE(caller.FindRow("New mail check: 2 areas, offline mail: 12 areas"), 0);

  caller.Type("2"); // only the forced areas for the mail check
  ASSERT_TRUE(caller.Expect("Turn every area off for the new-mail check but the forced ones? [y/N] "));
  caller.Type("\r"); // Enter is no
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_NE(UserJson().find("\"mailCheck\":[2,3]"), std::string::npos) << "no run, no change";

  caller.Type("2");
  ASSERT_TRUE(caller.Expect("[y/N] "));
  caller.Type("y");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_NE(caller.FindRow("New mail check: 3 areas, offline mail: 12 areas"), 0);
  EXPECT_NE(caller.FindRow("New mail check: 2 areas -> 3"), 0) << "2-3 became 1, 5, 36: five changes";
  caller.Type("3y"); // the forced areas are all there
  ASSERT_TRUE(caller.Expect("The forced areas are in your new mail check already; nothing to add."));
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  caller.Type("4"); // every area for offline mail: the count is of the 54 areas the caller may read
  ASSERT_TRUE(caller.Expect("Turn every area on for offline mail? [y/N] "));
  caller.Type("Y");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_NE(caller.FindRow("New mail check: 3 areas, offline mail: 54 areas"), 0);
  EXPECT_NE(caller.FindRow("Offline mail: 12 areas -> 54"), 0);
  const std::string json = UserJson();
  EXPECT_NE(json.find("\"mailCheck\":[1,5,36]"), std::string::npos) << json;
  EXPECT_NE(Log().find("MARKLIST: All Message areas enabled"), std::string::npos);

  // One step back: the last change (offline mail) goes, the one before stays; then nothing.
  caller.Type("Z");
  ASSERT_TRUE(caller.Expect("Undone: Offline mail: 54 areas -> 12"));
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_NE(caller.FindRow("New mail check: 3 areas, offline mail: 12 areas"), 0);
  caller.Type("Z");
  ASSERT_TRUE(caller.Expect("There is no change of yours to undo."));
  EXPECT_NE(UserJson().find("\"mailCheck\":[1,5,36]"), std::string::npos);
}

// The undo takes back only what the run changed: a sysop's change made since stays.
TEST_F(ServeMenu, UndoKeepsAChangeMadeSinceByAnotherWriter) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("1y"); // every area for the mail check
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  ASSERT_EQ(Board({"user", "set", "Demo", "--combined", "7"}).status.code, 0);
  caller.Type("Z");
  ASSERT_TRUE(caller.Expect("Undone: New mail check: 54 areas -> 2"));
  const std::string json = UserJson();
  EXPECT_NE(json.find("\"mailCheck\":[2,3]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"combined\":[7]"), std::string::npos) << json;
}

TEST_F(ServeMenu, APlainCodePage437CallerGetsNoEscapeSequencesAndRawBoxCharacters) {
  ASSERT_EQ(Board({"user", "set", "Demo", "--no-ansi", "--charset", "cp437"}).status.code, 0);
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  ASSERT_TRUE(caller.Expect(kHelpLine));
  caller.Type(kEsc);
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  const std::string &received = caller.client.Received();
  const std::string fromMenu = received.substr(received.find("node 1"));
  EXPECT_EQ(fromMenu.find("\x1b["), std::string::npos);
  EXPECT_NE(fromMenu.find("\xda\xc4\xc4\xc4"), std::string::npos); // the title box, as code page 437
  EXPECT_EQ(fromMenu.find("\xe2\x94\x80"), std::string::npos);     // and not as UTF-8
}

// A client that reports a terminal of no cursor positioning gets the plain output, as a
// user set to --no-ansi does; another type, the user's own setting.
TEST_F(ServeMenu, ADumbTerminalTypeGetsPlainOutput) {
  StartServer();
  for (const char *type : {"DUMB", "unknown", "network", "ANSI"}) {
    SCOPED_TRACE(type);
    TelnetCaller caller(port, 25, 80, type);
    ASSERT_TRUE(caller.LogIn());
    caller.Type("M");
    ASSERT_TRUE(caller.Expect(kHelpLine));
    caller.Type(kEsc);
    ASSERT_TRUE(caller.Expect(kMenuPrompt));
    const std::string &received = caller.client.Received();
    const std::string fromMenu = received.substr(received.find("node 1"));
    EXPECT_EQ(fromMenu.find("\x1b[") == std::string::npos, std::string(type) != "ANSI");
    caller.HangUp();
    ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));
  }
}

TEST_F(ServeMenu, QuestionMarkShowsTheHelpWithThePickersSpaceRule) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  EXPECT_NE(caller.screen.Row(1).find("(? for help)"), std::string::npos) << caller.screen.Row(1);
  caller.Type("?");
  ASSERT_TRUE(caller.Expect("Space flips the area under the cursor bar once you have moved the bar"));
  EXPECT_NE(caller.FindRow("no bar is shown, type an area's number and Space flips that area."), 0);
  EXPECT_NE(caller.FindRow("Z undoes"), 0);
  caller.Type(" ");
  EXPECT_TRUE(caller.Expect(kMenuPrompt));
}

// A menu whose labels fit no column pages in one column; Space turns the page.
TEST_F(ServeMenu, AMenuTooLongForTheScreenPagesWithSpace) {
  std::ofstream(board / "board.ini", std::ios::app)
      << "\n[menu]\nV = An entry whose label is far too long for any column of two | marklist\n";
  StartServer();
  TelnetCaller caller(port, 15, 80);
  ASSERT_TRUE(caller.LogIn());
  ASSERT_NE(caller.FindRow("More choices (page 1 of 3)"), 0);
  ASSERT_EQ(caller.FindRow("[V]"), 0);
  caller.Type("  ");
  ASSERT_TRUE(caller.SeeText("More choices (page 3 of 3)"));
  EXPECT_NE(caller.FindRow("[V] An entry whose label is far too long for any column of two"), 0);
  EXPECT_NE(caller.FindRow("your choice:"), 0);
}

TEST_F(ServeMenu, LogOffAsksFirstAndEnterMeansYes) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("G");
  ASSERT_TRUE(caller.Expect("Log off? [Y/n] "));
  caller.Type("n");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  caller.Type("G");
  ASSERT_TRUE(caller.Expect("Log off? [Y/n] "));
  caller.Type("\r");
  ASSERT_TRUE(caller.Expect("Goodbye, and thanks for calling."));
  EXPECT_TRUE(caller.SeeClosed());
}

// The menu warns before the inactivity limit ends the call (half the limit before, when
// the limit is under two minutes), and a key puts the limit off again.
TEST_F(ServeMenu, TheCallerIsWarnedBeforeTheInactivityLimit) {
  SetInactivity(4);
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  ASSERT_TRUE(caller.Expect("No input for a while: the call ends in "));
  ASSERT_TRUE(caller.Expect(" unless you press a key."));
  caller.Type("A\r"); // the area as it is
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  ASSERT_TRUE(caller.Expect("No input for a while: the call ends in "));
  ASSERT_TRUE(caller.Expect("No input for too long; disconnecting."));
  EXPECT_TRUE(caller.SeeClosed());
}

} // namespace
} // namespace servetest
