// The board's messages in board.db, beside the users and areas of store.h.
//
//   messages          id, area, number (1, 2, ... within the area, never reused), from_name,
//                     to_name (a user's name or "All"), subject, posted (Unix seconds, UTC),
//                     body (UTF-8, lines ended by "\n"), reply_to (0 = none), private,
//                     received (the addressee has been shown it)
//   lastread          user_id, area -> the last number the user read there
//   offline_pointers  user_id, area -> the last number packed into the user's offline mail
//   drafts            user_id -> the message a caller was writing when the call ended
//
// Names compare without regard to case. Every change is one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/data/store.h"

namespace board {

inline constexpr size_t kMaxNameChars = 35;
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
  explicit MessageStore(Store &store) : db_(store.Database()) {}

  // Checks, numbers and stores; returns the number. Throws BoardError for a bad message
  // or an area that is not there.
  int Post(const NewMessage &message);
  // All or nothing, in one transaction; the numbers in the order given.
  std::vector<int> PostBatch(const std::vector<NewMessage> &messages);
  // Posts what `next` fills in until it returns false, in one transaction: a refusal or a
  // throw from `next` stores none of them. Returns how many were posted.
  size_t PostEach(const std::function<bool(NewMessage &)> &next);

  // Posts a caller's finished message and drops their draft, in one transaction.
  int PostDraft(int64_t userId, const NewMessage &message);

  std::optional<MessageRow> Find(int area, int number) const;
  bool Remove(int area, int number);
  int Count(int area) const;
  int HighestNumber(int area) const; // 0 for an empty area

  // Messages of the area after `after`, oldest first, that the user may read; at most `limit`.
  std::vector<MessageRow> After(int area, int after, std::string_view userName, size_t limit) const;
  // The nearest readable message before `before`.
  std::optional<MessageRow> Before(int area, int before, std::string_view userName) const;
  // Every message of the area, oldest first, for the sysop.
  std::vector<MessageRow> List(int area) const;

  // Messages to the user not yet received, per area (ascending), over every area.
  std::vector<AreaMailCount> UnreceivedCounts(std::string_view userName) const;
  std::vector<MessageRow> Unreceived(int area, std::string_view userName) const;
  void MarkReceived(int64_t messageId);

  int LastRead(int64_t userId, int area) const; // 0 when the user has read nothing there
  void SetLastRead(int64_t userId, int area, int number);
  int OfflinePointer(int64_t userId, int area) const;
  void SetOfflinePointer(int64_t userId, int area, int number);

  std::optional<Draft> FindDraft(int64_t userId) const;
  void StoreDraft(int64_t userId, const Draft &draft);
  void DropDraft(int64_t userId);

  sql::Database &Database() { return db_; }

private:
  int Insert(const NewMessage &message, std::map<int, int> *numbers = nullptr);
  void StoreNumbers(const std::map<int, int> &numbers);
  sql::Database &db_;
  std::optional<sql::Statement> number_; // prepared once: an import posts thousands a second
  std::optional<sql::Statement> insert_;
};

} // namespace board
