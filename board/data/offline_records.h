// What offline mail keeps per user beside the messages:
//
//   - the identities of the REP replies already taken (a hash of each reply's header and
//     text blocks), so a packet uploaded twice posts each reply once; kept kReplyMemory;
//   - the board's answers to an offline reader's control messages (ADD, DROP), waiting for
//     the user's next packet, which carries them as messages.
//
// Times are seconds since 1970, given by the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace board {

inline constexpr std::chrono::seconds kReplyMemory{30 * 24 * 3600};

struct TakenReply {
  std::string identity;
  int64_t at = 0;
};

struct OfflineNotice {
  int64_t id = 0;
  std::string subject, text; // UTF-8, the text's lines ended by '\n'
  int64_t made = 0;
};

class OfflineRecords {
public:
  virtual ~OfflineRecords() = default;

  virtual bool ReplyTaken(int64_t userId, std::string_view identity, int64_t now) = 0;
  // Remembers them all in one transaction, and forgets what is older than kReplyMemory.
  virtual void RememberReplies(int64_t userId, const std::vector<std::string> &identities, int64_t now) = 0;
  // Those still remembered at `now`, for a copy of the store.
  virtual std::vector<TakenReply> TakenReplies(int64_t userId, int64_t now) = 0;

  virtual void AddNotice(int64_t userId, const OfflineNotice &notice) = 0;
  virtual std::vector<OfflineNotice> Notices(int64_t userId) = 0; // oldest first
  // Those up to `lastId`: the ones a delivered packet carried.
  virtual void DropNotices(int64_t userId, int64_t lastId) = 0;
};

} // namespace board
