// Cells a character takes, against the terminal model that the caller's screen is drawn
// from: each letter printed between two marks, and the cursor says how far it went.
#include <gtest/gtest.h>

#include "board/common/cell_width.h"
#include "tests/support/screen.h"

namespace {

// Encodes by size of the code: one byte below 0x80, then two, three or four. U+4E2D takes three:
// 0xE0 | 4, 0x80 | 0x38 and 0x80 | 0x2D give E4 B8 AD. Surrogates and codes past 0x10FFFF are not
// checked for, so callers must not pass them.
std::string Utf8(uint32_t code) {
  std::string text;
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
  return text;
}

TEST(CellWidth, EachLetterTakesTheCellsTheScreenGivesIt) {
  // The same expected width is held against CellWidth and against the screen, so a failure tells
  // which of the two disagrees with the table.
  struct Case {
    const char *name;
    uint32_t code;
    int cells;
  } cases[] = {
      {"a Latin letter", 'A', 1},
      {"a Latin-1 letter", 0xE9, 1},
      {"a box-drawing line", 0x2500, 1},
      {"a combining acute", 0x0301, 0},
      {"a Hebrew point", 0x05B4, 0},
      {"a Devanagari virama", 0x094D, 0},
      {"a variation selector", 0xFE0F, 0},
      {"a zero-width space", 0x200B, 0},
      {"a Hangul initial jamo", 0x1100, 2},
      {"a CJK ideograph", 0x4E2D, 2},
      {"the ideographic space", 0x3000, 2},
      {"the ideographic half fill space, the gap in that block", 0x303F, 1},
      {"hiragana", 0x3042, 2},
      {"a Hangul syllable", 0xAC00, 2},
      {"the last Hangul syllable", 0xD7A3, 2},
      {"a fullwidth Latin letter", 0xFF21, 2},
      {"a halfwidth katakana", 0xFF76, 1},
      {"a watch emoji in the symbols", 0x231A, 2},
      {"a star emoji", 0x2B50, 2},
      {"a grinning face", 0x1F600, 2},
      {"a rocket", 0x1F680, 2},
      {"a thinking face", 0x1F914, 2},
      {"a CJK ideograph of plane 2", 0x20000, 2},
      {"a check mark without emoji width", 0x2714, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(board::CellWidth(c.code), c.cells);
    // A new screen for each case, so the cursor starts in the first column.
    term::Screen screen(3, 20);
    // After a letter, so that a mark has something to sit on.
    screen.Feed("a" + Utf8(c.code));
    // Columns count from 1 and the letter "a" moves the cursor to 2, so what is beyond 2 is the
    // character's own width. An ideograph leaves the cursor at 4, giving 2; a combining acute
    // leaves it at 2, giving 0.
    EXPECT_EQ(screen.CursorColumn() - 2, c.cells);
  }
}

TEST(CellWidth, TextIsMeasuredAndCutWithoutSplittingALetter) {
  struct Case {
    const char *name;
    std::string text;
    size_t cells;    // of the whole text
    // Widths are in cells but the result is in bytes. In the text of a, an ideograph and b, a
    // width of 2 has room for the a alone, 1 byte; a width of 3 takes the ideograph's three bytes
    // as well, 4 in all.
    size_t fitIn;    // a width
    size_t fitBytes; // what of the text fits in it
  } cases[] = {
      {"plain letters", "abc", 3, 2, 2},
      {"a wide letter that would pass the width stays out whole",
       "a\xe4\xb8\xad"
       "b",
       4, 2, 1},
      {"a wide letter that fits is in",
       "a\xe4\xb8\xad"
       "b",
       4, 3, 4},
      {"a mark after the last letter that fits comes with it", "ae\xcc\x81x", 3, 2, 4},
      {"a byte that starts no character takes a cell",
       "a\xff"
       "b",
       3, 2, 2},
      {"nothing fits in no cells", "\xe4\xb8\xad", 2, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(board::CellsIn(c.text), c.cells);
    // The cut comes after marks of no width: in "ae\xcc\x81x" two cells are full after the e, yet
    // the accent's two bytes still belong to it, so the result is 4 and not 2.
    EXPECT_EQ(board::ByteOfCell(c.text, c.fitIn), c.fitBytes);
  }
}

} // namespace
