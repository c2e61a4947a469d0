// Messages over telnet: the new-mail check at login (Debian's telnet on a pseudo-terminal),
// the reader, posting with the line editor, replies, private messages and a draft kept
// across a hang-up (the tests' telnet client).
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

// Drives a board process from both sides: a command-line call prepares users, areas and messages,
// a telnet session types keys and waits for text, and a second command-line call reads the stored
// message back as JSON. The order matters. Settings, and most posts and user changes, come before
// StartServer or the login that depends on them, and each key waits for the prompt it answers.
// Checks that a text is absent follow a wait for later output, so they cannot pass just because
// the bytes had not arrived. Message numbers count from 1 within an area, so the tests predict
// them from the posts made.
class ServeMessages : public ServedBoard {
protected:
  // These callers leave area 8, outside Demo's mail check, without the offer of it, and
  // write in the line editor.
  ServeMessages() {
    // Append mode keeps what board.ini already holds. The stream is a temporary, so the file is
    // flushed and closed at the end of this statement, before the next line runs a board command.
    std::ofstream(board / "board.ini", std::ios::app) << "\n[messages]\noffer area =\n";
    // A googletest constructor cannot use ASSERT macros, so a failure here is recorded and the
    // test still goes on.
    EXPECT_EQ(Board({"user", "set", "Demo", "--editor", "line"}).status.code, 0);
  }
  // Posts from the command line, with `body` as standard input and `more` for extra options such
  // as --private. A failed ASSERT returns from this helper alone; the test that called it
  // continues.
  void Post(const std::string &area, const std::string &to, const std::string &subject, const std::string &body,
            std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"msg", "post", area, "--from", "Sysop", "--to", to, "--subject", subject};
    arguments.insert(arguments.end(), more.begin(), more.end());
    pty::Captured posted = Board(arguments, body);
    ASSERT_EQ(posted.status.code, 0) << posted.err;
  }
  // Reads the stored message through the command line, independent of what a telnet caller was
  // shown. The exit status is not checked, so a failed command shows up as text missing from the
  // result.
  std::string Json(const std::string &area, const std::string &number) {
    return Board({"msg", "show", area, number, "--json"}).out;
  }
  // A user of its own with a password, for a caller besides Demo.
  void AddCaller(const std::string &name) {
    // The password is the one LogInPast types for every name, so a user added here can log in
    // through it.
    ASSERT_EQ(Board({"user", "add", name, "--level", "20", "--editor", "line", "--password-stdin"},
                    std::string(kPassword) + "\n")
                  .status.code,
              0);
  }
  // Logs in and answers the new-mail question with `readNow` when it comes.
  static bool LogInPast(TelnetCaller &caller, const std::string &name = "Demo") {
    // The first prompt that does not come ends the login with false; true means the menu prompt
    // was seen. Nothing is typed between the password and the menu.
    if (!caller.Expect("Name: ")) return false;
    caller.Type(name + "\r");
    if (!caller.Expect("Password: ")) return false;
    caller.Type(std::string(kPassword) + "\r");
    return caller.Expect(kMenuPrompt);
  }
};

