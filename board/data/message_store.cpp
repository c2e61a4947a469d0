/*
 * The rules for messages that need no database: what may be stored, who may read it and how its
 * time is shown. CheckMessage throws at the first rule broken, and measures names and subject in
 * characters through Utf8Length, but the body in bytes and lines. Utf8Length is a strict decoder,
 * so one call both validates a text and counts it.
 */
#include "board/data/message_store.h"

#include <algorithm>
#include <ctime>

#include "board/common/error.h"

namespace board {
namespace {

void CheckField(std::string_view field, std::string_view text, size_t limit) {
  std::optional<size_t> length = Utf8Length(text);
  if (!length) throw BoardError(std::string(field) + " is not UTF-8 text");
  if (*length == 0) throw BoardError(std::string(field) + " is empty");
  if (*length > limit)
    throw BoardError(std::string(field) + " is " + std::to_string(*length) + " characters long; at most " +
                     std::to_string(limit) + " are allowed");
}

// Case-insensitive name comparison the way SQLite's NOCASE does it (ASCII letters only),
// so the reader's test and the queries agree.
bool SameName(std::string_view a, std::string_view b) {
  // Lowering a letter keeps its size, so names of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

} // namespace

std::optional<size_t> Utf8Length(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits tell how many bytes follow; 9 marks a byte that cannot begin a
    // character.
    size_t extra = byte < 0x80 ? 0 : (byte >> 5) == 0x6 ? 1 : (byte >> 4) == 0xE ? 2 : (byte >> 3) == 0x1E ? 3 : 9;
    // Also refuses a sequence cut off by the end of the text, before the loop below would read
    // past it.
    if (extra == 9 || text.size() - i <= extra) return std::nullopt;
    // Keeps the lead byte's payload bits. For C3 A9, C3 & 1F is 3, and 3 << 6 | 29 gives E9, one
    // character.
    uint32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return std::nullopt;
    i += extra + 1;
    ++count;
  }
  return count;
}

void CheckMessage(const NewMessage &message) {
  CheckField("the sender's name", message.from, kMaxUserName);
  CheckField("the addressee's name", message.to, kMaxUserName);
  CheckField("the subject", message.subject, kMaxSubjectChars);
  if (!Utf8Length(message.body)) throw BoardError("the body is not UTF-8 text");
  if (message.body.size() > kMaxBodyBytes)
    throw BoardError("the body is " + std::to_string(message.body.size()) + " bytes long; at most " +
                     std::to_string(kMaxBodyBytes) + " are allowed");
  size_t lines = static_cast<size_t>(std::count(message.body.begin(), message.body.end(), '\n'));
  // A last line without a line end counts too: "a\nb" has one '\n' and two lines.
  if (!message.body.empty() && message.body.back() != '\n') ++lines;
  if (lines > kMaxBodyLines)
    throw BoardError("the body has " + std::to_string(lines) + " lines; at most " + std::to_string(kMaxBodyLines) +
                     " are allowed");
  // 0 means the message is no reply. Whether the number exists in the area is not looked up here.
  if (message.replyTo < 0) throw BoardError("a reply must name a message number of 1 or more");
}

bool MayRead(const MessageRow &message, std::string_view userName) {
  return !message.isPrivate || SameName(message.from, userName) || SameName(message.to, userName);
}

std::string PostedText(int64_t posted) {
  std::time_t when = static_cast<std::time_t>(posted);
  std::tm utc{};
  // gmtime_r fills the caller's own struct, so threads do not share a buffer as they would with
  // gmtime.
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &utc);
  return text;
}

} // namespace board
