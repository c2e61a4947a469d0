// OfflineRecords in board.db:
//
//   rep_replies   user_id, identity (32 bytes) -> at: replies taken, for kReplyMemory
//   qwk_notices   id, user_id, subject, body, made: answers waiting for the next packet
#pragma once

#include "board/data/offline_records.h"
#include "board/data/sqlite.h"

namespace board {

class SqliteOfflineRecords final : public OfflineRecords {
public:
  explicit SqliteOfflineRecords(sql::Database &db) : db_(db) {}

  bool ReplyTaken(int64_t userId, std::string_view identity, int64_t now) override;
  void RememberReplies(int64_t userId, const std::vector<std::string> &identities, int64_t now) override;
  std::vector<TakenReply> TakenReplies(int64_t userId, int64_t now) override;
  void AddNotice(int64_t userId, const OfflineNotice &notice) override;
  std::vector<OfflineNotice> Notices(int64_t userId) override;
  void DropNotices(int64_t userId, int64_t lastId) override;

private:
  sql::Database &db_;
};

} // namespace board
