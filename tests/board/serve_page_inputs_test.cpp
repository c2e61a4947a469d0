// Pages in-process over the board's files: what a sender may type and where a page is
// refused (on one machine and across machines), the rate limit, and a page whose text
// carries control bytes and escapes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>

#include "board/screens/page.h"
#include "tests/support/recording_caller.h"

namespace {

namespace fs = std::filesystem;

// Plays both ends of paging in one process, with recorded callers instead of a network and page
// files in a temporary directory. Send types a sender's keys against a fixed set of callers online
// and returns what that sender saw; the tests then take what was delivered with Collect, or show
// it to a receiver with ShowPages. Both take pages away, so a later check on a node starts from
// nothing. Time is a number handed to Send, and the rate limit carries over from one Send to the
// next, so a test that sends again must move the time on itself.
board::TerminalSettings Plain() {
  board::TerminalSettings settings;
  settings.ansi = false;
  return settings;
}

class PageInputs : public testing::Test {
protected:
  PageInputs() {
    std::string pattern = (fs::temp_directory_path() / "pages_XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so it needs a string it may change, not a
    // constant.
    system = mkdtemp(pattern.data());
  }
  ~PageInputs() override { fs::remove_all(system); }

  // The sender on node 1 of `machine` types `keys`; what they were shown.
  std::string Send(const std::string &keys, std::time_t now = 1000, const std::string &machine = "") {
    test::RecordingCaller link(keys, true, 25);
    board::KeyReader reader(link);
    board::CallerText text(link, reader, Plain());
    // Node 1 is the sender's; node 2 has Other, node 4 Quiet (pages off); node 3 is free;
    // across machines, node 2 of machine beta has Far.
    std::vector<board::OnlineNode> online{{machine, 1, "Demo", "", 0}, {machine, 2, "Other", "", 0},
                                          {machine, 4, "Quiet", "", 0}};
    if (!machine.empty()) online.push_back({"beta", 2, "Far", "", 0});
    // The clock stands still at `now` for the whole call, and Quiet is the one name that refuses
    // pages.
    board::PageCall call{text,    carrier, [online] { return online; }, machine, 1, 7, "Demo",
                         [](const std::string &name) { return name != "Quiet"; }, nullptr, [now] { return now; }};
    board::SendPage(call);
    // Flushed first, so that text still held back is in what the link recorded.
    text.Flush();
    return link.written;
  }

  fs::path system;
  // Built before the constructor's body has made the directory; SetUp puts one over the real
  // directory in its place.
  board::NodePageFiles carrier{""};
  void SetUp() override { carrier = board::NodePageFiles(system); }
};

TEST_F(PageInputs, ARefusedPageSaysWhyInALineAndSendsNothing) {
  const struct {
    std::string keys;
    std::string line;
    std::string machine = "";
  } cases[] = {
      {"3\r", "Node 3 has no caller."},
      {"9\r", "Node 9 has no caller."},
      {"Nobody\r", "Nobody is not on the board just now."},
      {"1\r", "That is your own node."},
      {"demo\r", "That is your own node."},
      {"4\r", "Quiet does not take pages."},
      {"quiet\r", "Quiet does not take pages."},
      // Across machines: a bare number is the sender's machine, MACHINE/N another's.
      {"alpha/1\r", "That is your own node.", "alpha"},
      {"1\r", "That is your own node.", "alpha"},
      {"beta/3\r", "Node beta/3 has no caller.", "alpha"},
      {"gamma/2\r", "Node gamma/2 has no caller.", "alpha"},
      {"beta/\r", "beta/ is not on the board just now.", "alpha"},
      {"alpha/4\r", "Quiet does not take pages.", "alpha"},
  };
  for (const auto &c : cases) {
    // A text follows the receiver in each case, so a page wrongly let through would have something
    // to deliver and be found below. The cases share one time and one carrier: a refusal must not
    // bring up the rate limit's line in place of the next one's reason.
    EXPECT_NE(Send(c.keys + "Hello\r", 1000, c.machine).find(c.line), std::string::npos) << c.keys;
    for (int node = 1; node <= 4; ++node) EXPECT_TRUE(carrier.Collect(node).empty()) << c.keys;
  }
}

TEST_F(PageInputs, WhatIsTypedReachesTheReceiverAsOneLineOfPrintableText) {
  const struct {
    std::string typed;
    std::string delivered;
  } cases[] = {
      {"Hello there", "Hello there"},
      {"bell\x07 and\x01 colour", "bell and colour"},
      {"clear\x1b[2J screen", "clear screen"},
      {std::string(100, 'x'), std::string(board::kPageTextLimit, 'x')},
  };
  std::time_t now = 1000;
  // An escape sequence goes as a whole: from ESC [2J nothing is left, not even the printable
  // "[2J". The 100 x's are cut to the limit, and the page is still sent.
  for (const auto &c : cases) {
    EXPECT_NE(Send("Other\r" + c.typed + "\r", now).find("Page sent to Other on node 2."), std::string::npos);
    std::vector<board::Page> pages = carrier.Collect(2);
    ASSERT_EQ(pages.size(), 1u) << c.typed;
    EXPECT_EQ(pages[0].text, c.delivered);
    EXPECT_EQ(pages[0].fromNode, 1);
    EXPECT_EQ(pages[0].fromUser, "Demo");
    // Exactly one interval later is late enough; without this step the next case would meet the
    // rate limit.
    now += board::kPageInterval;
  }
  // Nothing typed sends nothing.
  Send("2\r\r", now);
  // The time was moved on after the last case, so it is the empty text that stops this page and
  // not the rate limit.
  EXPECT_TRUE(carrier.Collect(2).empty());
}

TEST_F(PageInputs, AUserOrANodeOnAnotherMachineIsPagedThereAndNamedByItsMachine) {
  const struct {
    std::string keys;
    int node;
    std::string said;
  } cases[] = {
      {"beta/2\r", 2, "Page sent to Far on node beta/2."},
      {"far\r", 2, "Page sent to Far on node beta/2."},
      {"2\r", 2, "Page sent to Other on node 2."},
      {"alpha/2\r", 2, "Page sent to Other on node 2."},
  };
  std::time_t now = 1000;
  for (const auto &c : cases) {
    EXPECT_NE(Send(c.keys + "over there\r", now, "alpha").find(c.said), std::string::npos) << c.keys;
    // Both machines' node 2 is collected here through the one carrier, so the node number does not
    // tell Other's page from Far's; toUser does.
    std::vector<board::Page> pages = carrier.Collect(c.node);
    ASSERT_EQ(pages.size(), 1u) << c.keys;
    EXPECT_EQ(pages[0].fromMachine, "alpha");
    // Told by the first key: "2" and "alpha/2" mean Other, "beta/2" and "far" mean Far.
    EXPECT_EQ(pages[0].toUser, c.keys[0] == '2' || c.keys[0] == 'a' ? "Other" : "Far");
    EXPECT_EQ(pages[0].text, "over there");
    now += board::kPageInterval;
  }
  // The receiver sees the sender's machine with the node.
  ASSERT_TRUE(carrier.Deliver("beta", 2, {1, "alpha", "Demo", "Far", "hi"}));
  test::RecordingCaller link("", true, 25);
  board::KeyReader reader(link);
  board::CallerText text(link, reader, Plain());
  EXPECT_TRUE(board::ShowPages(text, carrier, 2, "Far"));
  EXPECT_NE(link.written.find("Page from Demo on node alpha/1: hi"), std::string::npos) << link.written;
}

// The interval counts from the last page sent, not the last one tried: sent at 1000, refused at
// 1009, sent at 1010. Had the refusal at 1009 started a new interval, the third page would be
// refused too.
TEST_F(PageInputs, OnePagePerTenSecondsPerSender) {
  ASSERT_NE(Send("2\rfirst\r", 1000).find("Page sent"), std::string::npos);
  EXPECT_NE(Send("2\rsecond\r", 1009).find("One page per 10 seconds: try again in a moment."), std::string::npos);
  EXPECT_NE(Send("2\rthird\r", 1010).find("Page sent"), std::string::npos);
  std::vector<board::Page> pages = carrier.Collect(2);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].text, "first");
  EXPECT_EQ(pages[1].text, "third");
}

