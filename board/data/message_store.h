// The board's messages, beside the users and areas of store.h: each area's messages
// numbered 1, 2, ... (never reused), each user's lastread and offline-mail pointer per area,
// and the draft a caller was writing when the call ended. Names compare without regard to
// case. Every change is one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/data/store.h"

namespace board {

inline constexpr size_t kMaxSubjectChars = 72;
inline constexpr size_t kMaxBodyBytes = 64 * 1024;
inline constexpr size_t kMaxBodyLines = 1000;

struct NewMessage {
  int area = 0;
  std::string from;
  std::string to = "All";
  std::string subject;
  int64_t posted = 0; // Unix seconds, UTC
  std::string body;
  int replyTo = 0;
  bool isPrivate = false;
};

struct MessageRow {
  int64_t id = 0;
  int area = 0;
  int number = 0;
  std::string from;
  std::string to;
  std::string subject;
  int64_t posted = 0;
  std::string body;
  int replyTo = 0;
  bool isPrivate = false;
  bool received = false;
};

struct Draft {
  int area = 0;
  std::string to;
  std::string subject;
  bool isPrivate = false;
  int replyTo = 0;
  std::string body;
};

struct AreaMailCount {
  int area = 0;
  int count = 0;
};

// Characters of a UTF-8 text (code points); nullopt when it is not UTF-8.
std::optional<size_t> Utf8Length(std::string_view text);

// Throws BoardError with the field and the limit when a message breaks one: empty from,
// to or subject; from, to or subject too long; a body over 64 KiB or 1000 lines; text
// that is not UTF-8. Control bytes are allowed (stored as typed, escaped where shown).
void CheckMessage(const NewMessage &message);

bool MayRead(const MessageRow &message, std::string_view userName); // public, or from/to the user
std::string PostedText(int64_t posted);                              // "2026-12-23 15:14" (UTC)

class MessageStore {
public:
  virtual ~MessageStore() = default;

  // Checks, numbers and stores; returns the number. Throws BoardError for a bad message
  // or an area that is not there.
  virtual int Post(const NewMessage &message) = 0;
  // All or nothing, in one transaction; the numbers in the order given.
  virtual std::vector<int> PostBatch(const std::vector<NewMessage> &messages) = 0;
  // Posts what `next` fills in until it returns false, in one transaction: a refusal or a
  // throw from `next` stores none of them. Returns how many were posted. Meant for
  // thousands (an import): the store may spend memory to take them faster.
  virtual size_t PostEach(const std::function<bool(NewMessage &)> &next) = 0;
  // Posts a caller's finished message and drops their draft, in one transaction.
  virtual int PostDraft(int64_t userId, const NewMessage &message) = 0;

  virtual std::optional<MessageRow> Find(int area, int number) const = 0;
  virtual bool Remove(int area, int number) = 0;
  virtual int Count(int area) const = 0;
  virtual int HighestNumber(int area) const = 0; // 0 for an empty area
  virtual int LastNumber(int area) const = 0;    // the highest ever given there, removed or not

  // Messages of the area after `after`, oldest first, that the user may read; at most `limit`.
  virtual std::vector<MessageRow> After(int area, int after, std::string_view userName, size_t limit) const = 0;
  // The nearest readable message before `before`.
  virtual std::optional<MessageRow> Before(int area, int before, std::string_view userName) const = 0;
  // Every message of the area, oldest first, for the sysop.
  virtual std::vector<MessageRow> List(int area) const = 0;

  // Messages to the user not yet received, per area (ascending), over every area.
  virtual std::vector<AreaMailCount> UnreceivedCounts(std::string_view userName) const = 0;
  virtual std::vector<MessageRow> Unreceived(int area, std::string_view userName) const = 0;
  virtual void MarkReceived(int64_t messageId) = 0;

  virtual int LastRead(int64_t userId, int area) const = 0; // 0 when the user has read nothing there
  virtual void SetLastRead(int64_t userId, int area, int number) = 0;
  virtual int OfflinePointer(int64_t userId, int area) const = 0;
  virtual void SetOfflinePointer(int64_t userId, int area, int number) = 0;

  virtual std::optional<Draft> FindDraft(int64_t userId) const = 0;
  virtual void StoreDraft(int64_t userId, const Draft &draft) = 0;
  virtual void DropDraft(int64_t userId) = 0;
};

} // namespace board
