// Message text on its way to a caller: wrapping at the screen width, control characters
// made visible, and characters a terminal would take as a command or a host colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/common/visible_text.h"
#include "board/serve/caller_text.h"
#include "board/serve/message_editor.h"

namespace {

using Lines = std::vector<std::string>;

TEST(WrapBody, BreaksLongLinesAtTheLastBlankAndCountsCharactersNotBytes) {
  struct Case {
    const char *name;
    std::string body;
    size_t width;
    Lines lines;
  } cases[] = {
      {"short lines stay", "one\ntwo\n", 10, {"one", "two"}},
      {"blank lines stay", "a\n\nb\n", 10, {"a", "", "b"}},
      {"at the last blank", "aaa bbb ccc\n", 8, {"aaa bbb", "ccc"}},
      {"exactly the width", "abcdefgh\n", 8, {"abcdefgh"}},
      {"no blank: cut", "abcdefghij\n", 4, {"abcd", "efgh", "ij"}},
      {"utf-8 counts once", "ééééé ééé\n", 6, {"ééééé", "ééé"}},
      {"no final line end", "x y", 10, {"x y"}},
  };
  for (const Case &c : cases) EXPECT_EQ(board::WrapBody(c.body, c.width), c.lines) << c.name;
}

TEST(VisibleText, ControlCharactersBecomeCaretsAndC1Codes) {
  struct Case {
    std::string text;
    bool multiLine;
    std::string shown;
  } cases[] = {
      {"plain é", false, "plain é"},
      {"\x1b[2J", false, "^[[2J"},
      {"a\x07" "b\x7f", false, "a^Gb^?"},
      {"line\nnext\ttab", false, "line^Jnext^Itab"},
      {"line\nnext\ttab", true, "line\nnext\ttab"},
      {"csi \xc2\x9b" "2J", false, "csi <U+009B>2J"},
      {"\x01\x02", true, "^A^B"},
  };
  for (const Case &c : cases) EXPECT_EQ(board::VisibleText(c.text, c.multiLine), c.shown) << c.text;
}

class Recorder : public board::CallerLink {
public:
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds) override { return std::nullopt; }
  void Write(std::string_view bytes) override { written += bytes; }
  int WindowRows() const override { return 24; }
  bool Remote() const override { return true; }
  bool Closed() const override { return false; }
  std::string written;
};

TEST(CallerText, OutsideTextNeverReachesTheTerminalAsAColourOrAControl) {
  struct Case {
    bool utf8;
    std::string text;
    std::string sent;
  } cases[] = {
      // U+263A is code page 437's 0x01, a host colour byte: sent as UTF-8 or "?", never 0x01.
      {true, "☺ ╔═╗ 東", "☺ ╔═╗ 東"},
      {false, "☺ ╔═╗ 東", "? \xc9\xcd\xbb ?"},
      {false, "\x01\x1b[31m", "^A^[[31m"},
      {true, "caf\xc3\xa9", "café"},
  };
  for (const Case &c : cases) {
    Recorder link;
    board::TerminalSettings settings;
    settings.ansi = false;
    settings.utf8 = c.utf8;
    board::CallerText text(link, settings);
    text.SayOutside(c.text);
    text.Flush();
    EXPECT_EQ(link.written, c.sent) << c.text;
  }
}

} // namespace
