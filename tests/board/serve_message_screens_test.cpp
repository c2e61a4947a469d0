// The message screens in-process on a demo board: the caller's keys from a script (a pause
// in it stands for a caller who waits), each node with a board.db connection of its own as
// the server's nodes have, and a board.db made to fail.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <algorithm>
#include <atomic>
#include <thread>

#include "board/data/board_directory.h"
#include "board/screens/message_editor.h"
#include "board/screens/message_reader.h"
#include "tests/board/serve_harness.h"
#include "tests/support/failing_wal_vfs.h"

namespace servetest {
namespace {

using support::FailingWalVfs;

// Keys as scripted. Each packet comes at once; one after a pause comes only once the board
// has waited out a read with a timeout (as a key typed after the wait for a sequence ends).
// When the script runs out the link closes, unless it is held open for keys to come.
class ScriptLink : public board::CallerLink {
public:
  struct Packet {
    std::string bytes;
    bool afterPause = false;
    int rows = 0;                 // the window's rows from this packet on (0: as they were)
    std::function<void()> before; // run as the packet is taken
    int columns = 0;              // as rows
  };

  void Type(std::string bytes, bool afterPause = false, int rows = 0, std::function<void()> before = {},
            int columns = 0) {
    Packet packet;
    packet.columns = columns;
    packet.bytes = std::move(bytes);
    packet.afterPause = afterPause;
    packet.rows = rows;
    packet.before = std::move(before);
    std::lock_guard lock(mutex_);
    packets_.push_back(std::move(packet));
    changed_.notify_all();
  }
  void HoldOpen() { held_ = true; }
  void HangUp() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Until what the caller was shown holds `part` (after `from`), or the deadline.
  bool WaitShown(const std::string &part, size_t from = 0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return shown_.find(part, from) != std::string::npos; });
  }
  std::string Shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  std::optional<uint8_t> ReadByte(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    while (at_ == current_.size()) {
      changed_.wait_for(lock, kDeadline, [&] { return !packets_.empty() || !held_; });
      if (packets_.empty()) {
        closed_ = true;
        return std::nullopt;
      }
      Packet &next = packets_.front();
      if (next.afterPause && timeout.count() >= 0) {
        next.afterPause = false;
        return std::nullopt;
      }
      if (next.before) next.before();
      if (next.rows > 0) rows_ = next.rows;
      if (next.columns > 0) columns_ = next.columns;
      current_ = std::move(next.bytes);
      at_ = 0;
      packets_.pop_front();
    }
    return static_cast<uint8_t>(current_[at_++]);
  }
  void Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    shown_ += bytes;
    changed_.notify_all();
  }
  int WindowRows() const override { return rows_; }
  int WindowColumns() const override { return columns_; }
  bool Remote() const override { return true; }
  bool Closed() const override { return closed_; }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Packet> packets_;
  std::string current_;
  size_t at_ = 0;
  bool held_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<int> rows_{25};
  std::atomic<int> columns_{80};
  std::string shown_;
};

class MessageScreens : public testing::Test {
protected:
  MessageScreens() : demo(kBoard, kPassword, 2, "message_screens") {
    FailingWalVfs::Install(); // before the nodes open board.db; it fails only when told
    for (int node = 0; node < 2; ++node) nodes.push_back(board::Board::Open(demo.Board()));
    demoId = nodes[0].Data().FindUser("Demo")->id;
    messageSettings = board::ReadMessageSettings(nodes[0].IniFile());
  }
  ~MessageScreens() override { FailingWalVfs::failing = false; }

