// Text that came from outside (a user name, a message's fields, a caller's typing, an
// activity text) made harmless to show the sysop: C0 controls become caret forms ("^[" for
// ESC, "^?" for DEL), C1 controls and the bidi overrides and isolates "<U+009B>",
// "<U+202E>", and a byte that is not UTF-8 "<0xFF>", so no terminal acts on them and no
// text shows in an order other than its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/common/text.h"

namespace board {

// Keeps line ends and tabs when `multiLine`; a one-line field shows them too.
std::string VisibleText(std::string_view text, bool multiLine = false);

// C0 controls and DEL turned to blanks in place, for text that lands in a field of its own
// width (a log line, an activity record, a packet header) where a caret form would not fit.
inline void BlankControls(std::string &text) {
  for (char &c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
}

// For a log line: VisibleText in double quotes, with a double quote and a backslash
// inside as \" and \\, so a regex can find where the value ends.
std::string QuotedText(std::string_view text);

// C1 controls, and the marks that reorder text: ALM, LRM, RLM, the embeddings and
// overrides, the isolates.
bool ReordersText(uint32_t code);

} // namespace board