TEST_F(ServeMessages, TheNewMailCheckFindsOnlyTheReadableMailCheckAreasAndReadingMarksIt) {
  // Demo checks areas 2 and 3; area 8 is outside the set; area 56 is above Demo's level.
  Post("2", "demo", "In the set", "For you.\n");
  Post("8", "Demo", "Outside the set", "Not checked yet.\n");
  Post("56", "DEMO", "Above the level", "Out of reach.\n");
  StartServer();

  term::Screen screen(24, 80);
  // Each call is a new telnet process feeding the one shared screen. The screen is captured by
  // reference and must outlive the processes; its 24 by 80 size has to match the
  // pseudo-terminal's.
  auto call = [&] {
    auto telnet = std::make_unique<pty::Process>(
        std::vector<std::string>{FindProgram("telnet"), "127.0.0.1", std::to_string(port)}, 24, 80);
    telnet->OnOutput([&](std::string_view bytes) { screen.Feed(bytes); });
    return telnet;
  };
  // Offset just past the last match in the output. Searching from here makes the expected texts
  // come in order and stops a second wait for the menu prompt from matching the first one. A
  // failed search leaves it unchanged.
  size_t expected = 0;
  auto expect = [&](pty::Process &telnet, const std::string &part) {
    bool found = telnet.ReadUntil([&] { return telnet.Output().find(part, expected) != std::string::npos; });
    if (found) expected = telnet.Output().find(part, expected) + part.size();
    return found;
  };
  // Stops after the password instead of waiting for the menu, because the new-mail question may
  // come first. The offset goes back to 0 since a new process starts with empty output.
  auto logIn = [&](pty::Process &telnet) {
    expected = 0;
    if (!expect(telnet, "Name: ")) return false;
    telnet.Write("demo\r");
    if (!expect(telnet, "Password: ")) return false;
    telnet.Write(std::string(kPassword) + "\r");
    return true;
  };

  {
    auto telnet = call();
    ASSERT_TRUE(logIn(*telnet));
    ASSERT_TRUE(expect(*telnet, "You have 1 new message:"));
    ASSERT_TRUE(expect(*telnet, "Read them now?"));
    // These two search the whole output, not just the part after the offset. The question has
    // already arrived, so the list of areas above it is complete.
    EXPECT_EQ(telnet->Output().find("in area 8"), std::string::npos);
    EXPECT_EQ(telnet->Output().find("in area 56"), std::string::npos);
    telnet->Write("y");
    ASSERT_TRUE(expect(*telnet, "In the set"));
    ASSERT_TRUE(expect(*telnet, "For you."));
    EXPECT_NE(telnet->Output().find("Message 1 of 1"), std::string::npos);
    telnet->Write("s");
    ASSERT_TRUE(expect(*telnet, "Press a key for the menu."));
    telnet->Write(" ");
    ASSERT_TRUE(expect(*telnet, kMenuPrompt));
    telnet->Write("gy");
    ASSERT_TRUE(expect(*telnet, "Goodbye"));
  }
  EXPECT_NE(Json("2", "1").find(R"("received":true)"), std::string::npos);
  // The goodbye text can reach the caller before the server has finished with the call, so the
  // second login waits for that.
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));

  {
    auto telnet = call();
    ASSERT_TRUE(logIn(*telnet));
    ASSERT_TRUE(expect(*telnet, kMenuPrompt));
    // The message in area 2 is now marked received, and the one in area 8 is still outside the
    // set, so nothing is left to report.
    EXPECT_NE(telnet->Output().find("No new mail for you."), std::string::npos);
    EXPECT_EQ(telnet->Output().find("Read them now?"), std::string::npos);
    // MARKLIST's mail-check picker: the bar to area 8 and Space puts it in the set.
    telnet->Write("M");
    ASSERT_TRUE(expect(*telnet, kHelpLine));
    for (int i = 0; i < 8; ++i) telnet->Write(kDown);
    telnet->Write(" ");
    // Checks the drawn screen, not the byte stream, because the mark has to stand in the row of
    // area 8. The condition is tried again as output arrives.
    ASSERT_TRUE(telnet->ReadUntil([&] { return screen.Cell(11, 6) == "√"; })) << screen.Row(11);
    telnet->Write(kEsc);
    ASSERT_TRUE(expect(*telnet, kMenuPrompt));
    // N repeats the check within the same call, so the changed set must take effect without a new
    // login.
    telnet->Write("N");
    ASSERT_TRUE(expect(*telnet, "You have 1 new message:"));
    ASSERT_TRUE(expect(*telnet, "1 in area 8"));
    telnet->Write("n");
    ASSERT_TRUE(expect(*telnet, kMenuPrompt));
    telnet->Write("gy");
    ASSERT_TRUE(expect(*telnet, "Goodbye"));
  }
  EXPECT_NE(Json("8", "1").find(R"("received":false)"), std::string::npos) << "a message not read stays new";
}

