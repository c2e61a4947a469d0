/*
 * Stores the network side of the board's messages: which areas are echoes or netmail, what came
 * with or goes out with each message, and the last runs and serial number. Each method prepares
 * its own statement on the shared connection, and the two that change an area's kind wrap their
 * steps in a transaction. Record writes the rows that IsDupe, ByMessage, UnsentNetmail, MarkSent
 * and Counts work on. Optional texts are stored as NULL when empty and read back as empty strings.
 */
#include "board/data/sqlite_ftn_store.h"

#include <sqlite3.h>

#include "board/common/error.h"
#include "board/data/sqlite_store.h"

namespace board {
namespace {

// The order is tied to the column indexes in MessageFrom: a column added in the middle shifts all
// those after it.
constexpr char kMessageColumns[] =
    "message_id, area, dupe_key, coalesce(msgid, ''), coalesce(reply, ''), kludges, seen_by, path, coalesce(address, ''), "
    "tossed, sent";

// The row must come from a query over kMessageColumns whose Step has just returned true.
FtnMessage MessageFrom(const sql::Statement &row) {
  FtnMessage message;
  message.messageId = row.Integer(0);
  message.area = static_cast<int>(row.Integer(1));
  message.dupeKey = row.Text(2);
  message.msgid = row.Text(3);
  message.reply = row.Text(4);
  message.kludges = row.Text(5);
  message.seenBy = row.Text(6);
  message.path = row.Text(7);
  message.address = row.Text(8);
  message.tossed = row.Integer(9) != 0;
  message.sent = row.Integer(10) != 0;
  return message;
}

} // namespace

std::vector<FtnArea> SqliteFtnStore::Areas() const {
  std::vector<FtnArea> areas;
  sql::Statement all(db_, "SELECT area, coalesce(tag, ''), netmail, scanned FROM ftn_areas ORDER BY area");
  while (all.Step()) {
    // The empty braces are the links, filled in by the second query below.
    areas.push_back({static_cast<int>(all.Integer(0)), all.Text(1), all.Integer(2) != 0, {}, static_cast<int>(all.Integer(3))});
  }
  sql::Statement links(db_, "SELECT address FROM ftn_links WHERE area = ?1 ORDER BY address");
  for (FtnArea &area : areas) {
    // SQLite refuses new bindings on a statement still being stepped, so each round resets first;
    // on the first round this does nothing.
    links.Reset();
    links.Bind(1, area.area);
    while (links.Step()) area.links.push_back(links.Text(0));
  }
  return areas;
}

void SqliteFtnStore::SetEcho(int area, const std::string &tag, const std::vector<std::string> &links) {
  // The transaction takes the write lock at once, so no other writer can claim the tag between the
  // check and the insert. The throw below leaves it uncommitted, which rolls it back.
  sql::Transaction transaction(db_);
  sql::Statement taken(db_, "SELECT area FROM ftn_areas WHERE tag = ?1 AND area <> ?2");
  taken.Bind(1, tag).Bind(2, area);
  if (taken.Step()) throw BoardError("area " + std::to_string(taken.Integer(0)) + " is already the echo " + tag);
  // For an area already listed, scanned is not among the columns set, so it keeps its place when
  // the tag changes.
  sql::Statement set(db_, "INSERT INTO ftn_areas(area, tag, netmail) VALUES (?1, ?2, 0) "
                          "ON CONFLICT(area) DO UPDATE SET tag = ?2, netmail = 0");
  set.Bind(1, area).Bind(2, tag).Run();
  // The given list replaces the old one whole; an empty list leaves the area without links.
  sql::Statement drop(db_, "DELETE FROM ftn_links WHERE area = ?1");
  drop.Bind(1, area).Run();
  // OR IGNORE skips a row that breaks a uniqueness rule, where a plain INSERT would fail the whole
  // change.
  sql::Statement add(db_, "INSERT OR IGNORE INTO ftn_links(area, address) VALUES (?1, ?2)");
  for (const std::string &link : links) {
    add.Reset();
    add.Bind(1, area).Bind(2, link).Run();
  }
  transaction.Commit();
}

void SqliteFtnStore::SetNetmail(int area) {
  sql::Transaction transaction(db_);
  // Keeps netmail to one area: with area 3 set, a call for 5 first clears 3, whose row stays, and
  // then marks 5.
  sql::Statement clear(db_, "UPDATE ftn_areas SET netmail = 0 WHERE netmail = 1 AND area <> ?1");
  clear.Bind(1, area).Run();
  // The NULL tag frees the area's former echo name for another area, since SetEcho looks for the
  // tag among all rows.
  sql::Statement set(db_, "INSERT INTO ftn_areas(area, tag, netmail) VALUES (?1, NULL, 1) "
                          "ON CONFLICT(area) DO UPDATE SET tag = NULL, netmail = 1");
  set.Bind(1, area).Run();
  sql::Statement drop(db_, "DELETE FROM ftn_links WHERE area = ?1");
  drop.Bind(1, area).Run();
  transaction.Commit();
}

void SqliteFtnStore::SetScanned(int area, int number) {
  // The mark never moves back: at 40, a call with 35 leaves 40 and one with 50 makes it 50. An
  // area without a row is not added.
  sql::Statement set(db_, "UPDATE ftn_areas SET scanned = max(scanned, ?2) WHERE area = ?1");
  set.Bind(1, area).Bind(2, number).Run();
}

// The key counts within its area only, so the same key in another area is no duplicate.
bool SqliteFtnStore::IsDupe(int area, const std::string &dupeKey) const {
  sql::Statement find(db_, "SELECT 1 FROM ftn_messages WHERE area = ?1 AND dupe_key = ?2");
  find.Bind(1, area).Bind(2, dupeKey);
  return find.Step();
}

void SqliteFtnStore::Record(const FtnMessage &message) {
  // Recording a message_id again overwrites everything but its area. The conflict clause covers
  // message_id alone, so a dupe_key already held in the area by another message still fails.
  // Nullif matters to the queries: UnsentNetmail tells messages by a NULL address.
  sql::Statement add(db_, "INSERT INTO ftn_messages(message_id, area, dupe_key, msgid, reply, kludges, seen_by, path, "
                          "address, tossed, sent) VALUES (?1, ?2, ?3, nullif(?4, ''), nullif(?5, ''), ?6, ?7, ?8, "
                          "nullif(?9, ''), ?10, ?11) ON CONFLICT(message_id) DO UPDATE SET dupe_key = ?3, "
                          "msgid = nullif(?4, ''), reply = nullif(?5, ''), kludges = ?6, seen_by = ?7, path = ?8, "
                          "address = nullif(?9, ''), tossed = ?10, sent = ?11");
  add.Bind(1, message.messageId).Bind(2, message.area).Bind(3, message.dupeKey).Bind(4, message.msgid);
  add.Bind(5, message.reply).Bind(6, message.kludges).Bind(7, message.seenBy).Bind(8, message.path);
  add.Bind(9, message.address).Bind(10, message.tossed ? 1 : 0).Bind(11, message.sent ? 1 : 0).Run();
}

std::optional<FtnMessage> SqliteFtnStore::ByMessage(int64_t messageId) const {
  sql::Statement find(db_, std::string("SELECT ") + kMessageColumns + " FROM ftn_messages WHERE message_id = ?1");
  find.Bind(1, messageId);
  if (!find.Step()) return std::nullopt;
  return MessageFrom(find);
}

std::optional<int> SqliteFtnStore::NumberOfMsgid(int area, const std::string &msgid) const {
  // The join drops records whose message is no longer in messages, and the lowest number wins when
  // a msgid occurs twice. An empty msgid finds nothing, being stored as NULL, which equals no
  // value.
  sql::Statement find(db_, "SELECT m.number FROM ftn_messages AS f JOIN messages AS m ON m.id = f.message_id "
                           "WHERE f.area = ?1 AND f.msgid = ?2 ORDER BY m.number LIMIT 1");
  find.Bind(1, area).Bind(2, msgid);
  if (!find.Step()) return std::nullopt;
  return static_cast<int>(find.Integer(0));
}

std::vector<FtnMessage> SqliteFtnStore::UnsentNetmail() const {
  // Tossed messages came in from the network and are left out, so they are not sent back; a
  // message without an address is left out too.
  sql::Statement all(db_, std::string("SELECT ") + kMessageColumns +
                              " FROM ftn_messages WHERE sent = 0 AND tossed = 0 AND address IS NOT NULL ORDER BY message_id");
  std::vector<FtnMessage> messages;
  while (all.Step()) messages.push_back(MessageFrom(all));
  return messages;
}

std::optional<int> SqliteFtnStore::NumberOfMessage(int64_t messageId) const {
  // Asks messages itself, so it also answers for a message that has no ftn_messages row.
  sql::Statement find(db_, "SELECT number FROM messages WHERE id = ?1");
  find.Bind(1, messageId);
  if (!find.Step()) return std::nullopt;
  return static_cast<int>(find.Integer(0));
}

// Takes the message out of UnsentNetmail; an id without a record changes nothing.
void SqliteFtnStore::MarkSent(int64_t messageId) {
  sql::Statement mark(db_, "UPDATE ftn_messages SET sent = 1 WHERE message_id = ?1");
  mark.Bind(1, messageId).Run();
}

// SQLite keeps this value per connection and any later insert on it can change it, so call this
// right after the message is inserted, before Record.
int64_t SqliteFtnStore::LastPostedId() const { return sqlite3_last_insert_rowid(db_.Handle()); }

uint32_t SqliteFtnStore::NextSerial(uint32_t atLeast) {
  sql::Statement last(db_, "SELECT messages FROM ftn_runs WHERE kind = 'serial'");
  uint32_t serial = atLeast;
  // With 100 stored, atLeast 50 gives 101 and atLeast 2000 gives 2000; with nothing stored,
  // atLeast itself is used.
  if (last.Step()) serial = std::max(serial, static_cast<uint32_t>(last.Integer(0)) + 1);
  // Ends the read before the write. In WAL mode SQLite refuses a write from a snapshot that
  // another connection has since written past.
  last.Reset();
  sql::Statement store(db_, "INSERT INTO ftn_runs(kind, at, messages) VALUES ('serial', 0, ?1) "
                            "ON CONFLICT(kind) DO UPDATE SET messages = ?1");
  store.Bind(1, static_cast<int64_t>(serial)).Run();
  return serial;
}

// Gives 0 when no serial has been stored yet, and does not use one up.
uint32_t SqliteFtnStore::LastSerial() const {
  sql::Statement last(db_, "SELECT messages FROM ftn_runs WHERE kind = 'serial'");
  return last.Step() ? static_cast<uint32_t>(last.Integer(0)) : 0;
}

// One row per kind: a new run replaces the time and count of the last, so no history builds up.
void SqliteFtnStore::NoteRun(const FtnRun &run) {
  sql::Statement note(db_, "INSERT INTO ftn_runs(kind, at, messages) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT(kind) DO UPDATE SET at = ?2, messages = ?3");
  note.Bind(1, run.kind).Bind(2, run.at).Bind(3, run.messages).Run();
}

std::vector<FtnRun> SqliteFtnStore::Runs() const {
  // The serial counter shares this table but is no run, so it is kept out.
  sql::Statement all(db_, "SELECT kind, at, messages FROM ftn_runs WHERE kind <> 'serial' ORDER BY kind");
  std::vector<FtnRun> runs;
  while (all.Step()) runs.push_back({all.Text(0), all.Integer(1), static_cast<int>(all.Integer(2))});
  return runs;
}

std::vector<FtnAreaCounts> SqliteFtnStore::Counts() const {
  // Both columns hold 0 or 1, so the sum is a count: tossed values 1, 1, 0 give 2. An area without
  // recorded messages has no entry at all, not one of zeros.
  sql::Statement all(db_, "SELECT area, sum(tossed), sum(sent) FROM ftn_messages GROUP BY area ORDER BY area");
  std::vector<FtnAreaCounts> counts;
  while (all.Step()) {
    counts.push_back({static_cast<int>(all.Integer(0)), static_cast<int>(all.Integer(1)), static_cast<int>(all.Integer(2))});
  }
  return counts;
}

} // namespace board
