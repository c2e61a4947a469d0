// The id a board's offline-mail packets are named by.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace board::qwk {

// A QWK id from a board's name: its letters and digits, upper case, at most 8 ("BOARD"
// when it has none).
inline std::string QwkIdFromName(std::string_view name) {
  std::string id;
  for (char c : name) {
    if (id.size() == 8) break;
    if (std::isalnum(static_cast<unsigned char>(c))) id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return id.empty() ? "BOARD" : id;
}

// 1 to 8 characters, letters and digits only (the id names the packet's files).
inline bool ValidQwkId(std::string_view id) {
  return !id.empty() && id.size() <= 8 &&
         std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

} // namespace board::qwk
