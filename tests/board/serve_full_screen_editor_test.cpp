// The full-screen editor end to end, with Debian's telnet client on pseudo-terminals: a reply
// written, edited and quoted in it that a caller of the line editor then reads, and a draft
// that outlives a hang-up.
#include <fstream>

#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

constexpr char kUp[] = "\x1b[A", kDownKey[] = "\x1b[B", kEnd[] = "\x1b[F";
constexpr char kCtrlQ[] = "\x11", kCtrlY[] = "\x19", kCtrlZ[] = "\x1a";

// A caller through Debian's telnet on a 25 x 80 terminal of its own.
class Caller {
public:
  explicit Caller(int port) : telnet_({FindProgram("telnet"), "127.0.0.1", std::to_string(port)}, 25, 80) {
    telnet_.OnOutput([this](std::string_view bytes) { screen.Feed(bytes); });
  }
  // `part` in what came after the last text expected.
  bool Expect(const std::string &part) {
    const bool found = telnet_.ReadUntil([&] { return telnet_.Output().find(part, expected_) != std::string::npos; });
    if (found) expected_ = telnet_.Output().find(part, expected_) + part.size();
    return found;
  }
  bool SeeRow(int row, const std::string &text) {
    return telnet_.ReadUntil([&] { return screen.Row(row) == text; });
  }
  void Type(const std::string &keys) { telnet_.Write(keys); }
  bool LogIn(const std::string &name) {
    if (!Expect("Name: ")) return false;
    Type(name + "\r");
    if (!Expect("Password: ")) return false;
    Type(std::string(kPassword) + "\r");
    return Expect(kMenuPrompt);
  }

  term::Screen screen{25, 80};

private:
  pty::Process telnet_;
  size_t expected_ = 0;
};

class ServeFullScreenEditor : public ServedBoard {
protected:
  ServeFullScreenEditor() { std::ofstream(board / "board.ini", std::ios::app) << "\n[messages]\noffer area =\n"; }
};

