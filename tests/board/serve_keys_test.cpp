// Every key of the client table over a real telnet connection, whole and cut into packets
// 20 ms apart: in both pickers it does what the picker does with that key or nothing, and
// at the menu it chooses nothing; no byte of it reaches the menu, and no set changes.
#include <fstream>
#include <thread>

#include "board/terminal/caller_link.h"
#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

// The reader's keys are the point here, not TAGALONG's offer when the reader is left.
class ServeKeys : public ServedBoard {
protected:
  ServeKeys() { std::ofstream(board / "board.ini", std::ios::app) << "\n[messages]\noffer area =\n"; }
};

// What xterm, VT220, PuTTY, rxvt, the Linux console and SyncTERM send.
const char *const kClientKeys[] = {
    "\x1b[A",  "\x1b[B",  "\x1b[C",  "\x1b[D",  "\x1bOA",  "\x1bOB",  "\x1bOC",  "\x1bOD",  "\x1b[H",
    "\x1b[1~", "\x1b[7~", "\x1bOH",  "\x1b[F",  "\x1b[4~", "\x1b[8~", "\x1bOF",  "\x1b[K",  "\x1b[2~",
    "\x1b[@",  "\x1b[3~", "\x1b[5~", "\x1b[6~", "\x1b[V",  "\x1b[U",  "\x1bOP",  "\x1bOQ",  "\x1bOR",
    "\x1bOS",  "\x1b[11~", "\x1b[12~", "\x1b[13~", "\x1b[14~", "\x1b[[A", "\x1b[[E", "\x1b[15~", "\x1b[17~",
    "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~", "\x1b[1;5D", "\x1b[1;5C", "\x1bOt",
};

// The key, whole or a byte a packet 20 ms apart. True when the packets kept their pace: on
// a loaded machine the pause after the ESC can outlast the link's wait for the rest of a
// sequence, and the ESC is then rightly the Esc key.
bool Send(TelnetCaller &caller, std::string_view key, bool split) {
  if (!split) {
    caller.Type(key);
    return true;
  }
  // From before the ESC is written to after the byte behind it is: no less than the pause
  // the node sees between them.
  const auto beforeEsc = std::chrono::steady_clock::now();
  auto afterSecond = beforeEsc;
  for (size_t i = 0; i < key.size(); ++i) {
    caller.Type(key.substr(i, 1));
    if (i == 1) afterSecond = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the packets' pace, not a wait for anything
  }
  return afterSecond - beforeEsc < board::CallerLink::kSequenceWaitLeast - std::chrono::milliseconds(5);
}

// The picker's help line, with its number field, on the last row.
std::string HelpLine(const term::Screen &screen) { return screen.Row(screen.Rows()); }

TEST_F(ServeKeys, EveryClientKeyInBothPickersKeepsThePickerAndTheSets) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  for (const char *picker : {"M", "Q"}) {
    SCOPED_TRACE(picker);
    caller.Type(picker);
    ASSERT_TRUE(caller.Expect(kHelpLine));
    const std::string before = UserJson(); // with the forced areas the picker switched on
    for (bool split : {false, true}) {
      if (split && std::string(picker) == "Q") continue; // one picker is enough for the packets
      for (const char *key : kClientKeys) {
        SCOPED_TRACE(testing::PrintToString(std::string(key)) + (split ? " in packets" : ""));
        for (int attempt = 1;; ++attempt) {
          // The key, then a digit whose field shows only while the picker still runs, then
          // Backspace (BS) that brings the placeholder back.
          const bool keptPace = Send(caller, key, split);
          caller.Type("9");
          bool atMenu = false;
          ASSERT_TRUE(caller.See([&](const term::Screen &s) {
            atMenu = caller.FindRow(kMenuPrompt) > 0;
            return atMenu || (HelpLine(s).find(kHelpLine) != std::string::npos &&
                              HelpLine(s).find("AreaNum") == std::string::npos);
          }));
          if (atMenu) {
            // Only a pause that outlasted the link's wait may end the picker (as Esc); the
            // rest of the key is then dropped, and the digit chooses nothing at the menu.
            ASSERT_FALSE(keptPace) << "the key ended the picker";
            ASSERT_LT(attempt, 10) << "the packets never kept their pace";
            caller.Type(picker);
            ASSERT_TRUE(caller.See([&](const term::Screen &s) {
              return caller.FindRow(kMenuPrompt) == 0 && HelpLine(s).find(kHelpLine) != std::string::npos;
            }));
            continue;
          }
          caller.Type("\x08");
          ASSERT_TRUE(
              caller.See([](const term::Screen &s) { return HelpLine(s).find("AreaNum") != std::string::npos; }));
          break;
        }
      }
    }
    EXPECT_EQ(UserJson(), before);
    caller.Type(kEsc);
    ASSERT_TRUE(caller.Expect(kMenuPrompt));
  }
}

TEST_F(ServeKeys, NoClientKeyChoosesAMenuEntryWholeOrInPackets) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  const std::string before = UserJson();
  caller.client.Mark();
  for (bool split : {false, true}) {
    for (const char *key : kClientKeys) Send(caller, key, split);
  }
  // A real choice after them all: the first thing the menu does is this one.
  caller.Type("A");
  ASSERT_TRUE(caller.client.WaitForText("(Enter keeps 8): "));
  EXPECT_EQ(caller.client.SinceMark().find(kMenuPrompt), std::string::npos) << "the menu was not drawn again";
  caller.Type("\r");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_EQ(UserJson(), before);
  EXPECT_EQ(Log().find("run marklist"), std::string::npos) << Log();
}

