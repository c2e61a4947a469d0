// Code page 437, the modules' character set, to and from UTF-8 (one table, made by iconv once).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace board {

std::string Cp437ToUtf8(std::string_view cp437);
// Empty when the text holds a character code page 437 does not have (or is not UTF-8).
std::optional<std::string> Utf8ToCp437(std::string_view utf8);

// One byte's character as UTF-8 (the lower half is ASCII), from one table built once.
std::string_view Cp437Utf8(uint8_t byte);
// The byte that shows `code`; nullopt when the code page has no such character.
std::optional<uint8_t> Cp437Byte(uint32_t code);

} // namespace board