TEST_F(ServeFullScreenEditor, AReplyWrittenEditedAndQuotedInItIsReadByACallerOfTheLineEditor) {
  ASSERT_EQ(Board({"user", "add", "Lena Line", "--level", "20", "--area", "8", "--password-stdin"},
                  std::string(kPassword) + "\n")
                .status.code,
            0);
  ASSERT_EQ(Board({"msg", "post", "8", "--from", "Anna Lee", "--to", "All", "--subject", "Cables"},
                  "Who has a null modem cable?\n\nAnd a gender changer?\n")
                .status.code,
            0);
  StartServer();
  {
    Caller demo(port);
    ASSERT_TRUE(demo.LogIn("Demo"));
    demo.Type("R");
    ASSERT_TRUE(demo.Expect("]top: "));
    demo.Type("R");
    ASSERT_TRUE(demo.Expect("To (Enter for "));
    demo.Type("\r");
    ASSERT_TRUE(demo.Expect("Subject: "));
    demo.Type("\r");
    ASSERT_TRUE(demo.Expect("[y/N]"));
    demo.Type("\r");
    // The reply opens quoted, the cursor on the line after the quote.
    ASSERT_TRUE(demo.SeeRow(3, "AL> Who has a null modem cable?")) << demo.screen.Row(3);
    ASSERT_TRUE(demo.SeeRow(25, " Line 4 of 4, column 1")) << demo.screen.Row(25);
    EXPECT_EQ(demo.screen.Row(1), " To: Anna Lee   Subject: Re: Cables");
    EXPECT_EQ(demo.screen.CursorRow(), 6);
    // The quote goes, its last line comes back from the quote window, an answer after it,
    // a typo mended on the way.
    demo.Type(std::string(kUp) + kUp + kUp + kCtrlY + kCtrlY + kCtrlY);
    ASSERT_TRUE(demo.SeeRow(25, " Line 1 of 1, column 1"));
    demo.Type(kCtrlQ);
    ASSERT_TRUE(demo.SeeRow(3, ">  AL> Who has a null modem cable?")) << demo.screen.Row(3);
    demo.Type(std::string(kDownKey) + kDownKey + " ");
    ASSERT_TRUE(demo.SeeRow(5, ">* AL> And a gender changer?")) << demo.screen.Row(5);
    demo.Type("\r");
    ASSERT_TRUE(demo.SeeRow(3, "AL> And a gender changer?")) << demo.screen.Row(3);
    demo.Type("Yes, I hvae\b\b\bave one.");
    ASSERT_TRUE(demo.SeeRow(4, "Yes, I have one.")) << demo.screen.Row(4);
    demo.Type(kCtrlZ);
    ASSERT_TRUE(demo.Expect("Saved as message 2 in area 8"));
    ASSERT_TRUE(demo.Expect("]top: ")); // back in the reader
  }
  const std::string json = Board({"msg", "show", "8", "2", "--json"}).out;
  EXPECT_NE(json.find(R"("body":"AL> And a gender changer?\u000aYes, I have one.\u000a"})"), std::string::npos)
      << json;

  // Lena chooses the line editor in her settings; she reads Demo's reply, and her own
  // answer is line by line.
  Caller lena(port);
  ASSERT_TRUE(lena.LogIn("Lena Line"));
  lena.Type("Y");
  ASSERT_TRUE(lena.Expect("Editor: "));
  ASSERT_TRUE(lena.Expect("full screen"));
  lena.Type("E");
  ASSERT_TRUE(lena.Expect("Editor: "));
  ASSERT_TRUE(lena.Expect("line"));
  EXPECT_TRUE(WaitForLog("settings: \"Lena Line\" editor line"));
  lena.Type("q");
  ASSERT_TRUE(lena.Expect(kMenuPrompt));
  lena.Type("R");
  ASSERT_TRUE(lena.Expect("Cables"));
  ASSERT_TRUE(lena.Expect("]top: "));
  lena.Type("N");
  ASSERT_TRUE(lena.Expect("Re: Cables"));
  ASSERT_TRUE(lena.Expect("AL> And a gender changer?"));
  ASSERT_TRUE(lena.Expect("Yes, I have one."));
  ASSERT_TRUE(lena.Expect("]top: "));
  lena.Type("R");
  ASSERT_TRUE(lena.Expect("To (Enter for "));
  lena.Type("\r");
  ASSERT_TRUE(lena.Expect("Subject: "));
  lena.Type("\r");
  ASSERT_TRUE(lena.Expect("[y/N]"));
  lena.Type("\r");
  ASSERT_TRUE(lena.Expect("/S")); // the line editor's help
  ASSERT_TRUE(lena.Expect("D> Yes, I have one."));
  lena.Type("Thanks!\r/s\r");
  ASSERT_TRUE(lena.Expect("Saved as message 3 in area 8"));
}

TEST_F(ServeFullScreenEditor, ADraftCutOffByAHangUpComesBackInTheEditor) {
  StartServer();
  {
    Caller demo(port);
    ASSERT_TRUE(demo.LogIn("Demo"));
    demo.Type("P");
    ASSERT_TRUE(demo.Expect("To (Enter for "));
    demo.Type("\r");
    ASSERT_TRUE(demo.Expect("Subject: "));
    demo.Type("Cut short\r");
    demo.Type("The first line.\rhalf a sec");
    ASSERT_TRUE(demo.SeeRow(25, " Line 2 of 2, column 11")) << demo.screen.Row(25);
  } // the telnet client ends: a hang-up
  ASSERT_TRUE(WaitForLog("hang-up: \"Demo\" left in the messages"));
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));
  Caller demo(port);
  ASSERT_TRUE(demo.LogIn("Demo"));
  demo.Type("P");
  ASSERT_TRUE(demo.Expect("You have an unfinished message to"));
  ASSERT_TRUE(demo.Expect("Cut short"));
  demo.Type("y");
  ASSERT_TRUE(demo.SeeRow(4, "half a sec")) << demo.screen.Row(4);
  EXPECT_EQ(demo.screen.Row(3), "The first line.");
  demo.Type(std::string(kUp) + kEnd + "ond");
  ASSERT_TRUE(demo.SeeRow(4, "half a second"));
  demo.Type(kCtrlZ);
  ASSERT_TRUE(demo.Expect("Saved as message 1 in area 8"));
  const std::string json = Board({"msg", "show", "8", "1", "--json"}).out;
  EXPECT_NE(json.find(R"("subject":"Cut short")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("body":"The first line.\u000ahalf a second\u000a"})"), std::string::npos) << json;
}

} // namespace
} // namespace servetest