  board::MessageStore &Messages() { return nodes[0].Data().Messages(); }
  std::optional<board::MessageSettings> messageSettings; // as the node read it; nullopt: it could not
  board::MessageRow Post(const std::string &from, const std::string &to, const std::string &subject,
                         const std::string &body, bool isPrivate = false) {
    board::NewMessage message;
    message.area = 8;
    message.from = from;
    message.to = to;
    message.subject = subject;
    message.body = body;
    message.isPrivate = isPrivate;
    return *Messages().Find(8, Messages().Post(message));
  }
  // Demo on `node` (1 or 2) with `link`'s keys, on a plain 80-column screen (an ANSI one with `ansi`).
  void OnNode(int node, ScriptLink &link, const std::function<void(board::MessageRoom &)> &screen) {
    board::Board &board = nodes[static_cast<size_t>(node - 1)];
    board::KeyReader keys(link);
    board::TerminalSettings terminal;
    terminal.ansi = ansi;
    board::CallerText text(link, keys, terminal);
    board::AreaCache areas(board.Data());
    board::MessageRoom room{board, text, *board.Data().FindUser("Demo"), 25, 80, node,
                            [this](const std::string &line) {
                              std::lock_guard lock(logMutex);
                              logged.push_back(line);
                            },
                            areas, messageSettings ? &*messageSettings : nullptr};
    screen(room);
    text.Flush();
  }
  void PostOn(int node, ScriptLink &link, const board::MessageRow *original = nullptr) {
    OnNode(node, link, [&](board::MessageRoom &room) { board::PostMessage(room, 8, original); });
  }
  std::vector<std::string> DraftBodies() {
    std::vector<std::string> bodies;
    for (const board::Draft &draft : Messages().Drafts(demoId)) bodies.push_back(draft.subject + ": " + draft.body);
    return bodies;
  }

  support::DemoBoard demo;
  std::vector<board::Board> nodes;
  int64_t demoId = 0;
  bool ansi = false;
  std::mutex logMutex;
  std::vector<std::string> logged;
};

TEST_F(MessageScreens, AReplyToPrivateMailIsPrivateWithoutAskingAndToPublicMailAsks) {
  const board::MessageRow open = Post("Sysop", "Demo", "Open", "A public line.\n");
  const board::MessageRow secret = Post("Sysop", "Demo", "Secret", "Only for Demo.\n", true);
  for (const board::MessageRow *original : {&open, &secret}) {
    SCOPED_TRACE(original->subject);
    // To and subject as offered; the public reply's privacy question takes Enter (no). Had
    // the private one been asked, Enter would have made it public.
    ScriptLink link;
    link.Type(original->isPrivate ? "\r\r/s\r" : "\r\r\r/s\r");
    PostOn(1, link, original);
    EXPECT_EQ(link.Shown().find("Private (only you") != std::string::npos, !original->isPrivate) << link.Shown();
    const int number = Messages().HighestNumber(8);
    ASSERT_GT(number, original->number) << link.Shown();
    const board::MessageRow reply = *Messages().Find(8, number);
    EXPECT_EQ(reply.replyTo, original->number);
    EXPECT_EQ(reply.isPrivate, original->isPrivate);
  }
}

TEST_F(MessageScreens, AReplyStartsWithTheOriginalQuotedAndTheCallerDeletesWhatTheyDoNotAnswer) {
  const board::MessageRow original = Post("Anna Lee", "Demo", "Cables", "Who has a null modem cable?\n\nAnd a gender changer?\n");
  ScriptLink link;
  link.Type("\r\r\r");          // to Anna Lee, "Re: Cables", public
  link.Type("/d 2-3\r");        // the blank line and the second question go
  link.Type("/d 9\rI do.\r/s\r"); // a line that is not there is refused
  PostOn(1, link, &original);
  EXPECT_NE(link.Shown().find("AL> Who has a null modem cable?"), std::string::npos) << link.Shown();
  EXPECT_NE(link.Shown().find("Lines 2 to 3 deleted."), std::string::npos);
  EXPECT_NE(link.Shown().find("/D takes line numbers of the message (1 to 1)"), std::string::npos);
  const board::MessageRow reply = *Messages().Find(8, Messages().HighestNumber(8));
  EXPECT_EQ(reply.body, "AL> Who has a null modem cable?\nI do.\n");
  EXPECT_EQ(reply.to, "Anna Lee");
}

