// The sysop's message commands on a demo board: post, list, show, remove, import, and the
// refusals that leave board.db as it was.
#include "tests/board/board_test_support.h"

namespace {

using boardtest::Snapshot;
namespace fs = std::filesystem;

// The tests run the sysop's commands on a demo board and judge them by exit code, output and error
// text. On() sends each command to the fixture's board, with the message body as its input. The
// constructor adds areas 61 to 63, which start empty, so a test knows that the first message there
// is number 1. BadMsgInput builds on the same fixture and compares the board before and after each
// refused command.
class MsgCommands : public boardtest::DemoBoard {
protected:
  // The arguments are taken by value because the board's path is added at the end, after the
  // command's own options.
  pty::Captured On(std::vector<std::string> arguments, std::string_view input = {}) {
    arguments.push_back("--board");
    arguments.push_back(board.string());
    return Board(arguments, input);
  }
  // Areas of their own, so the demo board's messages are not in the way.
  MsgCommands() {
    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    for (const char *area : {"61", "62", "63"}) EXPECT_EQ(On({"area", "add", area, "Tests"}).status.code, 0);
  }
  static constexpr const char *kArea = "61";
};

// ESC is put in both the subject and the body, since the list prints only the one and show prints
// both.
TEST_F(MsgCommands, PostedMessagesAreListedAndShownWithControlBytesEscaped) {
  pty::Captured post = On({"msg", "post", kArea, "--from", "Sysop", "--to", "Demo", "--subject", "Hi \x1b[2J there"},
                          "first line\r\n\x1b[31mred\x1b[0m\n");
  ASSERT_EQ(post.status.code, 0) << post.err;
  pty::Captured reply = On({"msg", "post", kArea, "--from", "Demo", "--to", "Sysop", "--subject", "Re: Hi",
                            "--reply", "1", "--private"},
                           "no line end at the end");
  ASSERT_EQ(reply.status.code, 0) << reply.err;
  // The number follows the fixed words "posted message "; stoi stops at the first character that
  // is not a digit.
  int first = std::stoi(post.out.substr(std::string("posted message ").size()));

  pty::Captured list = On({"msg", "list", kArea});
  EXPECT_NE(list.out.find("Sysop -> Demo: Hi ^[[2J there\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Demo -> Sysop (private): Re: Hi\n"), std::string::npos) << list.out;

  pty::Captured show = On({"msg", "show", kArea, std::to_string(first)});
  EXPECT_NE(show.out.find("Subject: Hi ^[[2J there\n"), std::string::npos) << show.out;
  // The body was typed with \r\n after its first line and is shown with \n alone.
  EXPECT_NE(show.out.find("\nfirst line\n^[[31mred^[[0m\n"), std::string::npos) << show.out;
  // Finding the caret form is not enough: a raw ESC anywhere else in the output would still reach
  // the terminal.
  EXPECT_EQ(show.out.find('\x1b'), std::string::npos);

  pty::Captured json = On({"msg", "show", kArea, std::to_string(first + 1), "--json"});
  EXPECT_NE(json.out.find(R"("from":"Demo","to":"Sysop","subject":"Re: Hi")"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(R"("replyTo":1,"private":true,"received":false,"body":"no line end at the end\u000a"})"),
            std::string::npos)
      << json.out;

  ASSERT_EQ(On({"msg", "remove", kArea, std::to_string(first)}).status.code, 0);
  EXPECT_EQ(On({"msg", "show", kArea, std::to_string(first)}).status.code, 2);
}

// The refusal has to name the option that would allow the removal, and must leave the area
// listable until that option is given.
TEST_F(MsgCommands, AreaRemoveAsksForWithMessages) {
  ASSERT_EQ(On({"msg", "post", "62", "--from", "Sysop", "--subject", "Keep"}, "x\n").status.code, 0);
  pty::Captured refused = On({"area", "remove", "62"});
  EXPECT_EQ(refused.status.code, 2);
  EXPECT_NE(refused.err.find("--with-messages"), std::string::npos) << refused.err;
  EXPECT_EQ(On({"msg", "list", "62"}).out.empty(), false);
  ASSERT_EQ(On({"area", "remove", "62", "--with-messages"}).status.code, 0);
  // The area itself is gone, so listing it is an error and not an empty list.
  EXPECT_EQ(On({"msg", "list", "62"}).status.code, 2);
}

// The first mail tests decoding: a Q-encoded name and subject, and a Latin-1 plain part chosen
// over the HTML one. The second tests the gaps: with no To it is addressed to "All", with no
// display name the address serves as sender, and its subject is raw UTF-8.
TEST_F(MsgCommands, ImportDecodesMimeAndCharsetsAndTakesThePlainPart) {
  fs::path mbox = directory / "in.mbox";
  boardtest::WriteText(mbox, "From alice@example.org Mon Dec 21 10:00:00 2026\n"
                             "From: =?utf-8?q?Zo=C3=AB_Alice?= <alice@example.org>\n"
                             "To: Demo <demo@example.org>\n"
                             "Subject: =?iso-8859-1?q?Caf=E9_talk?=\n"
                             "Date: Mon, 21 Dec 2026 10:00:00 +0000\n"
                             "MIME-Version: 1.0\n"
                             "Content-Type: multipart/alternative; boundary=\"b1\"\n\n"
                             "--b1\nContent-Type: text/plain; charset=iso-8859-1\n"
                             "Content-Transfer-Encoding: quoted-printable\n\nCaf=E9 au lait\n\n"
                             "--b1\nContent-Type: text/html\n\n<p>html</p>\n--b1--\n\n"
                             "From bob@example.org Mon Dec 21 11:00:00 2026\n"
                             "From: bob@example.org\nSubject: \xe6\x9d\xb1 plain\n"
                             "Date: Mon, 21 Dec 2026 11:00:00 +0000\n\nJust text.\n");
  pty::Captured import = On({"msg", "import", "63", mbox.string()});
  ASSERT_EQ(import.status.code, 0) << import.err;
  EXPECT_EQ(import.out, "imported 2 messages into area 63\n");
  pty::Captured list = On({"msg", "list", "63", "--json"});
  EXPECT_NE(list.out.find(R"("from":"Zoë Alice","to":"Demo","subject":"Café talk","posted":"2026-12-21 10:00")"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find(R"("from":"bob@example.org","to":"All","subject":"東 plain")"), std::string::npos)
      << list.out;
  // In a multipart mail the line end just before a boundary belongs to the boundary, so of the two
  // after "lait" one remains in the body.
  EXPECT_NE(On({"msg", "show", "63", "1", "--json"}).out.find(R"("body":"Café au lait\u000a")"), std::string::npos);
}

TEST_F(MsgCommands, ImportRunTwiceTakesEachMessageIDOnce) {
  fs::path mbox = directory / "ids.mbox";
  auto message = [](const std::string &id, const std::string &subject) {
    return "From a@example.org Mon Dec 21 10:00:00 2026\nFrom: a@example.org\n" +
           (id.empty() ? std::string() : "Message-ID: <" + id + ">\n") + "Subject: " + subject + "\n\nText.\n\n";
  };
  // The second "one" is the same message twice in the file; a message without an ID is
  // nothing to compare and is taken each time.
  boardtest::WriteText(mbox, message("one@example.org", "One") + message("two@example.org", "Two") +
                                 message("one@example.org", "One again") + message("", "No ID"));
  pty::Captured first = On({"msg", "import", "63", mbox.string()});
  ASSERT_EQ(first.status.code, 0) << first.err;
  EXPECT_EQ(first.out, "imported 3 messages into area 63; 1 already in the area (the same Message-ID)\n");
  pty::Captured second = On({"msg", "import", "63", mbox.string()});
  ASSERT_EQ(second.status.code, 0) << second.err;
  EXPECT_EQ(second.out, "imported 1 messages into area 63; 3 already in the area (the same Message-ID)\n");
  // Another area is another place: the same file goes in whole.
  EXPECT_EQ(On({"msg", "import", "62", mbox.string()}).out,
            "imported 3 messages into area 62; 1 already in the area (the same Message-ID)\n");
  EXPECT_EQ(boardtest::Lines(On({"msg", "list", "63"}).out).size(), 4u);
}

// `name` becomes part of the test's name, so it must be unique and made of letters and digits.
// `message` is a fragment looked for in the error text.
struct BadMsg {
  const char *name;
  std::vector<std::string> arguments;
  std::string input;
  const char *message;
};

class BadMsgInput : public MsgCommands, public testing::WithParamInterface<BadMsg> {};

TEST_P(BadMsgInput, IsOneLineExitTwoAndNothingStored) {
  // Taken after the constructor has added its areas, so any difference at the end comes from the
  // refused command alone.
  auto before = Snapshot(board);
  pty::Captured run = On(GetParam().arguments, GetParam().input);
  EXPECT_EQ(run.status.code, 2);
  // A second line would mean the refusal was reported twice or something else was printed with it.
  // ASSERT stops here and shows the whole error text.
  ASSERT_EQ(boardtest::Lines(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << "an escape reached the sysop's terminal";
  EXPECT_EQ(Snapshot(board), before);
}

// Area and sender are already valid, so a case adds a subject and whatever it wants refused.
std::vector<std::string> Post(std::vector<std::string> more) {
  std::vector<std::string> arguments = {"msg", "post", "61", "--from", "Sysop"};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// "l\n" 1001 times is only 2002 bytes, so the line limit is met long before the byte limit.
std::string Repeat(const std::string &text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// The numbers rely on the fixture: area 61 is empty, so messages 5 and 999 do not exist in it, and
// 999 is not an area of the board. /etc/passwd serves as a file that can be read but holds no
// mail, which sets it apart from the path that cannot be read.
INSTANTIATE_TEST_SUITE_P(
    Commands, BadMsgInput,
    testing::Values(
        BadMsg{"EmptySubject", Post({"--subject", ""}), "x\n", "the subject is empty"},
        BadMsg{"SubjectTooLong", Post({"--subject", std::string(73, 's')}), "x\n", "at most 72"},
        BadMsg{"ToTooLong", Post({"--subject", "s", "--to", std::string(36, 't')}), "x\n", "at most 35"},
        BadMsg{"FromEmpty", {"msg", "post", "61", "--from", "", "--subject", "s"}, "x\n", "sender's name is empty"},
        BadMsg{"BodyOverTheBytes", Post({"--subject", "s"}), std::string(64 * 1024 + 10, 'b'), "at most 65536"},
        BadMsg{"BodyOverTheLines", Post({"--subject", "s"}), Repeat("l\n", 1001), "at most 1000"},
        BadMsg{"BodyNotUtf8", Post({"--subject", "s"}), "caf\xe9\n", "not UTF-8"},
        BadMsg{"ReplyToNothing", Post({"--subject", "s", "--reply", "999"}), "x\n", "no message 999 in area 61"},
        BadMsg{"NoArea", {"msg", "post", "999", "--from", "S", "--subject", "s"}, "x\n", "no area 999"},
        BadMsg{"ShowMissing", {"msg", "show", "61", "5"}, "", "no message 5"},
        BadMsg{"RemoveMissing", {"msg", "remove", "61", "5"}, "", "no message 5"},
        BadMsg{"ListNoArea", {"msg", "list", "999"}, "", "no area 999"},
        BadMsg{"ImportNoFile", {"msg", "import", "61", "/nonexistent/x.mbox"}, "", "cannot read"},
        BadMsg{"ImportNotAnMbox", {"msg", "import", "61", "/etc/passwd"}, "", "no message in mbox form"},
        BadMsg{"AreaZero", {"msg", "list", "0"}, "", "AREA"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
