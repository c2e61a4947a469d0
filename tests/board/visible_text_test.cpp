// What the sysop is shown of text from outside: every way a text could steer the terminal
// or reorder itself becomes a visible escape, everything else stays as it is, and a quoted
// log value always ends at its own closing quote.
#include "board/common/visible_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/screens/caller_text.h"
#include "board/terminal/key_reader.h"
#include "tests/support/recording_caller.h"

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

using Recorder = test::RecordingCaller;

// The same rule on the caller's screens: whatever a stored text or a caller's typing holds,
// no C0 control but the host's own, no DEL, no C1 control and no bidi control reaches the
// caller's terminal, in either charset, whether it is shown as outside text, offered as a
// line to edit (a reply's "Re:" subject) or echoed as typed.

// The code points of the rule that `bytes` holds (bytes that are not UTF-8 count as C1
// when they are 0x80 to 0x9F, as a terminal in 8-bit mode takes them).
std::vector<uint32_t> Steering(const std::string &bytes, bool utf8) {
  std::vector<uint32_t> found;
  for (size_t at = 0; at < bytes.size();) {
    uint32_t code = static_cast<uint8_t>(bytes[at]);
    size_t length = 1;
    if (utf8 && code >= 0x80) {
      length = board::DecodeUtf8(bytes, at, code);
      if (length == 0) code = static_cast<uint8_t>(bytes[at]), length = 1;
    } else if (!utf8 && code >= 0x80) {
      code = 0x100; // a code page 437 letter or line
    }
    if (code == 0x1B && !utf8) code = 0x100; // the caller's colours come as ESC sequences only with ANSI, off here
    if (code < 0x20 && code != '\n' && code != '\r') found.push_back(code);
    if (code == 0x7F || (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
        (code >= 0x2066 && code <= 0x2069))
      found.push_back(code);
    at += length;
  }
  return found;
}

TEST(TheTextRule, NothingThatSteersTheTerminalReachesACallerOnAnyScreen) {
  const std::vector<std::pair<const char *, std::string>> hostile = {
      {"ESC", "\x1b[2J"},          {"BEL", "\x07"},          {"DEL", "\x7f"},
      {"CSI U+009B", "\xc2\x9b" "2J"}, {"OSC U+009D", "\xc2\x9d" "0;title\xc2\x9c"},
      {"RLO U+202E", "\xe2\x80\xae"},  {"LRE U+202A", "\xe2\x80\xaa"}, {"LRI U+2066", "\xe2\x81\xa6"},
      {"PDI U+2069", "\xe2\x81\xa9"},  {"a lone 0x9B", "\x9b"},
  };
  struct Screen {
    const char *name;
    std::function<void(board::CallerText &, Recorder &, const std::string &)> show;
  };
  const Screen screens[] = {
      {"a message's field or line", [](board::CallerText &text, Recorder &, const std::string &t) { text.SayOutside("Re: " + t); }},
      {"a body", [](board::CallerText &text, Recorder &, const std::string &t) { text.SayOutside(t + "\nmore\n", true); }},
      {"a reply's subject offered to edit",
       [](board::CallerText &text, Recorder &link, const std::string &t) {
         link.typed = "\r";
         (void)text.ReadText(72, board::VisibleText("Re: " + t));
       }},
      {"host text that carries it", [](board::CallerText &text, Recorder &, const std::string &t) {
         std::string kept;
         for (char c : t)
           if (static_cast<uint8_t>(c) >= 0x20 && c != 0x7F) kept += c; // Say takes C0 as the host's own bytes
         text.Say(kept);
       }},
      {"the caller's own typing echoed",
       [](board::CallerText &text, Recorder &link, const std::string &t) {
         link.typed = t + "\r";
         (void)text.ReadText(72);
       }},
  };
  for (const bool utf8 : {true, false}) {
    for (const Screen &screen : screens) {
      for (const auto &[what, bytes] : hostile) {
        SCOPED_TRACE(std::string(screen.name) + ", " + what + (utf8 ? ", UTF-8" : ", CP437"));
        Recorder link;
        board::TerminalSettings settings;
        settings.ansi = false;
        settings.utf8 = utf8;
        board::KeyReader keys(link);
        board::CallerText text(link, keys, settings);
        screen.show(text, link, bytes);
        text.Flush();
        EXPECT_EQ(Steering(link.written, utf8), std::vector<uint32_t>{}) << link.written;
      }
    }
  }
}

} // namespace
