/*
 * Keeps two per-user records in PostgreSQL: the identities of replies already taken, and notices
 * waiting for the user. Replies expire by age: lookups filter out old rows, and remembering new
 * ones deletes them. Notices have no expiry here; they are listed in id order and stay until
 * dropped up to a given id.
 */
#include "board/data/postgresql/pg_store.h"

namespace board {
namespace {

// Binds the identity as raw bytes, so it need not be valid text. The span only views the caller's
// characters.
pg::Param Identity(std::string_view identity) {
  return pg::Value(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(identity.data()), identity.size()));
}

} // namespace

bool PgOfflineRecords::ReplyTaken(int64_t userId, std::string_view identity, int64_t now) {
  // The cutoff is exclusive: with a memory of 100 and now at 1000, a row at 900 has expired and
  // one at 901 still counts.
  return db_.Run("SELECT 1 FROM rep_replies WHERE user_id = $1 AND identity = $2 AND at > $3",
                 {pg::Value(userId), Identity(identity), pg::Value(now - kReplyMemory.count())})
             .Rows() > 0;
}

void PgOfflineRecords::RememberReplies(int64_t userId, const std::vector<std::string> &identities, int64_t now) {
  pg::Transaction transaction(db_);
  // Prunes every user's expired rows, the exact complement of the lookups' condition.
  db_.Run("DELETE FROM rep_replies WHERE at <= $1", {pg::Value(now - kReplyMemory.count())});
  // An identity seen again gets the new time, so its memory starts over.
  for (const std::string &identity : identities)
    db_.Run("INSERT INTO rep_replies(user_id, identity, at) VALUES ($1, $2, $3) "
            "ON CONFLICT (user_id, identity) DO UPDATE SET at = excluded.at",
            {pg::Value(userId), Identity(identity), pg::Value(now)});
  transaction.Commit();
}

std::vector<TakenReply> PgOfflineRecords::TakenReplies(int64_t userId, int64_t now) {
  pg::Result all = db_.Run("SELECT identity, at FROM rep_replies WHERE user_id = $1 AND at > $2 ORDER BY at, identity",
                           {pg::Value(userId), pg::Value(now - kReplyMemory.count())});
  std::vector<TakenReply> replies;
  for (int row = 0; row < all.Rows(); ++row) {
    const std::vector<uint8_t> identity = all.Bytes(row, 0);
    replies.push_back({std::string(identity.begin(), identity.end()), all.Integer(row, 1)});
  }
  return replies;
}

void PgOfflineRecords::AddNotice(int64_t userId, const OfflineNotice &notice) {
  db_.Run("INSERT INTO qwk_notices(user_id, subject, body, made) VALUES ($1, $2, $3, $4)",
          {pg::Value(userId), pg::Value(notice.subject), pg::Value(notice.text), pg::Value(notice.made)});
}

std::vector<OfflineNotice> PgOfflineRecords::Notices(int64_t userId) {
  pg::Result all = db_.Run("SELECT id, subject, body, made FROM qwk_notices WHERE user_id = $1 ORDER BY id",
                           {pg::Value(userId)});
  std::vector<OfflineNotice> notices;
  for (int row = 0; row < all.Rows(); ++row)
    notices.push_back({all.Integer(row, 0), all.Text(row, 1), all.Text(row, 2), all.Integer(row, 3)});
  return notices;
}

// Inclusive of lastId; notices with higher ids stay.
void PgOfflineRecords::DropNotices(int64_t userId, int64_t lastId) {
  db_.Run("DELETE FROM qwk_notices WHERE user_id = $1 AND id <= $2", {pg::Value(userId), pg::Value(lastId)});
}

} // namespace board
