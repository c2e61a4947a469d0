/*
 * Builds REP packets and checks what board::qwk::ReadRep makes of them: the fields and text of
 * sound ones, and the first problem reported for damaged or oversized ones. Reply fills in a sound
 * block, a test spoils the one thing it is about, and Rep packs the blocks into a ZIP to read. The
 * size tests use ZipBomb instead where the archive must unpack to far more than it weighs.
 */
#include <gtest/gtest.h>

#include "board/qwk/rep_reader.h"
#include "tests/qwk/qwk_reader.h"
#include "tests/qwk/zip_bomb.h"

namespace {

using qwktest::ReplyBlock;

// With a numeric conference the result is accepted as it stands, so a test that changes one field
// knows what was refused. The conference is text so that "ONE" can be written too.
ReplyBlock Reply(std::string conference, std::vector<std::string> lines) {
  ReplyBlock r;
  r.conferenceField = std::move(conference);
  r.to = "Alice";
  r.from = "DEMO USER";
  r.subject = "Re: Welcome";
  r.reference = "41";
  r.lines = std::move(lines);
  return r;
}

std::string Rep(const std::vector<ReplyBlock> &replies, const std::string &msgName = "ZEPHYR.MSG") {
  return qwktest::Zip({{msgName, qwktest::ReplyMessages("ZEPHYR", replies)}});
}

TEST(RepReader, ReadsEveryReplyWithItsFieldsAndText) {
  // The To: line and the blank line after it act as a QWKE header: the long name replaces "Alice"
  // from the fixed field, and neither line shows up in the text.
  ReplyBlock privateOne = Reply("300", {"To: Somebody With A Really Long Name", "", "Just you."});
  privateOne.status = '+';
  privateOne.reference = "";
  const auto contents =
      board::qwk::ReadRep(Rep({Reply("5", {"Thanks!", std::string(200, 'z'), ""}), privateOne}), "ZEPHYR");
  ASSERT_TRUE(contents.problems.empty()) << contents.problems.front();
  ASSERT_EQ(contents.replies.size(), 2u);
  const auto &first = contents.replies[0];
  EXPECT_EQ(first.conference, 5);
  EXPECT_EQ(first.to, "Alice");
  EXPECT_EQ(first.subject, "Re: Welcome");
  EXPECT_EQ(first.reference, 41);
  EXPECT_FALSE(first.isPrivate);
  // Each line comes back with its own newline, so the empty last line shows as a second one. The
  // 200 z's do not fit one 128-byte block, so the text must also be joined across blocks.
  EXPECT_EQ(first.text, "Thanks!\n" + std::string(200, 'z') + "\n\n");
  const auto &second = contents.replies[1];
  EXPECT_EQ(second.conference, 300);
  EXPECT_TRUE(second.isPrivate);
  EXPECT_EQ(second.reference, 0);
  EXPECT_EQ(second.to, "Somebody With A Really Long Name");
  EXPECT_EQ(second.text, "Just you.\n");
}

TEST(RepReader, TheReaderNamesTheFileEitherWay) {
  for (const char *name : {"ZEPHYR.MSG", "zephyr.msg", "MESSAGES.DAT"}) {
    const auto contents = board::qwk::ReadRep(Rep({Reply("1", {"x"})}, name), "ZEPHYR");
    EXPECT_TRUE(contents.problems.empty()) << name;
    EXPECT_EQ(contents.replies.size(), 1u) << name;
  }
}

TEST(RepReader, DamagedPacketsAreRefusedWithTheirReason) {
  const std::string good = qwktest::ReplyMessages("ZEPHYR", {Reply("1", {"fine"})});
  ReplyBlock pastEnd = Reply("1", {"text"});
  // The packets below put this reply last, so no later blocks can make up the 5 extra.
  pastEnd.blockCountAdjust = 5;
  ReplyBlock zeroBlocks = Reply("1", {"text"});
  // The header and its one text block make 2, so -2 leaves a stated count of 0.
  zeroBlocks.blockCountAdjust = -2;
  ReplyBlock control = Reply("1", {"text"});
  control.subject = "evil\x1b[2J";
  ReplyBlock letters = Reply("ONE", {"text"});
  ReplyBlock qwkeControl = Reply("1", {"Subject: clear\x1b[2J", "", "text"});

  struct Case {
    const char *what;
    std::string archive;
    std::string reason;
  };
  const Case cases[] = {
      {"not a ZIP", "PK\x03\x04 this is not really an archive", "the packet is not a ZIP archive"},
      {"no reply file", qwktest::Zip({{"README.TXT", "hello"}}), "the packet holds no ZEPHYR.MSG"},
      {"a cut block", qwktest::Zip({{"ZEPHYR.MSG", good.substr(0, good.size() - 40)}}),
       "the reply file ends inside a block (it is cut short)"},
      {"shorter than a block", qwktest::Zip({{"ZEPHYR.MSG", "ZEPHYR"}}), "the reply file is shorter than its first block"},
      {"another board's", qwktest::Zip({{"ZEPHYR.MSG", qwktest::ReplyMessages("OTHERBBS", {Reply("1", {"x"})})}}),
       "the reply packet is not for this board"},
      {"a block count past the end", Rep({Reply("1", {"ok"}), pastEnd}),
       "reply 2: its block count runs past the end of the packet"},
      {"a block count of nothing", Rep({zeroBlocks}), "reply 1: its header's block count is not a number"},
      {"control bytes in a header", Rep({control, Reply("1", {"ok"})}), "reply 1: its header holds control bytes"},
      {"control bytes in a QWKE header line", Rep({qwkeControl}), "reply 1: its header holds control bytes"},
      {"a conference that is not a number", Rep({letters}), "reply 1: its conference number is not a number"},
      {"no reply at all", Rep({}), "the reply packet holds no reply"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto contents = board::qwk::ReadRep(c.archive, "ZEPHYR");
    ASSERT_FALSE(contents.problems.empty());
    EXPECT_EQ(contents.problems.front(), c.reason);
  }
}

// A packet may unpack to far more than it weighs: it is refused whole, whether its headers
// say so, lie about it, or spread it over several files.
TEST(RepReader, PacketsThatUnpackToTooMuchAreRefusedWhole) {
  const std::string head = qwktest::ReplyMessages("ZEPHYR", {Reply("1", {"hello"})});
  std::string incompressible(6u << 20, '\0');
  uint32_t state = 12345;
  // The top byte of a generator with a fixed seed: the same bytes on each run, and too irregular
  // for deflate to shrink. Three such files pass the 16 MB total (18 MiB) though none is large for
  // its packed size.
  for (char &c : incompressible) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  struct Case {
    const char *what;
    std::string archive;
    std::string reason;
  };
  const Case cases[] = {
      {"a 2 MB bomb that says what it holds", qwktest::ZipBomb("ZEPHYR.MSG", head, 2000),
       "the packet unpacks to more than 16 MB"},
      {"a bomb under the total that says so", qwktest::ZipBomb("ZEPHYR.MSG", head, 12),
       "the packet's ZEPHYR.MSG unpacks to too much for its size"},
      {"a bomb that states a small size", qwktest::ZipBomb("ZEPHYR.MSG", head, 2000, 4096),
       "the packet's ZEPHYR.MSG unpacks to more than it says"},
      {"a bomb that states 1 MB", qwktest::ZipBomb("ZEPHYR.MSG", head, 2000, 1 << 20),
       "the packet's ZEPHYR.MSG unpacks to more than it says"},
      {"three files of 6 MB", qwktest::Zip({{"A.TXT", incompressible}, {"B.TXT", incompressible}, {"ZEPHYR.MSG", head + incompressible}}),
       "the packet unpacks to more than 16 MB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // This bounds the packed size: 2000 MiB of blanks packs to about 2 MB, the three irregular
    // files to a little over 18.
    EXPECT_LT(c.archive.size(), 21u << 20);
    const auto contents = board::qwk::ReadRep(c.archive, "ZEPHYR");
    // Even the sound reply at the front of the file must not come through.
    EXPECT_TRUE(contents.replies.empty());
    ASSERT_FALSE(contents.problems.empty());
    EXPECT_EQ(contents.problems.front(), c.reason);
  }
  // What a reader really sends, blank padding and all, still unpacks.
  const auto fine = board::qwk::ReadRep(qwktest::ZipBomb("ZEPHYR.MSG", head, 0), "ZEPHYR");
  // The same ZipBomb with no blanks added, so the refusals above come from the sizes and not from
  // the hand-made archive.
  EXPECT_TRUE(fine.problems.empty());
  EXPECT_EQ(fine.replies.size(), 1u);
}

} // namespace
