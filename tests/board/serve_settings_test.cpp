// "Your settings" over telnet: each change stored at once and in force for the next
// screen, the password only with the old one, pages off refusing a page, screen lines
// fixed or from the terminal, hot keys off, and a log that names what changed but never a
// password.
#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

using CallerSettings = ServedBoard;

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST_F(CallerSettings, EachChangeIsStoredAtOnceAndTheNextScreenFollowsIt) {
  ASSERT_EQ(Board({"msg", "post", "8", "--from", "Sysop", "--to", "All", "--subject", "Summer \xc3\xa9t\xc3\xa9"},
                  "Warm.\n")
                .status.code,
            0);
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("Y");
  ASSERT_TRUE(caller.Expect("Your choice: "));

  // Both test lines, then code page 437: the board's next screens send its bytes.
  caller.Type("3");
  ASSERT_TRUE(caller.Expect("U or C: "));
  caller.Type("C");
  ASSERT_TRUE(caller.Expect("Charset: "));
  EXPECT_TRUE(Has(UserJson(), R"("charset":"cp437")")) << UserJson();
  ASSERT_TRUE(caller.Expect("CP437"));

  caller.Type("4");
  ASSERT_TRUE(caller.Expect("(Enter keeps 24): "));
  caller.Type("9\r"); // below the fewest
  ASSERT_TRUE(caller.Expect("Screen lines are a number from 10 to 255."));
  caller.Type(" ");
  caller.Type("4");
  ASSERT_TRUE(caller.Expect("(Enter keeps 24): "));
  caller.Type("40\r");
  ASSERT_TRUE(caller.Expect("Screen lines: "));
  EXPECT_TRUE(Has(UserJson(), R"("lines":40)"));

  caller.Type("5");
  ASSERT_TRUE(caller.Expect("Backspace: "));
  ASSERT_TRUE(caller.Expect("DEL"));
  EXPECT_TRUE(Has(UserJson(), R"("backspace":"del")"));

  caller.Type("2");
  ASSERT_TRUE(caller.Expect("Terminal: "));
  ASSERT_TRUE(caller.Expect("plain"));
  EXPECT_TRUE(Has(UserJson(), R"("ansi":false)"));

  caller.Type("q");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  // The next screen is in code page 437: the reader sends "été" as its bytes.
  caller.Type("R");
  ASSERT_TRUE(caller.Expect("]top: "));
  EXPECT_TRUE(Has(caller.client.Received(), "Summer \x82t\x82"));
  EXPECT_FALSE(Has(caller.client.Received(), "Summer \xc3\xa9t\xc3\xa9"));
  caller.Type("S");
  const std::string log = Log();
  for (const char *line : {"settings: \"Demo\" charset CP437", "settings: \"Demo\" screen lines 40",
                           "settings: \"Demo\" backspace DEL", "settings: \"Demo\" terminal plain"})
    EXPECT_TRUE(Has(log, line)) << line;
}

TEST_F(CallerSettings, ThePasswordChangesOnlyWithTheOldOneAndByTheSignUpRules) {
  StartServer();
  {
    TelnetCaller caller(port);
    ASSERT_TRUE(caller.LogIn());
    caller.Type("Y1");
    ASSERT_TRUE(caller.Expect("Your password now: "));
    caller.Type("wrong-one\r");
    ASSERT_TRUE(caller.Expect("That is not your password."));
    caller.Type(" 1");
    ASSERT_TRUE(caller.Expect("Your password now: "));
    caller.Type(std::string(kPassword) + "\r");
    ASSERT_TRUE(caller.Expect("Password: "));
    caller.Type("short\r");
    ASSERT_TRUE(caller.Expect("A password has at least 6 characters."));
    caller.Type("better-secret\r");
    ASSERT_TRUE(caller.Expect("The same password again: "));
    caller.Type("better-secret\r");
    ASSERT_TRUE(caller.Expect("Your password is changed."));
    caller.Type(" q");
    ASSERT_TRUE(caller.Expect(kMenuPrompt));
    caller.Type("Gy");
    ASSERT_TRUE(caller.SeeClosed());
  }
  TelnetCaller again(port);
  EXPECT_TRUE(again.LogIn("Demo", "better-secret"));
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "settings: \"Demo\" password not changed: the old one was wrong"));
  EXPECT_TRUE(Has(log, "settings: \"Demo\" changed their password"));
  for (const char *typed : {"wrong-one", "better-secret", "short"}) EXPECT_FALSE(Has(log, typed)) << typed;
}

