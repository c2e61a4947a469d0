#include "board/common/json.h"

#include <cstdio>

#include "board/common/visible_text.h"

namespace board {

std::string JsonString(std::string_view utf8) {
  std::string text = "\"";
  char escape[16];
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code = 0;
    const size_t length = DecodeUtf8(utf8, at, code);
    if (length == 0) {
      // JSON holds no byte that is not UTF-8: the byte is named as the text output names it.
      std::snprintf(escape, sizeof escape, "<0x%02X>", static_cast<unsigned>(static_cast<uint8_t>(utf8[at])));
      text += escape;
      ++at;
      continue;
    }
    if (code == '"' || code == '\\') {
      text += '\\';
      text += static_cast<char>(code);
    } else if (code < 0x20 || code == 0x7F || ReordersText(code)) {
      // Escaped, so the JSON shown on a terminal does nothing to it and keeps its order.
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
      text += escape;
    } else {
      text.append(utf8, at, length);
    }
    at += length;
  }
  return text + "\"";
}

} // namespace board
