/*
 * Remembers which offline replies a user has already handed in and holds notices until they are
 * dropped. RememberReplies records identities that ReplyTaken and TakenReplies look up for the
 * length of kReplyMemory. Notices lists what waits, and DropNotices removes it up to an id the
 * caller names.
 */
#include "board/data/sqlite_offline_records.h"

#include <span>

namespace board {

namespace {

// Lets the identity be bound as a BLOB. SQLite never finds a TEXT equal to a BLOB, so lookup and
// insert must both go through this. It copies nothing: the text must outlive the span.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

} // namespace

bool SqliteOfflineRecords::ReplyTaken(int64_t userId, std::string_view identity, int64_t now) {
  sql::Statement find(db_, "SELECT 1 FROM rep_replies WHERE user_id = ?1 AND identity = ?2 AND at > ?3");
  find.Bind(1, userId).Bind(2, Bytes(identity)).Bind(3, now - kReplyMemory.count());
  return find.Step();
}

void SqliteOfflineRecords::RememberReplies(int64_t userId, const std::vector<std::string> &identities, int64_t now) {
  sql::Transaction transaction(db_);
  // Clears old replies of all users, with the same edge as in ReplyTaken.
  sql::Statement forget(db_, "DELETE FROM rep_replies WHERE at <= ?1");
  forget.Bind(1, now - kReplyMemory.count()).Run();
  for (const std::string &identity : identities) {
    // An identity taken before gets the new time instead of failing on the primary key.
    sql::Statement add(db_, "INSERT OR REPLACE INTO rep_replies(user_id, identity, at) VALUES (?1, ?2, ?3)");
    add.Bind(1, userId).Bind(2, Bytes(identity)).Bind(3, now).Run();
  }
  transaction.Commit();
}

std::vector<TakenReply> SqliteOfflineRecords::TakenReplies(int64_t userId, int64_t now) {
  sql::Statement all(db_, "SELECT identity, at FROM rep_replies WHERE user_id = ?1 AND at > ?2 ORDER BY at, identity");
  all.Bind(1, userId).Bind(2, now - kReplyMemory.count());
  std::vector<TakenReply> replies;
  while (all.Step()) {
    const std::vector<uint8_t> identity = all.Blob(0);
    replies.push_back({std::string(identity.begin(), identity.end()), all.Integer(1)});
  }
  return replies;
}

void SqliteOfflineRecords::AddNotice(int64_t userId, const OfflineNotice &notice) {
  sql::Statement add(db_, "INSERT INTO qwk_notices(user_id, subject, body, made) VALUES (?1, ?2, ?3, ?4)");
  add.Bind(1, userId).Bind(2, notice.subject).Bind(3, notice.text).Bind(4, notice.made).Run();
}

std::vector<OfflineNotice> SqliteOfflineRecords::Notices(int64_t userId) {
  sql::Statement all(db_, "SELECT id, subject, body, made FROM qwk_notices WHERE user_id = ?1 ORDER BY id");
  all.Bind(1, userId);
  std::vector<OfflineNotice> notices;
  while (all.Step()) notices.push_back({all.Integer(0), all.Text(1), all.Text(2), all.Integer(3)});
  return notices;
}

// A notice added after the caller read the list has a higher id and stays.
void SqliteOfflineRecords::DropNotices(int64_t userId, int64_t lastId) {
  sql::Statement drop(db_, "DELETE FROM qwk_notices WHERE user_id = ?1 AND id <= ?2");
  drop.Bind(1, userId).Bind(2, lastId).Run();
}

} // namespace board
