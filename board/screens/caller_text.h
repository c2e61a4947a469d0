// The host's own screens for a caller (messages, the editor, the new-mail check):
// text in UTF-8 with host colour bytes 1..7 turned into the caller's terminal bytes, and
// lines typed by the caller turned into UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "board/terminal/caller_link.h"
#include "board/terminal/key_reader.h"
#include "board/terminal/terminal_output.h"

namespace board {

// How one line typed by the caller is taken (ReadTypedLine).
struct LineRules {
  enum class Take : uint8_t {
    Text,   // characters in the caller's charset, kept as UTF-8
    Ascii,  // printable ASCII only (names, numbers, answers at the login)
    Secret, // any byte but control bytes, kept as typed (a password)
    Typed,  // any byte but control bytes, kept and echoed as typed: a name typed before the
            // caller's charset is known (UTF-8 or code page 437)
  };
  Take take = Take::Text;
  bool utf8 = true;       // the caller's charset, for Text
  bool echo = true;       // typed characters echoed; without it nothing at all is
  size_t limit = SIZE_MAX; // characters (bytes for Ascii and Secret); more are dropped
  size_t wrapAt = 0;      // with it, a character past this many ends the line at its last blank
  bool backAtStart = false; // Backspace on an empty line ends the read
};

struct TypedLine {
  enum class End : uint8_t { Enter, Wrapped, BackAtStart, Closed };
  End end = End::Closed;
  std::string text;    // what was typed (so far, when the link closed)
  std::string carried; // after Wrapped: the word that goes on to the next line
};

// The one line reader of the board's own screens (login, sign-up, the reader's prompts,
// the editor): every key through the node's KeyReader, so a function key's sequence is
// dropped whole and a lone Esc does not take the key after it. Backspace (and Delete)
// erase a character; other keys of the client table and control bytes are dropped.
// `initial` counts as typed and is on the screen already; `echo` shows typed text (UTF-8),
// for Text and Ascii when rules.echo is set.
TypedLine ReadTypedLine(CallerLink &link, KeyReader &keys, std::string initial, const LineRules &rules,
                        const std::function<void(std::string_view)> &echo);

class CallerText {
public:
  CallerText(CallerLink &link, KeyReader &keys, TerminalSettings settings)
      : link_(link), keys_(keys), output_(settings) {}

  // Host text: colour bytes 1..7, "\n", "\f" and UTF-8 characters. A character code page
  // 437 lacks reaches a UTF-8 caller as it is and a CP437 caller as "?", but a C1 control or
  // a mark that reorders text as "<U+009B>" and a broken sequence as "?".
  void Say(std::string_view hostText);
  // Text from outside (a message, a name): control characters shown as "^[", so nothing
  // in it can colour, move or clear the caller's screen.
  void SayOutside(std::string_view utf8, bool multiLine = false);
  // A line typed by the caller, echoed, as UTF-8: at most `limit` characters, Backspace
  // erases one character, Enter ends it; other keys are dropped. nullopt when the link closed.
  std::optional<std::string> ReadText(size_t limit, std::string_view initial = {});
  // One typed character (a key of the client table or a dropped sequence is skipped);
  // nullopt when the link closed.
  std::optional<char> ReadKey();
  // One of `answers` (either case) or Enter ('\r'): at once with hot keys; without, shown
  // and taken by Enter (Backspace takes it back, another answer replaces it). A key of
  // `atOnce` (the first digit of a number, say) comes back at once either way. Other keys
  // come back at once with hot keys, as ReadKey's do, and are passed over without.
  std::optional<char> ReadAnswer(std::string_view answers, std::string_view atOnce = {});
  // Y or N (Enter takes `byDefault`), echoed as "Yes" or "No"; nullopt when the link closed.
  std::optional<bool> AskYesNo(std::string_view question, bool byDefault);

  bool Utf8() const { return output_.Settings().utf8; }
  bool Ansi() const { return output_.Settings().ansi; }
  CallerLink &Link() { return link_; }
  KeyReader &Keys() { return keys_; }
  void Flush();

private:
  CallerLink &link_;
  KeyReader &keys_;
  TerminalOutput output_;
};

// The caller's typed bytes as UTF-8 (CP437 callers' bytes 0x80..0xFF converted).
std::string TypedToUtf8(std::string_view typed, bool utf8Caller);

} // namespace board
