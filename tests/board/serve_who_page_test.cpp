// Who is online and pages, end to end with Debian's telnet client and OpenSSH's on
// pseudo-terminals: callers on several nodes; each sees what the others do (the board's own
// activity at the menu, in the reader and the editor, the module's own in a picker), a page
// reaches its receiver at the board's stops, never inside the picker, and a caller's
// settings change the charset and lines of their next screen.
#include <cstdlib>
#include <sstream>

#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

class ServeWhoAndPages : public ServedBoard {
protected:
  void AddCaller(const std::string &name) {
    ASSERT_EQ(Board({"user", "add", name, "--level", "20", "--password-stdin"}, std::string(kPassword) + "\n")
                  .status.code,
              0);
    ASSERT_EQ(Board({"user", "set", name, "--area", "1"}).status.code, 0);
  }
};

TEST_F(ServeWhoAndPages, EachCallerSeesWhatTheOthersDoAndPagesWaitForTheBoardsOwnStops) {
  AddCaller("Second");
  AddCaller("Third");
  ASSERT_EQ(Board({"msg", "post", "1", "--from", "Sysop", "--to", "All", "--subject", "Hello"}, "A first message.\n")
                .status.code,
            0);
  StartServer();
  DebianCaller one(port), two(port), three(port);
  ASSERT_TRUE(one.LogIn("Demo"));
  ASSERT_TRUE(two.LogIn("Second"));
  ASSERT_TRUE(three.LogIn("Third"));

  std::string row = one.WhoIs(2);
  EXPECT_NE(row.find("Second"), std::string::npos) << row;
  EXPECT_NE(row.find("At the menu"), std::string::npos) << row;
  EXPECT_NE(one.NodeRow(1).find("(you)"), std::string::npos);

  // In the reader; a page waits for the prompt between messages.
  two.Type("R");
  ASSERT_NE(two.Expect("]top: "), std::string::npos);
  EXPECT_NE(one.WhoIs(2).find("Reading messages"), std::string::npos);
  three.Type("X");
  ASSERT_NE(three.Expect("Page which node (or a user's name): "), std::string::npos);
  three.Type("2\r");
  ASSERT_NE(three.Expect("Page for Second on node 2: "), std::string::npos);
  three.Type("Coffee?\r");
  ASSERT_NE(three.Expect("Page sent to Second on node 2."), std::string::npos);
  two.Type("A");
  const size_t page = two.Expect("Page from Third on node 3: ");
  ASSERT_NE(page, std::string::npos);
  ASSERT_NE(two.Expect("Coffee?"), std::string::npos);
  EXPECT_LT(page, two.Expect("]top: "));

  // A reply from the reader is writing.
  two.Type("R");
  ASSERT_NE(two.Expect("): "), std::string::npos); // to the original's writer
  two.Type("\r");
  ASSERT_NE(two.Expect("Subject: "), std::string::npos);
  two.Type("\r");
  ASSERT_NE(two.Expect("Private"), std::string::npos);
  two.Type("\r");
  EXPECT_TRUE(WaitUntil([&] { return Activities().at(1) == "Writing a message"; }));
  two.Type(kEsc); // the full-screen editor's abort
  ASSERT_NE(two.Expect("Abort this message?"), std::string::npos);
  two.Type("y");
  ASSERT_NE(two.Expect("]top: "), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return Activities().at(1) == "Reading messages"; }));
  two.Type("S");
  ASSERT_NE(two.Expect("Press a key for the menu."), std::string::npos);
  two.Type(" ");
  ASSERT_NE(two.Expect(kMenuPrompt), std::string::npos);

  // In a picker, the module's own text; a page waits until the menu.
  two.Type("M");
  ASSERT_NE(two.Expect(kHelpLine), std::string::npos);
  EXPECT_NE(one.WhoIs(2).find("User Selecting New Mail Areas"), std::string::npos);
  one.Type("X");
  ASSERT_NE(one.Expect("(or a user's name): "), std::string::npos);
  one.Type("second\r");
  ASSERT_NE(one.Expect("on node 2: "), std::string::npos);
  one.Type("Lunch at noon\r");
  ASSERT_NE(one.Expect("Page sent to Second on node 2."), std::string::npos);
  two.Type(" "); // a flip in the picker, after the page was sent
  two.Type(kEsc);
  const size_t menu = two.Expect(kMenuPrompt);
  ASSERT_NE(menu, std::string::npos);
  ASSERT_NE(two.Expect("Page from Demo on node 1: "), std::string::npos);
  const size_t lunch = two.Expect("Lunch at noon");
  ASSERT_NE(lunch, std::string::npos);
  EXPECT_GT(lunch, menu);
  EXPECT_EQ(two.Output().find("Lunch at noon"), lunch) << "shown inside the picker";

  // A caller sitting at the menu gets it there, under the menu, with the prompt again.
  one.Type(" ");
  ASSERT_NE(one.Expect(kMenuPrompt), std::string::npos);
  two.Type("X");
  ASSERT_NE(two.Expect("(or a user's name): "), std::string::npos);
  two.Type("1\r");
  ASSERT_NE(two.Expect("on node 1: "), std::string::npos);
  two.Type("See you\r");
  ASSERT_NE(one.Expect("Page from Second on node 2: "), std::string::npos);
  ASSERT_NE(one.Expect("See you"), std::string::npos);
  ASSERT_NE(one.Expect("Demo, your choice: "), std::string::npos);

  // The log says who paged whom, never what.
  const std::string log = Log();
  EXPECT_NE(log.find("page from \"Third\" to node 2"), std::string::npos) << log;
  for (const char *text : {"Coffee", "Lunch", "See you"}) EXPECT_EQ(log.find(text), std::string::npos) << text;
}

