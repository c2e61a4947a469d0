/*
 * Holds the rules a new message must meet, who may read a stored one, and how its time is shown.
 * CheckMessage tests the fields in a fixed order and throws at the first broken rule, so a caller
 * learns of one problem at a time and the message itself is left unchanged.
 */
#include "board/data/message_store.h"

#include <algorithm>
#include <ctime>

#include "board/common/error.h"
#include "board/common/text.h"

namespace board {
namespace {

// The limit counts characters, not bytes: a subject of 72 two-byte letters takes 144 bytes and
// still fits in 72.
void CheckField(std::string_view field, std::string_view text, size_t limit) {
  std::optional<size_t> length = Utf8Length(text);
  if (!length) throw BoardError(std::string(field) + " is not UTF-8 text");
  if (*length == 0) throw BoardError(std::string(field) + " is empty");
  if (*length > limit)
    throw BoardError(std::string(field) + " is " + std::to_string(*length) + " characters long; at most " +
                     std::to_string(limit) + " are allowed");
}

} // namespace

void CheckMessage(const NewMessage &message) {
  CheckField("the sender's name", message.from, kMaxUserName);
  CheckField("the addressee's name", message.to, kMaxUserName);
  CheckField("the subject", message.subject, kMaxSubjectChars);
  if (!Utf8Length(message.body)) throw BoardError("the body is not UTF-8 text");
  if (message.body.size() > kMaxBodyBytes)
    throw BoardError("the body is " + std::to_string(message.body.size()) + " bytes long; at most " +
                     std::to_string(kMaxBodyBytes) + " are allowed");
  // A last line without a line end counts too: "a\nb" and "a\nb\n" are both 2 lines, and an empty
  // body is 0.
  size_t lines = static_cast<size_t>(std::count(message.body.begin(), message.body.end(), '\n'));
  if (!message.body.empty() && message.body.back() != '\n') ++lines;
  if (lines > kMaxBodyLines)
    throw BoardError("the body has " + std::to_string(lines) + " lines; at most " + std::to_string(kMaxBodyLines) +
                     " are allowed");
  if (message.replyTo < 0) throw BoardError("a reply must name a message number of 1 or more");
}

bool MayRead(const MessageRow &message, std::string_view userName) {
  return !message.isPrivate || SameName(message.from, userName) || SameName(message.to, userName);
}

std::string PostedText(int64_t posted) {
  std::time_t when = static_cast<std::time_t>(posted);
  std::tm utc{};
  // gmtime_r fills the local struct, where gmtime would share one static buffer between threads.
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &utc);
  return text;
}

} // namespace board