TEST_F(ServeMessages, APostWithTheEditorWrapsLinesAndBackspaceGoesBackAcrossThem) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(LogInPast(caller));
  caller.Type("P");
  ASSERT_TRUE(caller.Expect("To (Enter for "));
  caller.Type("\r");
  ASSERT_TRUE(caller.Expect("Subject: "));
  caller.Type("Editing\r");
  ASSERT_TRUE(caller.Expect("1:"));
  // The question would come between the subject and the editor, so once the first line number is
  // there it can no longer appear.
  EXPECT_EQ(caller.client.Received().find("Private"), std::string::npos) << "a message to All is not asked about";
  // 74 characters fit a line of the 80-column screen after its "  1: "; the word that
  // crosses the edge moves down.
  std::string words;
  while (words.size() < 70) words += "word ";
  caller.Type(words + "crossing\r");
  ASSERT_TRUE(caller.Expect("3:"));
  // Backspace on the empty third line brings the second back; one more erases its last letter.
  caller.Type("\x7f\x7f");
  // The capital G tells the repaired word from the "crossing" typed before. After /l the word is
  // expected in one piece, which the echo of single keys need not give.
  caller.Type("G\r/l\r");
  ASSERT_TRUE(caller.Expect("crossinG"));
  caller.Type("/s\r");
  ASSERT_TRUE(caller.Expect("Saved as message"));
  std::smatch number;
  // The match results hold iterators into this string, so it needs a name and must live as long as
  // `number` is used.
  std::string received = caller.client.Received();
  ASSERT_TRUE(std::regex_search(received, number, std::regex("Saved as message (\\d+) in area 8")));
  std::string json = Json("8", number[1]);
  EXPECT_NE(json.find(R"("from":"Demo","to":"All","subject":"Editing")"), std::string::npos) << json;
  // The wrap drops the space at the break: the first stored line has 69 characters, not 70.
  std::string body = words.substr(0, words.size() - 1);
  EXPECT_NE(json.find(R"("body":")" + body + R"(\u000acrossinG\u000a"})"), std::string::npos) << json;
}

TEST_F(ServeMessages, AReplyGoesToTheSenderAndAPrivateMessageOnlyToItsTwoCallers) {
  AddCaller("Carol");
  // This becomes message 1, the private one below message 2, and Demo's reply message 3; the
  // checks further down rely on that order.
  Post("8", "All", "Question", "Who has a null modem cable?\n");
  Post("8", "Demo", "Secret", "Only for Demo.\n", {"--private"});
  StartServer();
  {
    TelnetCaller caller(port);
    ASSERT_TRUE(LogInPast(caller));
    caller.Type("R");
    ASSERT_TRUE(caller.Expect("Question"));
    caller.Type("R");
    ASSERT_TRUE(caller.Expect("To (Enter for "));
    // Enter accepts the offered addressee, the sender of message 1, and below it accepts the
    // offered subject too.
    caller.Type("\r");
    ASSERT_TRUE(caller.Expect("Subject: "));
  ASSERT_TRUE(caller.Expect("Re: Question"));
    caller.Type("\r");
    ASSERT_TRUE(caller.Expect("[y/N]"));
    caller.Type("y");
    ASSERT_TRUE(caller.Expect("1:"));
    caller.Type("I have one.\r/s\r");
    ASSERT_TRUE(caller.Expect("Saved as message 3 in area 8"));
    caller.Type("n");
    ASSERT_TRUE(caller.Expect("Secret"));
    caller.Type("s");
    ASSERT_TRUE(caller.Expect("Press a key"));
    caller.Type(" gy");
    ASSERT_TRUE(caller.SeeClosed());
  }
  EXPECT_NE(Json("8", "3").find(R"("from":"Demo","to":"Sysop","subject":"Re: Question")"), std::string::npos);
  EXPECT_NE(Json("8", "3").find(R"("replyTo":1,"private":true)"), std::string::npos) << Json("8", "3");

  // Carol reads area 8: the question, but neither private message, not even by number.
  ASSERT_EQ(Board({"user", "set", "Carol", "--area", "8"}).status.code, 0);
  TelnetCaller carol(port);
  ASSERT_TRUE(LogInPast(carol, "Carol"));
  carol.Type("R");
  ASSERT_TRUE(carol.Expect("Question"));
  // Messages 2 and 3 exist, but Carol neither sent nor receives them, so the next step from
  // message 1 reaches the end of the area.
  carol.Type("n");
  ASSERT_TRUE(carol.Expect("That was the last message of this area."));
  carol.Type("2\r");
  ASSERT_TRUE(carol.Expect("There is no message 2 for you here."));
  carol.Type("3\r");
  ASSERT_TRUE(carol.Expect("There is no message 3 for you here."));
  EXPECT_EQ(carol.client.Received().find("Secret"), std::string::npos);
  EXPECT_EQ(carol.client.Received().find("I have one"), std::string::npos);
  carol.Type("s gy");
  ASSERT_TRUE(carol.SeeClosed());
}

