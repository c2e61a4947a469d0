// The host's own screens for a telnet caller (messages, the editor, the new-mail check):
// text in UTF-8 with host colour bytes 1..7 turned into the caller's terminal bytes, and
// lines typed by the caller turned into UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/terminal/caller_link.h"
#include "board/terminal/terminal_output.h"

namespace board {

// Drops what a caller's terminal sends for its cursor and function keys from typed text:
// ESC, and after ESC [ or ESC O everything up to the sequence's final byte.
class EscapeSkipper {
public:
  // True when `c` is part of an escape sequence and is not text.
  bool Skip(uint8_t c) {
    switch (state_) {
    case State::AfterEscape:
      state_ = c == '[' || c == 'O' ? State::InSequence : State::Text;
      return true;
    case State::InSequence:
      if (c >= 0x40 && c <= 0x7E) state_ = State::Text;
      return true;
    case State::Text:
      if (c == 0x1B) state_ = State::AfterEscape;
      return c == 0x1B;
    }
    return false;
  }

private:
  enum class State { Text, AfterEscape, InSequence } state_ = State::Text;
};

class CallerText {
public:
  CallerText(CallerLink &link, TerminalSettings settings) : link_(link), output_(settings) {}

  // Host text: colour bytes 1..7, "\n", "\f" and UTF-8 characters. A character code page
  // 437 lacks reaches a UTF-8 caller as it is and a CP437 caller as "?", but a C1 control or
  // a mark that reorders text as "<U+009B>" and a broken sequence as "?".
  void Say(std::string_view hostText);
  // Text from outside (a message, a name): control characters shown as "^[", so nothing
  // in it can colour, move or clear the caller's screen.
  void SayOutside(std::string_view utf8, bool multiLine = false);
  // A line typed by the caller, echoed, as UTF-8: at most `limit` characters, Backspace or
  // DEL erase one character, Enter ends it; escape sequences are dropped. nullopt when the
  // link closed.
  std::optional<std::string> ReadText(size_t limit, std::string_view initial = {});
  // One key (an escape sequence counts as nothing and is skipped); nullopt when the link closed.
  std::optional<char> ReadKey();
  // Y or N (Enter takes `byDefault`), echoed as "Yes" or "No"; nullopt when the link closed.
  std::optional<bool> AskYesNo(std::string_view question, bool byDefault);

  bool Utf8() const { return output_.Settings().utf8; }
  bool Ansi() const { return output_.Settings().ansi; }
  CallerLink &Link() { return link_; }
  void Flush();

private:
  CallerLink &link_;
  TerminalOutput output_;
};

// The caller's typed bytes as UTF-8 (CP437 callers' bytes 0x80..0xFF converted).
std::string TypedToUtf8(std::string_view typed, bool utf8Caller);

} // namespace board
