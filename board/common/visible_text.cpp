#include "board/common/visible_text.h"

#include <cstdio>

namespace board {

std::string VisibleText(std::string_view utf8, bool multiLine) {
  std::string shown;
  shown.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    if (multiLine && (byte == '\n' || byte == '\t')) {
      shown += utf8[i];
    } else if (byte < 0x20) {
      shown += '^';
      shown += static_cast<char>(byte + 0x40);
    } else if (byte == 0x7F) {
      shown += "^?";
    } else if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      char code[12];
      std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned char>(utf8[i + 1]));
      shown += code;
      ++i;
    } else {
      shown += utf8[i];
    }
  }
  return shown;
}

} // namespace board
