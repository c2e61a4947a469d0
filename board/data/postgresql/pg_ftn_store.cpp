/*
 * Keeps the network side of the board's messages in PostgreSQL: which areas are echoes or netmail
 * and who they link to, the network lines recorded for a message, and the latest run and serial.
 * Rows become structs by column position, so a query and the code that reads it have to change
 * together. SetEcho and SetNetmail touch several rows and open a transaction of their own; the
 * other writers are single statements on the shared connection. Text with a NUL byte is stopped
 * before it reaches the database: Record throws, while the lookups answer that nothing matches.
 */
#include "board/data/postgresql/pg_ftn_store.h"

#include "board/common/error.h"

namespace board {
namespace {

// MessageFrom reads these columns by index, so the order here and there must stay the same. The
// nullable ones are coalesced to empty strings, which lets MessageFrom read them as text without
// testing for NULL.
constexpr char kMessageColumns[] =
    "message_id, area, dupe_key, coalesce(msgid, ''), coalesce(reply, ''), kludges, seen_by, path, coalesce(address, ''), "
    "tossed, sent";

FtnMessage MessageFrom(const pg::Result &rows, int row) {
  FtnMessage message;
  message.messageId = rows.Integer(row, 0);
  message.area = static_cast<int>(rows.Integer(row, 1));
  message.dupeKey = rows.Text(row, 2);
  message.msgid = rows.Text(row, 3);
  message.reply = rows.Text(row, 4);
  message.kludges = rows.Text(row, 5);
  message.seenBy = rows.Text(row, 6);
  message.path = rows.Text(row, 7);
  message.address = rows.Text(row, 8);
  message.tossed = rows.Boolean(row, 9);
  message.sent = rows.Boolean(row, 10);
  return message;
}

// Sent as text, which PostgreSQL converts to the boolean type of the column the parameter is
// stored in.
pg::Param Flag(bool on) { return pg::Value(on ? "true" : "false"); }
pg::Param Area(int area) { return pg::Value(int64_t{area}); }

// PostgreSQL's text holds no NUL byte: a packet's text with one is refused as bad input,
// not left to fail as the database's error.
void RefuseNul(const FtnMessage &message) {
  // A text field added to FtnMessage and stored by Record has to be added to this list too.
  for (const std::string *text : {&message.dupeKey, &message.msgid, &message.reply, &message.kludges, &message.seenBy,
                                  &message.path, &message.address})
    if (text->find('\0') != std::string::npos) throw BoardError("the message's network lines hold a NUL byte");
}

} // namespace

// Merges two result sets in one pass instead of querying the links once per area. Both must be
// sorted by area for this to work.
std::vector<FtnArea> PgFtnStore::Areas() const {
  pg::Result all = db_.Run("SELECT area, coalesce(tag, ''), netmail, scanned FROM ftn_areas ORDER BY area");
  // The "C" collation sorts addresses by byte, so their order does not depend on the database's
  // locale.
  pg::Result links = db_.Run("SELECT area, address FROM ftn_links ORDER BY area, address COLLATE \"C\"");
  std::vector<FtnArea> areas;
  // Shared by all the areas and not reset between them. With areas 1 and 3 and links (1,a), (1,b),
  // (3,c), area 1 takes two links and leaves the index at 2, where area 3 finds its own.
  int link = 0;
  for (int row = 0; row < all.Rows(); ++row) {
    FtnArea area{static_cast<int>(all.Integer(row, 0)), all.Text(row, 1), all.Boolean(row, 2), {},
                 static_cast<int>(all.Integer(row, 3))};
    while (link < links.Rows() && links.Integer(link, 0) < area.area) ++link;
    // Stops at the first link of a later area, which is left for a following row.
    for (; link < links.Rows() && links.Integer(link, 0) == area.area; ++link) area.links.push_back(links.Text(link, 1));
    areas.push_back(std::move(area));
  }
  return areas;
}

// Makes the area an echo and replaces its links as a whole. A throw on the way leaves the
// transaction uncommitted, so the old tag and links stay together.
void PgFtnStore::SetEcho(int area, const std::string &tag, const std::vector<std::string> &links) {
  pg::Transaction transaction(db_);
  // Leaving out the area itself lets it be given its own tag again, for example to change just its
  // links.
  pg::Result taken =
      db_.Run("SELECT area FROM ftn_areas WHERE board_fold(tag) = board_fold($1) AND area <> $2", {pg::Value(tag), Area(area)});
  if (taken.Rows() > 0) throw BoardError("area " + std::to_string(taken.Integer(0, 0)) + " is already the echo " + tag);
  try {
    // ON CONFLICT covers the area's key alone, so a clash on the tag still raises the unique
    // violation that is caught below.
    db_.Run("INSERT INTO ftn_areas(area, tag, netmail) VALUES ($1, $2, false) "
            "ON CONFLICT (area) DO UPDATE SET tag = excluded.tag, netmail = false",
            {Area(area), pg::Value(tag)});
  } catch (const pg::Error &error) {
    // Another machine took the tag between the check and the insert.
    if (error.State() == pg::kUniqueViolation) throw BoardError("another area is already the echo " + tag);
    throw;
  }
  // Links missing from the new list have to go, so the old ones are deleted before the insert; an
  // address listed twice does not fail the insert.
  db_.Run("DELETE FROM ftn_links WHERE area = $1", {Area(area)});
  for (const std::string &link : links)
    db_.Run("INSERT INTO ftn_links(area, address) VALUES ($1, $2) ON CONFLICT DO NOTHING", {Area(area), pg::Value(link)});
  transaction.Commit();
}

// Leaves one area flagged as netmail. The previous one keeps its row without the flag, and the new
// one loses its tag and its links, which belong to echoes.
void PgFtnStore::SetNetmail(int area) {
  pg::Transaction transaction(db_);
  db_.Run("UPDATE ftn_areas SET netmail = false WHERE netmail AND area <> $1", {Area(area)});
  db_.Run("INSERT INTO ftn_areas(area, tag, netmail) VALUES ($1, NULL, true) "
          "ON CONFLICT (area) DO UPDATE SET tag = NULL, netmail = true",
          {Area(area)});
  db_.Run("DELETE FROM ftn_links WHERE area = $1", {Area(area)});
  transaction.Commit();
}

// The mark moves forward only: with 120 stored, a call with 100 leaves 120. An area without a row
// in ftn_areas is left without one.
void PgFtnStore::SetScanned(int area, int number) {
  db_.Run("UPDATE ftn_areas SET scanned = greatest(scanned, $2) WHERE area = $1", {Area(area), pg::Value(int64_t{number})});
}

bool PgFtnStore::IsDupe(int area, const std::string &dupeKey) const {
  if (dupeKey.find('\0') != std::string::npos) return false; // none could have been stored
  // The key is looked up within one area, so the same key recorded in another area does not count.
  return db_.Run("SELECT 1 FROM ftn_messages WHERE area = $1 AND dupe_key = $2", {Area(area), pg::Value(dupeKey)}).Rows() > 0;
}

// Records a message, or overwrites its record when the message id is already there; the area is
// not among the updated columns and stays as first recorded. Empty msgid, reply and address are
// stored as NULL, which UnsentNetmail relies on and kMessageColumns turns back into empty strings.
void PgFtnStore::Record(const FtnMessage &message) {
  RefuseNul(message);
  db_.Run("INSERT INTO ftn_messages(message_id, area, dupe_key, msgid, reply, kludges, seen_by, path, address, tossed, "
          "sent) VALUES ($1, $2, $3, nullif($4, ''), nullif($5, ''), $6, $7, $8, nullif($9, ''), $10, $11) "
          "ON CONFLICT (message_id) DO UPDATE SET dupe_key = excluded.dupe_key, msgid = excluded.msgid, "
          "reply = excluded.reply, kludges = excluded.kludges, seen_by = excluded.seen_by, path = excluded.path, "
          "address = excluded.address, tossed = excluded.tossed, sent = excluded.sent",
          {pg::Value(message.messageId), Area(message.area), pg::Value(message.dupeKey), pg::Value(message.msgid),
           pg::Value(message.reply), pg::Value(message.kludges), pg::Value(message.seenBy), pg::Value(message.path),
           pg::Value(message.address), Flag(message.tossed), Flag(message.sent)});
}

std::optional<FtnMessage> PgFtnStore::ByMessage(int64_t messageId) const {
  pg::Result found =
      db_.Run(std::string("SELECT ") + kMessageColumns + " FROM ftn_messages WHERE message_id = $1", {pg::Value(messageId)});
  if (found.Rows() == 0) return std::nullopt;
  return MessageFrom(found, 0);
}

// Goes through the messages table for the number, so a record whose message has been deleted gives
// no result. When several messages in the area share a msgid, the lowest number wins.
std::optional<int> PgFtnStore::NumberOfMsgid(int area, const std::string &msgid) const {
  if (msgid.find('\0') != std::string::npos) return std::nullopt;
  pg::Result found = db_.Run("SELECT m.number FROM ftn_messages AS f JOIN messages AS m ON m.id = f.message_id "
                             "WHERE f.area = $1 AND f.msgid = $2 ORDER BY m.number LIMIT 1",
                             {Area(area), pg::Value(msgid)});
  if (found.Rows() == 0) return std::nullopt;
  return static_cast<int>(found.Integer(0, 0));
}

// Picks the messages still to go out, lowest id first. One recorded with an empty address does not
// appear, as Record stored NULL for it; a tossed one came in from the network and is left out as
// well.
std::vector<FtnMessage> PgFtnStore::UnsentNetmail() const {
  pg::Result all = db_.Run(std::string("SELECT ") + kMessageColumns +
                           " FROM ftn_messages WHERE NOT sent AND NOT tossed AND address IS NOT NULL ORDER BY message_id");
  std::vector<FtnMessage> messages;
  for (int row = 0; row < all.Rows(); ++row) messages.push_back(MessageFrom(all, row));
  return messages;
}

// Asks the messages table, so it also answers for a message that has no network record.
std::optional<int> PgFtnStore::NumberOfMessage(int64_t messageId) const {
  pg::Result found = db_.Run("SELECT number FROM messages WHERE id = $1", {pg::Value(messageId)});
  if (found.Rows() == 0) return std::nullopt;
  return static_cast<int>(found.Integer(0, 0));
}

void PgFtnStore::MarkSent(int64_t messageId) {
  db_.Run("UPDATE ftn_messages SET sent = true WHERE message_id = $1", {pg::Value(messageId)});
}

int64_t PgFtnStore::LastPostedId() const { return messages_.LastPostedId(); }

// One statement: two machines scanning at once never take the same serial.
uint32_t PgFtnStore::NextSerial(uint32_t atLeast) {
  // The counter is the ftn_runs row of kind 'serial', with the serial in its messages column. The
  // first call stores and returns atLeast itself. After that, with 500 stored, atLeast 300 gives
  // 501 and atLeast 900 gives 900.
  pg::Result serial = db_.Run("INSERT INTO ftn_runs(kind, at, messages) VALUES ('serial', 0, $1) "
                              "ON CONFLICT (kind) DO UPDATE SET messages = greatest(ftn_runs.messages + 1, $1) "
                              "RETURNING messages",
                              {pg::Value(int64_t{atLeast})});
  return static_cast<uint32_t>(serial.Integer(0, 0));
}

// Reads the counter without advancing it; 0 when no serial has been taken yet.
uint32_t PgFtnStore::LastSerial() const {
  pg::Result last = db_.Run("SELECT messages FROM ftn_runs WHERE kind = 'serial'");
  return last.Rows() > 0 ? static_cast<uint32_t>(last.Integer(0, 0)) : 0;
}

// Keeps the latest run of a kind, replacing the one before. The kind must not be "serial", since
// that row holds NextSerial's counter.
void PgFtnStore::NoteRun(const FtnRun &run) {
  db_.Run("INSERT INTO ftn_runs(kind, at, messages) VALUES ($1, $2, $3) "
          "ON CONFLICT (kind) DO UPDATE SET at = excluded.at, messages = excluded.messages",
          {pg::Value(run.kind), pg::Value(run.at), pg::Value(int64_t{run.messages})});
}

std::vector<FtnRun> PgFtnStore::Runs() const {
  // The serial counter shares this table and is not a run, so it is filtered out.
  pg::Result all = db_.Run("SELECT kind, at, messages FROM ftn_runs WHERE kind <> 'serial' ORDER BY kind COLLATE \"C\"");
  std::vector<FtnRun> runs;
  for (int row = 0; row < all.Rows(); ++row)
    runs.push_back({all.Text(row, 0), all.Integer(row, 1), static_cast<int>(all.Integer(row, 2))});
  return runs;
}

std::vector<FtnAreaCounts> PgFtnStore::Counts() const {
  // Both counts come from one pass over the table. An area with records of which none is tossed or
  // sent is listed with zeros; an area without records is missing from the result.
  pg::Result all = db_.Run("SELECT area, count(*) FILTER (WHERE tossed), count(*) FILTER (WHERE sent) FROM ftn_messages "
                           "GROUP BY area ORDER BY area");
  std::vector<FtnAreaCounts> counts;
  for (int row = 0; row < all.Rows(); ++row)
    counts.push_back({static_cast<int>(all.Integer(row, 0)), static_cast<int>(all.Integer(row, 1)),
                      static_cast<int>(all.Integer(row, 2))});
  return counts;
}

} // namespace board