// A [messages] the node could not read holds the post levels too: no post gets past them.
TEST_F(MessageScreens, PostingIsRefusedWhileTheMessageSettingsCannotBeRead) {
  messageSettings.reset();
  const int highest = Messages().HighestNumber(8);
  ScriptLink link;
  link.Type("\rSubject\rText.\r/s\r");
  PostOn(1, link);
  EXPECT_NE(link.Shown().find("That is not available just now."), std::string::npos) << link.Shown();
  EXPECT_EQ(Messages().HighestNumber(8), highest);
  std::lock_guard lock(logMutex);
  EXPECT_EQ(logged, std::vector<std::string>{"posting refused: board.ini's [messages] cannot be read"});
}

TEST_F(MessageScreens, NoToGoOnWithADraftAsksBeforeThrowingItAway) {
  struct Case {
    const char *answer;
    bool kept;
  } cases[] = {{"n", true}, {"\r", true}, {"y", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.answer)));
    for (const board::Draft &draft : Messages().Drafts(demoId)) Messages().DropDraft(draft.id);
    board::Draft draft{8, "Sysop", "Half done", false, 0, "typed before\n"};
    draft.node = 1;
    Messages().StoreDraft(demoId, draft);
    // No to going on, the answer to throwing it away, then a new message to All.
    ScriptLink link;
    link.Type("n" + std::string(c.answer) + "\rAnother\rNew text.\r/s\r");
    PostOn(1, link);
    EXPECT_NE(link.Shown().find("Throw the unfinished message away? [y/N]"), std::string::npos) << link.Shown();
    EXPECT_EQ(DraftBodies(), c.kept ? std::vector<std::string>{"Half done: typed before\n"} : std::vector<std::string>{});
    EXPECT_EQ(Messages().Find(8, Messages().HighestNumber(8))->subject, "Another");
  }
}

