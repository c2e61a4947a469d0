// Code page 437, the modules' character set, to and from UTF-8 (through iconv).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace board {

std::string Cp437ToUtf8(std::string_view cp437);
// Empty when the text holds a character code page 437 does not have (or is not UTF-8).
std::optional<std::string> Utf8ToCp437(std::string_view utf8);

} // namespace board
