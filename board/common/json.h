// The one piece of JSON the commands need: a text as a JSON string.
#pragma once

#include <string>
#include <string_view>

namespace board {

// Always valid JSON: control bytes, C1 codes and bidi marks as \u escapes, a byte that
// is not UTF-8 as the visible "<0xFF>".
std::string JsonString(std::string_view utf8);

} // namespace board
