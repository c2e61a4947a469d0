// Message text on its way to a caller: wrapping at the screen width, control characters
// made visible, and characters a terminal would take as a command or a host colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/common/visible_text.h"
#include "board/screens/caller_text.h"
#include "board/screens/message_editor.h"
#include "tests/support/recording_caller.h"

namespace {

using Lines = std::vector<std::string>;

// Tables of cases are run through the body wrapping, the caret notation and CallerText, and the
// exact resulting text is compared. The CallerText tests talk to a Recorder in place of a real
// line: it hands out `typed` byte by byte and gathers in `written` what would have been sent. Each
// case gets a Recorder and settings of its own, so nothing carries over from one to the next.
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
  // In "aaa bbb ccc" at width 8 the eighth character is a blank; the line breaks there and the
  // blank is dropped. In the accented case the first word is 5 characters but 10 bytes, so
  // counting bytes would cut it at width 6.
  for (const Case &c : cases) EXPECT_EQ(board::WrapBody(c.body, c.width), c.lines) << c.name;
}

TEST(QuotedBody, EachLineAfterTheAuthorsInitialsWrappedToTheWidth) {
  struct Case {
    const char *name;
    std::string author;
    std::string body;
    size_t width;
    std::string quoted;
  } cases[] = {
      {"two words", "Anna Lee", "Hello.\n", 40, "AL> Hello.\n"},
      {"three at most", "john q public jr", "x\n", 40, "JQP> x\n"},
      {"one word", "Sysop", "x\n", 40, "S> x\n"},
      {"a name's first letter in UTF-8", "Émile Zola", "x\n", 40, "ÉZ> x\n"},
      {"blank lines kept blank, none at the end", "Anna Lee", "one\n\ntwo\n\n\n", 40, "AL> one\n\nAL> two\n"},
      {"wrapped to fit the width with the prefix", "Anna Lee", "aaaa bbbb cccc\n", 14, "AL> aaaa bbbb\nAL> cccc\n"},
      {"controls of the original blanked", "Anna Lee", "a\x1b[2Jb\n", 40, "AL> a [2Jb\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(board::QuotedBody(c.author, c.body, c.width), c.quoted) << c.name;
}

// A control byte is shown as a caret and the character 0x40 away: 0x1b gives ^[ and 0x7f gives ^?.
// U+009B is matched as the two-byte character, since a terminal may take it as the start of a
// command. `multiLine` spares only line ends and tabs.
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

using Recorder = test::RecordingCaller;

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
    board::KeyReader keys(link);
    board::CallerText text(link, keys, settings);
    text.SayOutside(c.text);
    text.Flush();
    EXPECT_EQ(link.written, c.sent) << c.text;
  }
}

TEST(CallerText, WhatACallerTypesComesBackAsUtf8InEitherCharset) {
  struct Case {
    const char *name;
    bool utf8;
    std::string typed;
    size_t limit;
    std::string line;
  } cases[] = {
      {"utf-8 as typed", true, "caf\xc3\xa9 \xe2\x95\x94\r", 20, "café ╔"},
      {"cp437 converted", false, "caf\x82 \xc9\r", 20, "café ╔"},
      {"backspace takes a whole character", true, "ab\xc3\xa9\x7f\x08x\r", 20, "ax"},
      {"escape sequences and controls dropped", true, "a\x1b[2Jb\x01\x1b[Ac\r", 20, "abc"},
      {"the limit counts characters", true, "\xc3\xa9\xc3\xa9\xc3\xa9\r", 2, "éé"},
      {"a stray continuation byte", true, "\x80ok\r", 20, "ok"},
      {"a Linux-console F1 dropped whole", true, "a\x1b[[Ab\x1b[[Ec\r", 20, "abc"},
      {"function and cursor keys dropped whole", true, "a\x1bOPb\x1b[15~c\x1b[1;5Dd\r", 20, "abcd"},
      {"a lone Esc leaves the key after it", true, "a\x1b/b\r", 20, "a/b"},
  };
  for (const Case &c : cases) {
    Recorder link;
    link.typed = c.typed;
    board::TerminalSettings settings;
    settings.utf8 = c.utf8;
    board::KeyReader keys(link);
    board::CallerText text(link, keys, settings);
    std::optional<std::string> line = text.ReadText(c.limit);
    ASSERT_TRUE(line) << c.name;
    EXPECT_EQ(*line, c.line) << c.name;
  }
}

} // namespace
