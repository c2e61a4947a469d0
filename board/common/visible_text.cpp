/*
 * Rewrites text so that control and reordering characters show as marks instead of acting.
 * VisibleText and QuotedText both go through Escape, which copies plain ASCII at once and
 * otherwise decodes one character at a time and picks its form.
 */
#include "board/common/visible_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace board {

bool ReordersText(uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

namespace {

std::string Escape(std::string_view text, bool multiLine, bool quoted) {
  // Most text is printable ASCII, which shows as it is: a whole packet's bodies pass here.
  const bool plain = std::all_of(text.begin(), text.end(), [&](char c) {
    // Bytes from 0x80 up fail this test whether char is signed or not, so they reach the decoder.
    return (c >= 0x20 && c < 0x7F && !(quoted && (c == '"' || c == '\\'))) || (multiLine && (c == '\n' || c == '\t'));
  });
  if (plain) return std::string(text);
  std::string shown;
  shown.reserve(text.size());
  char escape[16];
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    const size_t length = DecodeUtf8(text, at, code);
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "<0x%02X>", static_cast<unsigned>(static_cast<uint8_t>(text[at])));
      shown += escape;
      // Just one byte is passed over, so a valid character right after a bad byte is still found.
      ++at;
      continue;
    }
    if (multiLine && (code == '\n' || code == '\t')) {
      shown += static_cast<char>(code);
    } else if (code < 0x20) {
      shown += '^';
      // ESC is 0x1B, and 0x1B + 0x40 is 0x5B, '['.
      shown += static_cast<char>(code + 0x40);
    } else if (code == 0x7F) {
      shown += "^?";
    } else if (ReordersText(code)) {
      std::snprintf(escape, sizeof escape, "<U+%04X>", static_cast<unsigned>(code));
      shown += escape;
    } else if (quoted && (code == '"' || code == '\\')) {
      shown += '\\';
      shown += static_cast<char>(code);
    } else {
      shown.append(text, at, length);
    }
    at += length;
  }
  return shown;
}

} // namespace

std::string VisibleText(std::string_view text, bool multiLine) { return Escape(text, multiLine, false); }

std::string QuotedText(std::string_view text) { return "\"" + Escape(text, false, true) + "\""; }

} // namespace board