TEST_F(ServeKeys, BackspaceErasesADigitWhetherTheClientSendsDelOrBs) {
  ASSERT_EQ(Board({"user", "set", "Demo", "--mail-check", "2-3"}).status.code, 0);
  StartServer();
  struct Case {
    const char *terminalType;
    const char *backspace;
  };
  for (const Case &c : {Case{"xterm-256color", "\x7f"}, Case{"syncterm", "\x08"}}) {
    SCOPED_TRACE(c.terminalType);
    TelnetCaller caller(port, 25, 80, c.terminalType);
    ASSERT_TRUE(caller.LogIn());
    caller.Type("M");
    ASSERT_TRUE(caller.Expect(kHelpLine));
    // 44, erased to 4, then Space flips area 4 (with no bar, Space flips the field's area).
    caller.Type(std::string("44") + c.backspace + " ");
    ASSERT_TRUE(WaitUntil([&] { return UserJson().find("\"mailCheck\":[1,2,3,4,5,36]") != std::string::npos; }))
        << UserJson();
    caller.Type(std::string(kEsc) + "Gy");
    ASSERT_TRUE(caller.SeeClosed());
    ASSERT_EQ(Board({"user", "set", "Demo", "--mail-check", "2-3"}).status.code, 0);
    ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));
  }
}

TEST_F(ServeKeys, ACursorKeyOnATerminalWithoutPositioningPrintsNoCellOverTheHelpLine) {
  ASSERT_EQ(Board({"user", "set", "Demo", "--no-ansi"}).status.code, 0);
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  ASSERT_TRUE(caller.Expect(kHelpLine));
  ASSERT_TRUE(caller.Expect("AreaNum"));
  caller.client.Mark();
  caller.Type(std::string(kDown) + kDown + "7");
  ASSERT_TRUE(caller.client.WaitForText("7"));
  const std::string shown = caller.client.SinceMark();
  EXPECT_EQ(shown.find("Local Announcements"), std::string::npos) << shown; // the cell under the bar
  EXPECT_EQ(shown.find("General Chat"), std::string::npos) << shown;
  EXPECT_NE(shown.find(kHelpLine), std::string::npos) << "the help line is rewritten in place";
}

// Every key of the table, whole and then a byte a packet: none of it is typed text.
void SendAll(TelnetCaller &caller) {
  for (bool split : {false, true})
    for (const char *key : kClientKeys) Send(caller, key, split);
}

TEST_F(ServeKeys, NoClientKeyReachesTheLoginOrTheSignUpAsTyped) {
  SetServe("sign up", "yes");
  StartServer();
  {
    TelnetCaller caller(port);
    ASSERT_TRUE(caller.Expect("Name: "));
    SendAll(caller);
    caller.Type("new\r");
    ASSERT_TRUE(caller.Expect("New name: "));
    SendAll(caller);
    caller.Type("Keyed\r");
    ASSERT_TRUE(caller.Expect("Password: "));
    SendAll(caller);
    caller.Type("secret12\r");
    ASSERT_TRUE(caller.Expect("The same password again: "));
    caller.Type("secret12\r");
    ASSERT_TRUE(caller.Expect("(Y/n) "));
    SendAll(caller);
    caller.Type("\r");
    bool charset = false;
    ASSERT_TRUE(caller.See([&](const term::Screen &) {
      charset = caller.FindRow("1 or 2?") > 0;
      return charset || caller.FindRow("Welcome, Keyed.") > 0;
    }));
    if (charset) caller.Type("\r");
    ASSERT_TRUE(caller.Expect("Welcome, Keyed."));
    caller.HangUp();
  }
  EXPECT_NE(UserJson("Keyed").find(R"("name":"Keyed")"), std::string::npos) << UserJson("Keyed");
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.Expect("Name: "));
  SendAll(caller);
  caller.Type("Keyed\r");
  ASSERT_TRUE(caller.Expect("Password: "));
  SendAll(caller);
  caller.Type("secret12\r");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_EQ(caller.client.Received().find("Login incorrect."), std::string::npos);
}

// A key read as a letter would be a command here: A(gain), P(revious), R(eply), a number.
TEST_F(ServeKeys, NoClientKeyIsACommandOfTheMessageReader) {
  ASSERT_EQ(Board({"msg", "post", "8", "--from", "Sysop", "--to", "All", "--subject", "Keys"}, "Only line.\n")
                .status.code,
            0);
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("R");
  ASSERT_TRUE(caller.Expect("]top: "));
  caller.client.Mark();
  SendAll(caller);
  caller.Type("n");
  ASSERT_TRUE(caller.Expect("That was the last message of this area."));
  const std::string since = caller.client.SinceMark();
  for (const char *command : {"Message 1 of", "Message number:", "no message before", "To (Enter for "})
    EXPECT_EQ(since.find(command), std::string::npos) << command;
  caller.Type("s");
  ASSERT_TRUE(caller.Expect("Press a key"));
}

TEST_F(ServeKeys, NoClientKeyIsTextInTheLineEditorOrItsPrompts) {
  ASSERT_EQ(Board({"user", "set", "Demo", "--editor", "line"}).status.code, 0);
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("P");
  ASSERT_TRUE(caller.Expect("To (Enter for "));
  SendAll(caller);
  caller.Type("\r");
  ASSERT_TRUE(caller.Expect("Subject: "));
  SendAll(caller);
  caller.Type("Keys\r");
  ASSERT_TRUE(caller.Expect("1:"));
  SendAll(caller); // Delete among them erases as Backspace does, so the text comes after them
  caller.Type("abcd\r/s\r");
  ASSERT_TRUE(caller.Expect("Saved as message 1 in area 8"));
  const std::string json = Board({"msg", "show", "8", "1", "--json"}).out;
  EXPECT_NE(json.find(R"("to":"All","subject":"Keys")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("body":"abcd\u000a"})"), std::string::npos) << json;
}

} // namespace
} // namespace servetest
