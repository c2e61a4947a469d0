// Hot keys at the board's one-key prompts, in-process: on, the key takes effect as typed;
// off, it waits for Enter, Backspace takes it back and another answer replaces it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "board/screens/caller_text.h"
#include "tests/support/recording_caller.h"

namespace {

TEST(HotKeys, AYesOrNoQuestionTakesItsAnswerAtOnceOrAtEnter) {
  const struct {
    bool hotKeys;
    std::string keys;
    std::optional<bool> answer; // "[y/N]": Enter alone is No
  } cases[] = {
      {true, "y", true},
      {true, "xn", false},
      {true, "\r", false},
      {false, "y", std::nullopt}, // no Enter before the call ended: no answer
      {false, "y\r", true},
      {false, "\r", false},
      {false, "y\b\r", false},  // taken back: Enter alone
      {false, "yn\r", false},   // replaced
      {false, "ny\r", true},
      {false, "xy\r", true},    // a key that answers nothing is passed over
      {false, "y\x7f\r", false}, // DEL as Backspace, as Debian's telnet sends it
  };
  for (const auto &c : cases) {
    test::RecordingCaller link(c.keys, true, 25);
    board::KeyReader keys(link);
    board::TerminalSettings terminal;
    terminal.ansi = false;
    terminal.hotKeys = c.hotKeys;
    board::CallerText text(link, keys, terminal);
    EXPECT_EQ(text.AskYesNo("Go on?", false), c.answer) << c.hotKeys << " " << c.keys;
  }
}

TEST(HotKeys, TheFirstDigitOfANumberComesAtOnceEitherWay) {
  for (bool hotKeys : {true, false}) {
    test::RecordingCaller link("7", true, 25);
    board::KeyReader keys(link);
    board::TerminalSettings terminal;
    terminal.hotKeys = hotKeys;
    board::CallerText text(link, keys, terminal);
    EXPECT_EQ(text.ReadAnswer("NPS", "123456789"), '7') << hotKeys;
  }
}

} // namespace