// Debian's telnet on node 1 and OpenSSH's ssh on node 2.
TEST_F(ServeWhoAndPages, ATelnetAndAnSshCallerSeeEachOtherPageEachOtherAndTheirSettingsHold) {
  AddCaller("Second");
  ASSERT_EQ(Board({"user", "set", "Second", "--mail-check", "1-5"}).status.code, 0);
  for (int message = 0; message < 2; ++message) {
    std::string body;
    for (int line = 1; line <= 40; ++line) body += "line " + std::to_string(line) + ".\n";
    ASSERT_EQ(Board({"msg", "post", "1", "--from", "Sysop", "--to", "All", "--subject", "Summer \xc3\xa9t\xc3\xa9"}, body)
                  .status.code,
              0);
  }
  StartServer();
  ASSERT_GT(sshPort, 0);
  const pty::Captured key = Board({"ssh-key"});
  ASSERT_EQ(key.status.code, 0) << key.err;
  DebianCaller telnet(port);
  ASSERT_TRUE(telnet.LogIn("Demo"));
  DebianCaller ssh(OpenSshArgv(directory, sshPort, "Second", key.out));
  ASSERT_NE(ssh.Expect(kMenuPrompt), std::string::npos) << ssh.Output();

  EXPECT_NE(telnet.WhoIs(2).find("At the menu"), std::string::npos);
  EXPECT_NE(telnet.NodeRow(2).find("Second"), std::string::npos) << telnet.NodeRow(2);
  std::string row = ssh.WhoIs(1);
  EXPECT_NE(row.find("Demo"), std::string::npos) << row;
  EXPECT_NE(row.find("At the menu"), std::string::npos) << row;
  EXPECT_NE(ssh.NodeRow(2).find("(you)"), std::string::npos);

  // The ssh caller in the reader, then in a picker; a page from telnet waits for the menu.
  ssh.Type("R");
  ASSERT_NE(ssh.Expect("-- More --"), std::string::npos);
  EXPECT_NE(telnet.WhoIs(2).find("Reading messages"), std::string::npos);
  ssh.Type("S");
  ASSERT_NE(ssh.Expect("]top: "), std::string::npos);
  ssh.Type("S");
  ASSERT_NE(ssh.Expect("Press a key for the menu."), std::string::npos);
  ssh.Type(" ");
  ASSERT_NE(ssh.Expect(kMenuPrompt), std::string::npos);
  ssh.Type("M");
  ASSERT_NE(ssh.Expect(kHelpLine), std::string::npos);
  EXPECT_NE(telnet.WhoIs(2).find("User Selecting New Mail Areas"), std::string::npos);
  telnet.Type("X");
  ASSERT_NE(telnet.Expect("(or a user's name): "), std::string::npos);
  telnet.Type("Second\r");
  ASSERT_NE(telnet.Expect("on node 2: "), std::string::npos);
  telnet.Type("Over ssh?\r");
  ASSERT_NE(telnet.Expect("Page sent to Second on node 2."), std::string::npos);
  ssh.Type(kEsc);
  const size_t menu = ssh.Expect(kMenuPrompt);
  ASSERT_NE(menu, std::string::npos);
  ASSERT_NE(ssh.Expect("Page from Demo on node 1: "), std::string::npos);
  const size_t page = ssh.Expect("Over ssh?");
  ASSERT_NE(page, std::string::npos);
  EXPECT_EQ(ssh.Output().find("Over ssh?"), page) << "shown inside the picker";

  // Code page 437 and twelve fixed lines: the next screen, the reader, follows both.
  ssh.Type("Y3");
  ASSERT_NE(ssh.Expect("U or C: "), std::string::npos);
  ssh.Type("C");
  ASSERT_NE(ssh.Expect("CP437"), std::string::npos);
  ssh.Type("4");
  ASSERT_NE(ssh.Expect("(Enter keeps 24): "), std::string::npos);
  ssh.Type("12\r");
  ASSERT_NE(ssh.Expect("Your choice: "), std::string::npos);
  ssh.Type("q");
  ASSERT_NE(ssh.Expect(kMenuPrompt), std::string::npos);
  ssh.Type("R");
  const size_t read = ssh.Expect("Summer \x82t\x82");
  ASSERT_NE(read, std::string::npos) << ssh.Output();
  const size_t more = ssh.Expect("-- More --");
  ASSERT_NE(more, std::string::npos);
  const std::string shown = ssh.Output().substr(read, more - read);
  EXPECT_NE(shown.find("line 5."), std::string::npos) << shown;
  EXPECT_EQ(shown.find("line 6."), std::string::npos) << shown;
}

} // namespace
} // namespace servetest
