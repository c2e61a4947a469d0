// The board's text rules, each written once: UTF-8 decoded and checked, names compared as
// the store's NOCASE compares them, numbers appended without a locale, local times shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace board {

// The length of the UTF-8 sequence at `at` and its code point; 0 when it is not one
// (overlong, a surrogate, beyond U+10FFFF, cut short).
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t &code);
bool ValidUtf8(std::string_view text);
// In characters; nullopt when the text is not UTF-8.
std::optional<size_t> Utf8Length(std::string_view text);

// Equal but for the case of ASCII letters, as SQLite's NOCASE compares (the queries and
// the code that checks a row must agree, whatever the locale).
bool SameName(std::string_view a, std::string_view b);

void AppendNumber(std::string &out, int value);

// The time in the machine's time zone, and as "YYYY-MM-DD HH:MM:SS", as the log writes its times.
std::tm LocalTime(std::time_t when);
std::string LocalTimeText(std::time_t when);

} // namespace board