TEST_F(CallerSettings, ACallerWithPagesOffIsNotPaged) {
  ASSERT_EQ(Board({"user", "add", "Second", "--password-stdin"}, std::string(kPassword) + "\n").status.code, 0);
  StartServer();
  TelnetCaller demo(port);
  ASSERT_TRUE(demo.LogIn());
  demo.Type("Y6");
  ASSERT_TRUE(demo.Expect("Pages from other callers: "));
  ASSERT_TRUE(demo.Expect("off"));
  TelnetCaller second(port);
  ASSERT_TRUE(second.LogIn("Second"));
  second.Type("X");
  ASSERT_TRUE(second.Expect("(or a user's name): "));
  second.Type("Demo\r");
  EXPECT_TRUE(second.Expect("Demo does not take pages."));
  EXPECT_TRUE(Has(Log(), "settings: \"Demo\" pages off"));
}

// The body lines of message "line 1."..."line 60." shown before the reader's first "-- More --".
int LinesBeforeMore(TelnetCaller &caller) {
  caller.Type("R");
  if (!caller.Expect("-- More --")) return -1;
  int shown = 0;
  while (shown < 60 && caller.FindRow("line " + std::to_string(shown + 1) + ".") > 0) ++shown;
  caller.Type("S");
  caller.Expect("]top: ");
  caller.Type("S");
  caller.Expect("Press a key for the menu.");
  caller.Type(" ");
  caller.Expect(kMenuPrompt);
  return shown;
}

TEST_F(CallerSettings, ScreenLinesAreANumberOrTheTerminalsWindowFromTheNextScreenOn) {
  std::string body;
  for (int line = 1; line <= 60; ++line) body += "line " + std::to_string(line) + ".\n";
  // Area 1 in Demo's mail-check set: no offer comes between the reader and the menu.
  for (int message = 0; message < 3; ++message) // one for each read: the reader goes on from the last read
    ASSERT_EQ(Board({"msg", "post", "1", "--from", "Sysop", "--to", "All", "--subject", "Long"}, body).status.code, 0);
  ASSERT_EQ(Board({"user", "set", "Demo", "--area", "1", "--mail-check", "1-5"}).status.code, 0);
  StartServer();
  TelnetCaller caller(port); // a window of 25 rows, told by NAWS
  ASSERT_TRUE(caller.LogIn());
  const int fromTerminal = LinesBeforeMore(caller);
  EXPECT_GT(fromTerminal, 12);

  caller.Type("Y4");
  ASSERT_TRUE(caller.Expect("or T for from my terminal (Enter keeps 24): "));
  caller.Type("12\r");
  ASSERT_TRUE(caller.Expect("Screen lines: "));
  ASSERT_TRUE(caller.Expect("12\r\n"));
  EXPECT_TRUE(Has(UserJson(), R"("lines":12)")) << UserJson();
  caller.Type("q");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  // Twelve lines on the 25-row window: the header's six and five of the body, then More.
  EXPECT_EQ(LinesBeforeMore(caller), 5);

  caller.Type("Y4");
  ASSERT_TRUE(caller.Expect("(Enter keeps 12): "));
  caller.Type("t\r");
  ASSERT_TRUE(caller.Expect("from my terminal (12 when it does not tell)"));
  caller.Type("q");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_EQ(LinesBeforeMore(caller), fromTerminal);
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "settings: \"Demo\" screen lines 12")) << log;
  EXPECT_TRUE(Has(log, "settings: \"Demo\" screen lines from the terminal")) << log;
}

TEST_F(CallerSettings, WithoutHotKeysAKeyWaitsForEnterAndBackspaceTakesItBack) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("Y7");
  ASSERT_TRUE(caller.Expect("Hot keys at prompts: "));
  ASSERT_TRUE(caller.Expect("off (a key, then Enter)"));
  EXPECT_TRUE(Has(Log(), "settings: \"Demo\" hot keys off"));
  // Q taken back, 6 replaced by 7, and only Enter acts: hot keys on again, pages untouched.
  caller.Type("q\b67\r");
  ASSERT_TRUE(caller.Expect("Hot keys at prompts: "));
  ASSERT_TRUE(caller.Expect("on (one key answers)"));
  EXPECT_FALSE(Has(Log(), "settings: \"Demo\" pages")) << Log();
  caller.Type("7");
  ASSERT_TRUE(caller.Expect("off (a key, then Enter)"));
  caller.Type("q\r");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));

  // At the menu: Y shown, taken back, and K (search) chosen with Enter.
  caller.Type("Y\bK");
  caller.Type("\r");
  ASSERT_TRUE(caller.Expect("]ffline-mail areas (Enter: current): "));
  EXPECT_FALSE(Has(caller.client.Received().substr(caller.client.Received().rfind(kMenuPrompt)), "Your settings"));
}

} // namespace
} // namespace servetest
