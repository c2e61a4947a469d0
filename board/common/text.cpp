/*
 * Checks and counts UTF-8, compares names, and writes numbers and local times. Utf8Length walks a
 * text by the lengths DecodeUtf8 returns, and ValidUtf8 asks only whether that walk reached the
 * end, so all three accept the same sequences.
 */
#include "board/common/text.h"

#include <charconv>

namespace board {

size_t DecodeUtf8(std::string_view text, size_t at, uint32_t &code) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t length;
  uint32_t minimum;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82 and ends as
    // 0x20AC.
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80. On a refusal `code` may
  // already hold a partial value, so callers go by the length.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::optional<size_t> Utf8Length(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++count) {
    uint32_t code = 0;
    const size_t length = DecodeUtf8(text, at, code);
    // Also what ends the walk: a length of 0 would never move `at`.
    if (length == 0) return std::nullopt;
    at += length;
  }
  return count;
}

bool ValidUtf8(std::string_view text) { return Utf8Length(text).has_value(); }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void AppendNumber(std::string &out, int value) {
  char digits[12];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error; // twelve places hold every int
  out.append(digits, end);
}

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

std::string LocalTimeText(std::time_t when) {
  const std::tm local = LocalTime(when);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return stamp;
}

} // namespace board