TEST_F(ServeMessages, ADraftCutOffByAHangUpIsOfferedAtTheNextPost) {
  StartServer();
  {
    TelnetCaller caller(port);
    ASSERT_TRUE(LogInPast(caller));
    caller.Type("P");
    ASSERT_TRUE(caller.Expect("To (Enter for "));
    caller.Type("Sysop\r");
    ASSERT_TRUE(caller.Expect("Subject: "));
    caller.Type("Cut short\r");
    ASSERT_TRUE(caller.Expect("[y/N]"));
    caller.Type("n");
    ASSERT_TRUE(caller.Expect("1:"));
    // The second line is left without Enter, so the draft has to keep a line still being typed as
    // well as the finished one.
    caller.Type("The first line.\rhalf a sec");
    // The echo proves the server has received the text; hanging up sooner could lose the last
    // bytes.
    ASSERT_TRUE(caller.Expect("half a sec"));
    caller.HangUp();
  }
  // The next call must not start until the server has noticed the hang-up and finished with the
  // old one, or the draft might not be there yet.
  ASSERT_TRUE(WaitForLog("hang-up: \"Demo\" left in the messages"));
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));
  TelnetCaller caller(port);
  ASSERT_TRUE(LogInPast(caller));
  caller.Type("P");
  ASSERT_TRUE(caller.Expect("You have an unfinished message to"));
  ASSERT_TRUE(caller.Expect("Cut short"));
  caller.Type("y");
  ASSERT_TRUE(caller.Expect("The first line."));
  ASSERT_TRUE(caller.Expect("half a sec"));
  // The restored text counts as whole lines, so /s stands on a line of its own and is taken as a
  // command. The body below therefore ends in "half a sec" and a newline.
  caller.Type("/s\r");
  ASSERT_TRUE(caller.Expect("Saved as message 1 in area 8"));
  EXPECT_NE(Json("8", "1").find(R"("to":"Sysop","subject":"Cut short")"), std::string::npos);
  EXPECT_NE(Json("8", "1").find(R"("body":"The first line.\u000ahalf a sec\u000a"})"), std::string::npos)
      << Json("8", "1");
  // The word "unfinished" was already received earlier in this call, so the search has to start
  // from a mark.
  caller.client.Mark();
  caller.Type(" P");
  ASSERT_TRUE(caller.Expect("To (Enter for "));
  EXPECT_EQ(caller.client.SinceMark().find("unfinished"), std::string::npos) << "the saved draft is gone";
}

TEST_F(ServeMessages, ALongMessagePagesByTheCallersLinesAndAPlainTerminalGetsNoEscapes) {
  std::string body;
  for (int i = 1; i <= 60; ++i) body += "Body line " + std::to_string(i) + ".\n";
  Post("8", "All", "Long one", body);
  ASSERT_EQ(Board({"user", "set", "Demo", "--no-ansi"}).status.code, 0);
  StartServer();
  TelnetCaller caller(port, 24, 80);
  ASSERT_TRUE(LogInPast(caller));
  caller.client.Mark();
  caller.Type("R");
  // 24 lines: the header's 6 and 17 of the body, then the prompt on the last line.
  ASSERT_TRUE(caller.Expect("Body line 17."));
  ASSERT_TRUE(caller.Expect("-- More --"));
  EXPECT_EQ(caller.client.SinceMark().find("Body line 18."), std::string::npos);
  caller.Type("\r");
  ASSERT_TRUE(caller.Expect("Body line 40."));
  ASSERT_TRUE(caller.Expect("-- More --"));
  EXPECT_EQ(caller.client.SinceMark().find("Body line 41."), std::string::npos);
  caller.Type("s");
  ASSERT_TRUE(caller.Expect("]top: "));
  EXPECT_EQ(caller.client.SinceMark().find("Body line 41."), std::string::npos) << "S stops the message";
  caller.Type("a");
  ASSERT_TRUE(caller.Expect("Body line 17."));
  EXPECT_EQ(caller.client.SinceMark().find('\x1b'), std::string::npos) << "an escape sequence on a plain terminal";
  caller.Type("s s gy");
  ASSERT_TRUE(caller.SeeClosed());
}

