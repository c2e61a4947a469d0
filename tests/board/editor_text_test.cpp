// The full-screen editor's text without a terminal: keys in a short script, the text and
// the cursor after them.
#include <gtest/gtest.h>

#include "board/screens/editor_text.h"

namespace {

using board::EditorText;
using Outcome = EditorText::Outcome;

// Script bytes: \r Enter, \b Backspace, \x7f Delete, \x19 delete line, \x01 Home, \x05 End,
// \x02 Left, \x06 Right, \x10 Up, \x0e Down, \x0f Insert (typing overwrites, or inserts
// again); anything else is typed, a UTF-8 character whole. The last key's outcome.
Outcome Press(EditorText &text, std::string_view script) {
  // Cursor keys and Insert leave this as it was, so the result is the outcome of the last key that
  // typed, split or deleted. A script of cursor keys alone gives Nothing.
  Outcome last = Outcome::Nothing;
  for (size_t i = 0; i < script.size();) {
    const auto byte = static_cast<unsigned char>(script[i]);
    // The lead byte gives the length of a character: é begins with 0xC3 and takes two bytes, 中
    // with 0xE4 and takes three, an emoji with 0xF0 and takes four. Key bytes are below 0x80 and
    // take one. The script must hold whole characters, since a continuation byte met here would be
    // taken for a lead byte.
    size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    switch (byte) {
    case '\r': last = text.Enter(); break;
    case '\b': last = text.Backspace(); break;
    case 0x7F: last = text.Delete(); break;
    case 0x19: last = text.DeleteLine(); break;
    case 0x01: text.Home(); break;
    case 0x05: text.End(); break;
    case 0x02: text.Left(); break;
    case 0x06: text.Right(); break;
    case 0x10: text.Up(); break;
    case 0x0E: text.Down(); break;
    case 0x0F: text.ToggleInsert(); break;
    default: last = text.Type(script.substr(i, length)); break;
    }
    i += length;
  }
  return last;
}

// In the first case "the quick " fills ten characters and the "b" would be an eleventh, so the
// line breaks at its last blank, which is dropped. "brown fox" then leaves the cursor on row 1,
// column 9.
TEST(EditorText, KeysWrapJoinAndDeleteAsACallerExpects) {
  struct Case {
    const char *name;
    // A literal is cut in two where a hex escape is followed by a letter that is also a hex digit:
    // "\xae" "b" is two characters, while joined up the "b" would be read as part of the escape.
    std::string keys;
    std::string body; // as stored
    // Both count from zero, and the column counts characters, not bytes. In the Up and Down case
    // End sets the wanted column to 9; "ab" can give 2 and "longer" 6, so the cursor ends at 6 and
    // not at the 2 it passed through.
    size_t row, column;
  } cases[] = {
      {"a line wraps at its last blank as the caller types", "the quick brown fox", "the quick\nbrown fox\n", 1, 9},
      {"a blank past the width starts the next line", "abcdefghij k", "abcdefghij\nk\n", 1, 1},
      {"a word longer than the line breaks at the width", "abcdefghijkl", "abcdefghij\nkl\n", 1, 2},
      {"typing inside a full line pushes its last word on; the cursor stays", "aaa bbb cc\x01x", "xaaa bbb\ncc\n", 0, 1},
      {"Backspace at a line's start joins it to the line before", "one\rtwo\x01\b", "onetwo\n", 0, 3},
      {"a join too long for the width is wrapped again", "aaaa bbbb\rcccc\x01\b", "aaaa\nbbbbcccc\n", 1, 4},
      {"Delete at a line's end takes the next line up", "ab\rcd\x10\x05\x7f", "abcd\n", 0, 2},
      {"Delete inside a line takes the character under the cursor", "abc\x02\x02\x7f", "ac\n", 0, 1},
      {"the line splits at the cursor on Enter", "abcd\x02\x02\r", "ab\ncd\n", 1, 0},
      {"delete line takes the cursor's line", "one\rtwo\rthree\x10\x19", "one\nthree\n", 1, 0},
      {"delete line on the only line empties it", "solo\x19", "", 0, 0},
      {"letters of UTF-8 are characters for the width", "ééééé ääää ü", "ééééé ääää\nü\n", 1, 1},
      {"Left and Backspace take a UTF-8 letter whole", "añb\x02\b", "ab\n", 0, 1},
      {"Insert makes typing overwrite", "abc\x01\x0fX", "Xbc\n", 0, 1},
      {"Left at a line's start goes to the end of the one before", "ab\rc\x01\x02x", "abx\nc\n", 0, 3},
      {"Up and Down keep the column they began from", "long line\rab\rlonger\x10\x10\x05\x0e\x0e", "long line\nab\nlonger\n", 2, 6},
      {"Backspace at the very start does nothing", "\b", "", 0, 0},
      {"a C1 control and a mark that reorders text are not typed", "a\xc2\x9b\xe2\x80\xae" "b", "ab\n", 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new editor for each case, so overwrite mode or a remembered column cannot leak into the
    // next one. Its width is ten, which the lengths in the table are built around.
    EditorText text("", 10);
    Press(text, c.keys);
    EXPECT_EQ(text.Body(), c.body);
    EXPECT_EQ(text.Row(), c.row);
    EXPECT_EQ(text.Column(), c.column);
  }
}

TEST(EditorText, WideLettersTakeTwoCellsAndMarksNoneForTheCursorAndTheWrap) {
  // 中 and 文 take two cells each; e and U+0301 make one letter in one cell.
  const std::string zhong = "\xe4\xb8\xad", wen = "\xe6\x96\x87", acute = "\xcc\x81";
  // Four wide letters are eight cells, so a fifth fills the line of ten and a sixth has to wrap.
  const std::string four = zhong + wen + zhong + wen;
  struct Case {
    const char *name;
    std::string keys;
    std::string body;
    // The column counts code points and the cell counts places on the screen. In "a, emoji, b" the
    // cursor ends at column 3 but cell 4; after e with its mark it is at column 2 but cell 1.
    size_t row, column, cell;
  } cases[] = {
      {"five wide letters fill a line of ten cells", four + zhong + wen, four + zhong + "\n" + wen + "\n", 1, 1, 2},
      {"a wide letter that would pass the width goes to the next line whole", "abcdefghi" + zhong,
       "abcdefghi\n" + zhong + "\n", 1, 1, 2},
      {"an emoji takes two cells", "a\xf0\x9f\x98\x80" "b", "a\xf0\x9f\x98\x80" "b\n", 0, 3, 4},
      {"a combining mark takes none and wraps with its letter", "abcdefghije" + acute, "abcdefghij\ne" + acute + "\n", 1, 2, 1},
      {"Left steps over a letter and its mark at once", "ae" + acute + "b\x02\x02x", "axe" + acute + "b\n", 0, 2, 2},
      {"Delete takes a letter with its mark", "ae" + acute + "b\x02\x02\x7f", "ab\n", 0, 1, 1},
      {"Up aims for the cell it left, not the character", four + "\rabcdef\x10", four + "\nabcdef\n", 0, 3, 6},
      {"Up onto a wide letter's second cell lands on the letter", zhong + wen + "\rabc\x10", zhong + wen + "\nabc\n", 0, 1, 2},
      {"overwriting a wide letter takes it whole", zhong + wen + "\x01\x0f" "ab", "ab\n", 0, 2, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EditorText text("", 10);
    Press(text, c.keys);
    EXPECT_EQ(text.Body(), c.body);
    EXPECT_EQ(text.Row(), c.row);
    EXPECT_EQ(text.Column(), c.column);
    EXPECT_EQ(text.Cell(), c.cell);
  }
}

TEST(EditorText, AnEditPastALimitIsRefusedWholeAndTheTextStays) {
  struct Case {
    const char *name;
    // Lines first, then bytes. The bytes include the newline that ends a line: "123456789" is
    // stored as ten, so the next digit is refused, and "12345678" is stored as nine, so the two
    // bytes of é would make eleven.
    EditorText::Limits limits;
    std::string before; // typed first, within the limits
    std::string refused;
    std::string body;
  } cases[] = {
      {"a line past the line limit", {3, 100}, "a\rb\rc\r", "d", "a\nb\nc\n"},
      {"a byte past the size", {10, 10}, "123456789", "0", "123456789\n"},
      {"a UTF-8 letter counts its bytes for the size", {10, 10}, "12345678", "é", "12345678\n"},
      {"a wrap that would make a line too many", {1, 100}, "aaaa bbbbb", "b", "aaaa bbbbb\n"},
      {"a join whose wrap would make a line too many", {2, 100}, "aaaa bbbb\rccccccccc\x01", "\b", "aaaa bbbb\nccccccccc\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EditorText text("", 10, c.limits);
    Press(text, c.before);
    // Taken after the permitted keys and before the refused one. Comparing it with the table as
    // well shows that the first part was accepted in full, so the refusal is for the last key.
    const std::string body = text.Body();
    const size_t row = text.Row(), column = text.Column();
    EXPECT_EQ(Press(text, c.refused), Outcome::Full);
    EXPECT_EQ(text.Body(), body);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(text.Row(), row);
    EXPECT_EQ(text.Column(), column);
  }
  // The text has one line and the cursor waits on the empty one after it. Two more lines would
  // make three against a limit of two, so neither goes in; one alone fits, which also shows that
  // the refused call left nothing behind.
  EditorText text("one\n", 10, {2, 100});
  EXPECT_EQ(text.InsertLines({"AL> a", "AL> b"}), Outcome::Full);
  EXPECT_EQ(text.InsertLines({"AL> a"}), Outcome::Done);
  EXPECT_EQ(text.Body(), "one\nAL> a\n");
}

TEST(EditorText, ATextTakenUpIsWrappedCleanedAndTheCursorWaitsAfterIt) {
  EditorText text("AL> one two three four\n\x1b[2J red\n\n\n", 12);
  // ESC has become a blank, so no control sequence is kept, and the blank lines at the end have
  // shrunk to the one the cursor waits on.
  EXPECT_EQ(text.Lines(), (std::vector<std::string>{"AL> one two", "three four", " [2J red", ""}));
  EXPECT_EQ(text.Row(), 3u);
  EXPECT_EQ(text.Column(), 0u);
  // Lines put in before the cursor's line, wrapped, the cursor staying on its own line.
  EditorText quoting("mine\n", 12);
  // From the empty last line to "mine", row 0. The first quoted line wraps into two rows at width
  // 12 and the second takes one, so "mine" and the cursor move down to row 3.
  quoting.Up();
  EXPECT_EQ(quoting.InsertLines({"AL> a long quoted line", "AL> b"}), Outcome::Done);
  EXPECT_EQ(quoting.Body(), "AL> a long\nquoted line\nAL> b\nmine\n");
  EXPECT_EQ(quoting.Row(), 3u);
}

TEST(EditorText, ANarrowerWindowWrapsEveryLineAgainAndCutsNone) {
  struct Case {
    const char *name;
    size_t width;
    std::string body;
    size_t row, column;
  } cases[] = {
      // The cursor was on the "q" of "quick" (row 1, column 9).
      {"each long line wraps at its last blank, the cursor on its letter", 10,
       "one\nthe lazy\nquick\nbrown fox\nshort\n", 2, 0},
      {"a wider window leaves the lines as they are", 40, "one\nthe lazy quick brown fox\nshort\n", 1, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EditorText text("one\nthe lazy quick brown fox\nshort\n", 30);
    // A new text leaves the cursor on the empty row 3, so two steps up reach the long line on row
    // 1. Nine steps right pass "the lazy " and stop on the "q".
    text.Up();
    text.Up();
    for (int i = 0; i < 9; ++i) text.Right();
    ASSERT_EQ(text.Column(), 9u);
    text.SetWidth(c.width);
    EXPECT_EQ(text.Body(), c.body);
    EXPECT_EQ(text.Row(), c.row);
    EXPECT_EQ(text.Column(), c.column);
    EXPECT_EQ(text.Width(), c.width);
  }

  // Wrapped past the line limit, the text still takes what does not make it larger.
  EditorText::Limits limits;
  limits.lines = 3;
  EditorText full("the lazy quick brown fox\nshort\n", 30, limits);
  // Narrowing is not refused though it makes four lines against a limit of three: the long line
  // becomes "the lazy", "quick" and "brown fox", with "short" after them.
  full.SetWidth(10);
  EXPECT_EQ(full.Lines().size(), 5u); // four of text and the cursor's empty one
  EXPECT_EQ(Press(full, "x"), Outcome::Full);
  EXPECT_EQ(Press(full, "\x10\x19"), Outcome::Done); // "short" goes
  // The text is back at its three lines here, and taking a character off the end of "brown fox" is
  // accepted.
  EXPECT_EQ(Press(full, "\x10\x05\b"), Outcome::Done);
  EXPECT_EQ(full.Body(), "the lazy\nquick\nbrown fo\n");
}

} // namespace
