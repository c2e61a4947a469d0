// What the sysop is shown of text from outside: every way a text could steer the terminal
// or reorder itself becomes a visible escape, everything else stays as it is, and a quoted
// log value always ends at its own closing quote.
#include "board/common/visible_text.h"

#include <gtest/gtest.h>

namespace {

TEST(VisibleText, EscapesWhatCouldSteerOrReorderAndKeepsTheRest) {
  struct Case {
    std::string in, shown;
  } cases[] = {
      {"Plain Name 42", "Plain Name 42"},
      {"caf\xc3\xa9 \xe2\x94\x80", "caf\xc3\xa9 \xe2\x94\x80"},   // UTF-8 text, a box line
      {"\x1b[2Jx\x07", "^[[2Jx^G"},                                // C0 controls
      {"a\x7f", "a^?"},                                             // DEL
      {"\xc2\x9b" "31m", "<U+009B>31m"},                            // C1 CSI
      {"abc\xe2\x80\xae" "fdp.exe", "abc<U+202E>fdp.exe"},          // right-to-left override
      {"\xe2\x81\xa6x\xe2\x81\xa9", "<U+2066>x<U+2069>"},           // isolates
      {"\xe2\x80\x8f", "<U+200F>"},                                 // right-to-left mark
      {"bad \xff byte", "bad <0xFF> byte"},                         // not UTF-8
      {"\xc0\xaf", "<0xC0><0xAF>"},                                 // overlong slash
      {"\xed\xa0\x80", "<0xED><0xA0><0x80>"},                       // a surrogate
      {"cut \xe2\x94", "cut <0xE2><0x94>"},                         // cut short
      {"line\nnext\ttab", "line^Jnext^Itab"},
  };
  for (const Case &c : cases) EXPECT_EQ(board::VisibleText(c.in), c.shown) << c.in;
  EXPECT_EQ(board::VisibleText("line\nnext\ttab\x1b", true), "line\nnext\ttab^[");
}

TEST(QuotedText, AValueEndsAtItsOwnQuote) {
  EXPECT_EQ(board::QuotedText("Demo"), "\"Demo\"");
  EXPECT_EQ(board::QuotedText("x\": wrong password (peer 10.9.8.7:1"), "\"x\\\": wrong password (peer 10.9.8.7:1\"");
  EXPECT_EQ(board::QuotedText("a\\\"b\x1b"), "\"a\\\\\\\"b^[\"");
}

} // namespace