// Demo writes on node 1 while node 2, Demo too, posts: put off node 1's draft (and then writes
// one of its own) or goes on with it. Either way each node's text is kept.
TEST_F(MessageScreens, TwoNodesOfOneUserLoseNothingOfWhatEitherTyped) {
  struct Case {
    const char *name;
    std::string node2Keys;
    std::vector<std::string> drafts;
  } cases[] = {
      {"node 2 puts it off", "nn\rFrom node 2\rline two\r",
       {"From node 1: line one\nline three\n", "From node 2: line two\n"}},
      {"node 2 goes on with it", "yline two\r",
       {"From node 1: line one\nline three\n", "From node 1: line one\nline two\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const board::Draft &draft : Messages().Drafts(demoId)) Messages().DropDraft(draft.id);
    ScriptLink first;
    first.HoldOpen();
    first.Type("\rFrom node 1\rline one\r");
    std::thread node1([&] { PostOn(1, first); });
    const bool writing = first.WaitShown("  2: ");
    ScriptLink second;
    second.Type(c.node2Keys);
    if (writing) PostOn(2, second);
    first.Type("line three\r");
    first.WaitShown("  3: ");
    first.HangUp();
    node1.join();
    ASSERT_TRUE(writing) << first.Shown();
    std::vector<std::string> drafts = DraftBodies();
    std::sort(drafts.begin(), drafts.end());
    EXPECT_EQ(drafts, c.drafts) << second.Shown();
  }
}

TEST_F(MessageScreens, AStoreThatFailsWhilePostingKeepsTheTextAndSlashSTriesAgain) {
  FailingWalVfs::failing = true;
  ScriptLink link;
  link.Type("\rFull disk\rline one\r/s\r");
  link.Type("line two\r/s\r", false, 0, [] { FailingWalVfs::failing = false; });
  PostOn(1, link);
  const std::string shown = link.Shown();
  const std::string cannot = "The board cannot store your message just now. What you typed stays here; /S tries again.";
  const size_t said = shown.find(cannot);
  ASSERT_NE(said, std::string::npos) << shown;
  EXPECT_NE(shown.find(cannot, said + 1), std::string::npos) << "the failed /S is said too";
  EXPECT_NE(shown.find("Saved as message"), std::string::npos) << shown;
  const board::MessageRow saved = *Messages().Find(8, Messages().HighestNumber(8));
  EXPECT_EQ(saved.subject, "Full disk");
  EXPECT_EQ(saved.body, "line one\nline two\n");
  EXPECT_TRUE(Messages().Drafts(demoId).empty());
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged[0].find("messages: the store failed: "), std::string::npos) << logged[0];
}

TEST_F(MessageScreens, ALoneEscInTheEditorLeavesTheKeyAfterItHoweverLongTheCallerWaits) {
  ScriptLink link;
  link.Type("\rEsc\rkept\r\x1b");
  link.Type("/a\r", true);
  link.Type("y");
  PostOn(1, link);
  EXPECT_NE(link.Shown().find("Abort this message?"), std::string::npos) << link.Shown();
  EXPECT_NE(link.Shown().find("Message aborted."), std::string::npos);
  EXPECT_TRUE(Messages().Drafts(demoId).empty());
}

TEST_F(MessageScreens, TheReadersMoreFollowsAResizeAtTheNextPage) {
  std::string body;
  for (int i = 1; i <= 60; ++i) body += "Body line " + std::to_string(i) + ".\n";
  Post("Sysop", "All", "Long one", body);
  ScriptLink link;
  link.Type("\r", false, 12); // the window shrinks to 12 rows before Enter at the first More
  link.Type("ss");
  OnNode(1, link, [](board::MessageRoom &room) { board::ReadArea(room, 8); });
  const std::string shown = link.Shown();
  // 25 rows: the header's 6 and 18 lines of the body; then 11 rows, the More on the last.
  const size_t more = shown.find("-- More --");
  ASSERT_NE(more, std::string::npos) << shown;
  EXPECT_NE(shown.rfind("Body line 18.", more), std::string::npos);
  EXPECT_EQ(shown.rfind("Body line 19.", more), std::string::npos);
  EXPECT_NE(shown.find("Body line 29.", more), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Body line 30.", more), std::string::npos) << shown;
}

// The full-screen editor, on an ANSI screen of 25 rows and 80 columns.
constexpr char kUp[] = "\x1b[A", kDownKey[] = "\x1b[B", kLeft[] = "\x1b[D", kEnd[] = "\x1b[F";
constexpr char kInsert[] = "\x1b[2~", kCtrlQ[] = "\x11", kCtrlY[] = "\x19", kCtrlZ[] = "\x1a";

TEST_F(MessageScreens, TheFullScreenEditorEditsAnywhereInTheTextAndShowsWhereTheCursorIs) {
  ansi = true;
  ScriptLink link;
  link.HoldOpen();
  link.Type("\rFull screen\r"); // to All, the subject
  // A typo mended in overwrite mode, then a word added to the line above.
  link.Type(std::string("First line\rSecond lnie") + kLeft + kLeft + kLeft + kInsert + "in" + kInsert + kUp + kEnd +
            " edited");
  std::thread node([&] { PostOn(2, link); });
  const bool edited = link.WaitShown(" Line 1 of 2, column 18");
  term::Screen screen(25, 80);
  screen.Feed(link.Shown());
  link.Type(kCtrlZ);
  link.WaitShown("Saved as message");
  link.HangUp();
  node.join();
  ASSERT_TRUE(edited) << link.Shown();
  EXPECT_EQ(screen.Row(1), " To: All   Subject: Full screen");
  EXPECT_NE(screen.Row(2).find("Ctrl-Z saves  Esc aborts"), std::string::npos) << screen.Row(2);
  EXPECT_EQ(screen.Row(3), "First line edited");
  EXPECT_EQ(screen.Row(4), "Second line");
  EXPECT_EQ(screen.Row(25), " Line 1 of 2, column 18");
  EXPECT_EQ(screen.CursorRow(), 3);
  EXPECT_EQ(screen.CursorColumn(), 18);
  const board::MessageRow saved = *Messages().Find(8, Messages().HighestNumber(8));
  EXPECT_EQ(saved.subject, "Full screen");
  EXPECT_EQ(saved.body, "First line edited\nSecond line\n");
  EXPECT_TRUE(Messages().Drafts(demoId).empty());
}

TEST_F(MessageScreens, WideLettersInTheFullScreenEditorKeepTheCursorWhereTheScreenShowsIt) {
  ansi = true;
  ScriptLink link;
  link.HoldOpen();
  link.Type("\rWide\r");
  // 中 takes two cells, e with U+0301 one; forty wide letters (80 cells) pass the 79 of a
  // line, so the last goes on to the next; then back up to the first line, and a letter
  // typed after its fourth cell lands between the two wide letters.
  const std::string zhong = "\xe4\xb8\xad", wen = "\xe6\x96\x87";
  std::string forty;
  for (int i = 0; i < 20; ++i) forty += zhong + wen;
  link.Type(zhong + wen + "e\xcc\x81!\r" + forty + kUp + kUp + std::string("\x1b[H") + "\x1b[C" + "x");
  std::thread node([&] { PostOn(2, link); });
  const bool shown = link.WaitShown(" Line 1 of 3, column 4");
  term::Screen screen(25, 80);
  screen.Feed(link.Shown());
  link.Type(kCtrlZ);
  link.WaitShown("Saved as message");
  link.HangUp();
  node.join();
  ASSERT_TRUE(shown) << link.Shown();
  EXPECT_EQ(screen.Row(3), zhong + "x" + wen + "e\xcc\x81!");
  EXPECT_EQ(screen.CursorRow(), 3);
  EXPECT_EQ(screen.CursorColumn(), 4);
  EXPECT_EQ(screen.Cell(3, 4), wen);
  EXPECT_EQ(screen.Row(5), wen);
  const board::MessageRow saved = *Messages().Find(8, Messages().HighestNumber(8));
  EXPECT_EQ(saved.body, zhong + "x" + wen + "e\xcc\x81!\n" + forty.substr(0, forty.size() - 3) + "\n" + wen + "\n");
}

TEST_F(MessageScreens, AWindowNarrowedUnderTheFullScreenEditorWrapsItsLinesAgain) {
  ansi = true;
  ScriptLink link;
  link.HoldOpen();
  link.Type("\rNarrow\r");
  link.Type("the quick brown fox jumps over the lazy dog and runs far away home");
  // The window goes to 40 columns as End is typed: the line is 39 cells at most now.
  link.Type(kEnd, false, 0, {}, 40);
  std::thread node([&] { PostOn(2, link); });
  const bool shown = link.WaitShown(" Line 2 of 2, column 27");
  term::Screen screen(25, 40);
  screen.Feed(link.Shown());
  link.Type(kCtrlZ);
  link.WaitShown("Saved as message");
  link.HangUp();
  node.join();
  ASSERT_TRUE(shown) << link.Shown();
  EXPECT_EQ(screen.Row(3), "the quick brown fox jumps over the lazy");
  EXPECT_EQ(screen.Row(4), "dog and runs far away home");
  EXPECT_EQ(screen.CursorRow(), 4);
  EXPECT_EQ(screen.CursorColumn(), 27);
  EXPECT_EQ(Messages().Find(8, Messages().HighestNumber(8))->body,
            "the quick brown fox jumps over the lazy\ndog and runs far away home\n");
}

TEST_F(MessageScreens, AReplyInTheFullScreenEditorQuotesTheLinesPickedInTheQuoteWindow) {
  ansi = true;
  const board::MessageRow original = Post("Anna Lee", "Demo", "Cables", "Who has a null modem cable?\n\nAnd a gender changer?\n");
  ScriptLink link;
  link.Type("\r\r\r"); // to Anna Lee, "Re: Cables", public
  // The quote given goes (three lines up, three lines deleted); the window's third line comes back.
  link.Type(std::string(kUp) + kUp + kUp + kCtrlY + kCtrlY + kCtrlY);
  link.Type(std::string(kCtrlQ) + kDownKey + kDownKey + " \r");
  link.Type(std::string("Yes, I have one.") + kCtrlZ);
  PostOn(1, link, &original);
  const std::string shown = link.Shown();
  EXPECT_NE(shown.find("AL> Who has a null modem cable?"), std::string::npos) << shown;
  EXPECT_NE(shown.find(">* AL> And a gender changer?"), std::string::npos) << "the line marked in the window";
  EXPECT_NE(shown.find("1 line quoted."), std::string::npos);
  const board::MessageRow reply = *Messages().Find(8, Messages().HighestNumber(8));
  EXPECT_EQ(reply.body, "AL> And a gender changer?\nYes, I have one.\n");
  EXPECT_EQ(reply.replyTo, original.number);
  EXPECT_EQ(reply.to, "Anna Lee");
}

// A reply taken up again from its draft quotes the message it answers, when the caller may read it.
TEST_F(MessageScreens, AReplysDraftTakenUpAgainQuotesTheMessageItAnswersIfTheCallerMayReadIt) {
  ansi = true;
  const board::MessageRow open = Post("Anna Lee", "All", "Cables", "Who has a null modem cable?\n");
  const board::MessageRow secret = Post("Anna Lee", "Bob", "Cables", "Only for Bob.\n", true);
  for (const board::MessageRow *original : {&open, &secret}) {
    SCOPED_TRACE(original->isPrivate ? "private to another" : "public");
    for (const board::Draft &draft : Messages().Drafts(demoId)) Messages().DropDraft(draft.id);
    board::Draft draft{8, "Anna Lee", "Re: Cables", false, original->number, "I do.\n"};
    draft.node = 1;
    Messages().StoreDraft(demoId, draft);
    ScriptLink link;
    link.Type(std::string("y") + kCtrlQ + "\r" + kCtrlZ);
    PostOn(1, link);
    const board::MessageRow saved = *Messages().Find(8, Messages().HighestNumber(8));
    EXPECT_EQ(saved.replyTo, original->number);
    if (original->isPrivate) {
      EXPECT_NE(link.Shown().find("There is nothing to quote: this message answers none."), std::string::npos);
      EXPECT_EQ(link.Shown().find("Only for Bob."), std::string::npos);
      EXPECT_EQ(saved.body, "I do.\n");
    } else {
      EXPECT_EQ(saved.body, "I do.\nAL> Who has a null modem cable?\n");
    }
  }
}

TEST_F(MessageScreens, TheFullScreenEditorAtTheMessagesLimitsRefusesMoreAndNamesThem) {
  ansi = true;
  std::string manyLines, manyBytes;
  for (size_t i = 0; i < board::kMaxBodyLines; ++i) manyLines += "l\n";
  for (int i = 0; i < 819; ++i) manyBytes += std::string(79, 'b') + "\n"; // 80 bytes a line
  manyBytes += std::string(15, 'e') + "\n";                                // to 64 KiB exactly
  for (const std::string *body : {&manyLines, &manyBytes}) {
    SCOPED_TRACE(body->size());
    for (const board::Draft &draft : Messages().Drafts(demoId)) Messages().DropDraft(draft.id);
    board::Draft draft{8, "All", "At the limit", false, 0, *body};
    draft.node = 1;
    Messages().StoreDraft(demoId, draft);
    ScriptLink link;
    link.Type(std::string("yx\r") + kUp + kEnd + "x" + kCtrlZ); // going on; a character at the end and at a line's end
    PostOn(1, link);
    EXPECT_NE(link.Shown().find("The message is full (1000 lines or 64 KiB); Ctrl-Z saves it."), std::string::npos);
    EXPECT_EQ(Messages().Find(8, Messages().HighestNumber(8))->body, *body);
  }
}

TEST_F(MessageScreens, TheFullScreenEditorStoresTheDraftAtEachChangeOfLineAndAfterAHangUp) {
  ansi = true;
  ScriptLink link;
  link.HoldOpen();
  link.Type("\rHalf done\rline one\r");
  std::thread node([&] { PostOn(2, link); });
  const bool moved = link.WaitShown(" Line 2 of 2, column 1");
  const std::vector<std::string> stored = DraftBodies();
  link.Type("line tw");
  link.WaitShown(" Line 2 of 2, column 8");
  link.HangUp();
  node.join();
  ASSERT_TRUE(moved) << link.Shown();
  EXPECT_EQ(stored, std::vector<std::string>{"Half done: line one\n"});
  EXPECT_EQ(DraftBodies(), std::vector<std::string>{"Half done: line one\nline tw\n"});

  // The next post offers it; the cursor waits on a fresh line after it, where "/S" alone saves.
  ScriptLink again;
  again.Type(std::string("y") + kUp + kEnd + "o" + kDownKey + "/s\r");
  PostOn(1, again);
  EXPECT_NE(again.Shown().find("You have an unfinished message to"), std::string::npos) << again.Shown();
  const board::MessageRow saved = *Messages().Find(8, Messages().HighestNumber(8));
  EXPECT_EQ(saved.subject, "Half done");
  EXPECT_EQ(saved.body, "line one\nline two\n");
  EXPECT_TRUE(Messages().Drafts(demoId).empty());
}

TEST_F(MessageScreens, EscInTheFullScreenEditorAsksOnlyYesAbortsAndAnEmptyMessageIsNotSaved) {
  ansi = true;
  const int highest = Messages().HighestNumber(8);
  ScriptLink link;
  link.Type(std::string("\rTo go\r") + kCtrlZ + "typed\r\x1b");
  link.Type("n", true);
  link.Type("more\x1b");
  link.Type("y", true);
  PostOn(1, link);
  const std::string shown = link.Shown();
  EXPECT_NE(shown.find("There is nothing to save yet; Esc aborts."), std::string::npos);
  const size_t asked = shown.find("Abort this message? [y/N]");
  ASSERT_NE(asked, std::string::npos) << shown;
  EXPECT_NE(shown.find("Abort this message? [y/N]", asked + 1), std::string::npos);
  EXPECT_NE(shown.find("Message aborted."), std::string::npos);
  EXPECT_EQ(Messages().HighestNumber(8), highest);
  EXPECT_TRUE(Messages().Drafts(demoId).empty());
}

TEST_F(MessageScreens, AStoreThatFailsUnderTheFullScreenEditorKeepsTheTextAndCtrlZTriesAgain) {
  ansi = true;
  FailingWalVfs::failing = true;
  ScriptLink link;
  link.Type(std::string("\rFull disk\rline one\r") + kCtrlZ);
  link.Type(std::string("line two") + kCtrlZ, false, 0, [] { FailingWalVfs::failing = false; });
  PostOn(1, link);
  const std::string shown = link.Shown();
  const std::string cannot = "The board cannot store your message just now; Ctrl-Z tries again.";
  const size_t said = shown.find(cannot);
  ASSERT_NE(said, std::string::npos) << shown;
  EXPECT_NE(shown.find(cannot, said + 1), std::string::npos) << "the failed Ctrl-Z is said too";
  const board::MessageRow saved = *Messages().Find(8, Messages().HighestNumber(8));
  EXPECT_EQ(saved.subject, "Full disk");
  EXPECT_EQ(saved.body, "line one\nline two\n");
  EXPECT_TRUE(Messages().Drafts(demoId).empty());
}

TEST_F(MessageScreens, AnAnsiCallerWhoChoseTheLineEditorWritesInIt) {
  ansi = true;
  board::UserRow demoRow = *nodes[0].Data().FindUser("Demo");
  demoRow.fullScreenEditor = false;
  nodes[0].Data().UpdateUser(demoRow);
  ScriptLink link;
  link.Type("\rLines\rone line\r/s\r");
  PostOn(1, link);
  EXPECT_NE(link.Shown().find("  1:"), std::string::npos) << link.Shown();
  EXPECT_EQ(link.Shown().find("Ctrl-Z saves"), std::string::npos);
  EXPECT_EQ(Messages().Find(8, Messages().HighestNumber(8))->body, "one line\n");
}

} // namespace
} // namespace servetest