TEST_F(PageInputs, AShownPageCannotSteerTheScreenAndGoesOnlyToItsCaller) {
  // A carrier (another machine, say) may bring any bytes: they are shown escaped.
  ASSERT_TRUE(carrier.Deliver("", 2, {3, "", "Ev\x1b[31mil", "Other", "a\x1b[2Jb\x07\tc\r\nd%41"}));
  // Waits on the same node for someone who was there before; ShowPages goes by the name as well as
  // the node.
  ASSERT_TRUE(carrier.Deliver("", 2, {3, "", "Someone", "Earlier caller", "not for Other"}));
  test::RecordingCaller link("", true, 25);
  board::KeyReader reader(link);
  board::CallerText text(link, reader, Plain());
  // The page is addressed to "Other": the name matches whatever its case.
  EXPECT_TRUE(board::ShowPages(text, carrier, 2, "other"));
  // Control bytes come out in caret form, ESC as ^[ and tab as ^I, in the sender's name as in the
  // text. The %41 stays as it is and is not decoded to "A".
  EXPECT_NE(link.written.find("Page from Ev^[[31mil on node 3: a^[[2Jb^G^Ic^M^Jd%41"), std::string::npos)
      << link.written;
  // Holds for the whole output because Plain turns ANSI off, so the board adds no escapes of its
  // own. CR and LF are not looked for, since the board's own lines may end in them.
  EXPECT_EQ(link.written.find_first_of("\x1b\x07\t"), std::string::npos);
  EXPECT_EQ(link.written.find("not for Other"), std::string::npos);
  // Taken once.
  EXPECT_FALSE(board::ShowPages(text, carrier, 2, "Other"));
}

} // namespace