// What a caller types into the prompts that the board must not take as it is.
TEST_F(ServeMessages, BadInputAtThePromptsIsRefusedOrMadeHarmless) {
  // A C++ hex escape takes in every hex digit that follows it. The space after \x07 is needed, as
  // "\x07bell" would swallow the "be".
  Post("8", "All", "Hostile \x1b[2J\x1b]0;title\x07 subject", "Body \x1b[31mred\x1b[0m and \x07 bell \x01\x02\n");
  ASSERT_EQ(Board({"user", "set", "Demo", "--level", "5"}).status.code, 0);
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(LogInPast(caller));
  caller.client.Mark();
  // Reading: the escapes and control bytes of the message show as carets, and none reaches the screen.
  caller.Type("R");
  // A caret stands for the control byte plus 64: 7 becomes ^G, and 27, the escape byte, becomes
  // ^[. The message's own "[" follows, which gives "^[[2J".
  ASSERT_TRUE(caller.Expect("Hostile ^[[2J^[]0;title^G subject"));
  ASSERT_TRUE(caller.Expect("Body ^[[31mred^[[0m and ^G bell ^A^B"));
  // Demo's terminal takes colours here, so the board may send escapes of its own. Each piece
  // therefore joins control bytes to neighbouring text or bytes from the message.
  for (const char *raw : {"\x1b]0;title", "\x1b[31mred", "\x07 bell", "\x01\x02", "\x1b[2J\x1b]"})
    EXPECT_EQ(caller.client.SinceMark().find(raw), std::string::npos) << testing::PrintToString(std::string(raw));
  caller.Type("s ");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  // Posting under the post level is refused in one line.
  caller.Type("P");
  ASSERT_TRUE(caller.Expect("Posting in area 8 takes level 10; you have 5."));
  caller.Type(" ");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  caller.Type("gy");
  ASSERT_TRUE(caller.SeeClosed());

  ASSERT_EQ(Board({"user", "set", "Demo", "--level", "20"}).status.code, 0);
  TelnetCaller again(port);
  ASSERT_TRUE(LogInPast(again));
  // An empty subject is asked again; escape sequences and control bytes typed are dropped,
  // an overlong name is cut at 35 characters.
  again.Type("P");
  ASSERT_TRUE(again.Expect("To (Enter for "));
  again.Type(std::string(50, 'x') + "\r");
  ASSERT_TRUE(again.Expect("Subject: "));
  // A subject of spaces alone counts as empty, just like the bare Enter below.
  again.Type("   \r");
  ASSERT_TRUE(again.Expect("A message needs a subject."));
  ASSERT_TRUE(again.Expect("Subject: "));
  again.Type("\r");
  ASSERT_TRUE(again.Expect("A message needs a subject."));
  again.Type("Asked again\r");
  ASSERT_TRUE(again.Expect("[y/N]"));
  again.Type("n");
  ASSERT_TRUE(again.Expect("1:"));
  again.Type("/a\r");
  ASSERT_TRUE(again.Expect("Abort this message?"));
  again.Type("y");
  ASSERT_TRUE(again.Expect("Message aborted."));
  again.Type(" P");
  ASSERT_TRUE(again.Expect("To (Enter for "));
  // The sequence goes as a whole, not just its escape byte: "[2J" disappears too and "Sysop"
  // remains.
  again.Type("Sy\x1b[2Jsop\x01\r");
  ASSERT_TRUE(again.Expect("Subject: "));
  again.Type("Ti\x1b[31mtle\x07\r");
  ASSERT_TRUE(again.Expect("[y/N]"));
  again.Type("n");
  ASSERT_TRUE(again.Expect("1:"));
  again.Type("te\x1b[Hxt\x03\r/s\r");
  // The command-line post is message 1, and the aborted message took no number.
  ASSERT_TRUE(again.Expect("Saved as message 2 in area 8"));
  std::string json = Json("8", "2");
  EXPECT_NE(json.find(R"("to":"Sysop","subject":"Title")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("body":"text\u000a"})"), std::string::npos) << json;
}

// The area change offers to keep what the menu shows, an area that is gone too.
TEST_F(ServeMessages, TheAreaPromptKeepsWhatTheMenuShows) {
  ASSERT_EQ(Board({"area", "remove", "8"}).status.code, 0);
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  // FindRow gives 0 when no row has the text, so any other value means the menu shows it.
  EXPECT_NE(caller.FindRow("Current message area: none"), 0);
  caller.Type("A");
  ASSERT_TRUE(caller.Expect("(Enter keeps none): "));
  caller.Type("\r");
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_NE(caller.FindRow("Current message area: none"), 0);
}

} // namespace
} // namespace servetest
