/*
 * Stores messages, each user's read pointers and drafts in board.db. Each way of posting goes
 * through Insert, which gives the message the next number of its area and relies on the caller's
 * open transaction. The counter is last_number in the areas table: a single post stores it at
 * once, while PostEach and PostBatch count in a map and store it through StoreNumbers before they
 * commit. After and Before hide private messages that are not from or to the reader; Find and List
 * apply no such test.
 */
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "board/common/error.h"
#include "board/data/sqlite_store.h"

namespace board {
namespace {

// MessageFrom reads these columns by position, so a column added or moved here must be added or
// moved there too.
constexpr char kMessageColumns[] =
    "id, area, number, from_name, to_name, subject, posted, body, reply_to, private, received";

// A reader sees a public message, or a private one from or to them.
constexpr char kReadable[] = "(private = 0 OR from_name = ?9 COLLATE NOCASE OR to_name = ?9 COLLATE NOCASE)";

MessageRow MessageFrom(const sql::Statement &row) {
  MessageRow message;
  message.id = row.Integer(0);
  message.area = static_cast<int>(row.Integer(1));
  message.number = static_cast<int>(row.Integer(2));
  message.from = row.Text(3);
  message.to = row.Text(4);
  message.subject = row.Text(5);
  message.posted = row.Integer(6);
  message.body = row.Text(7);
  message.replyTo = static_cast<int>(row.Integer(8));
  message.isPrivate = row.Integer(9) != 0;
  message.received = row.Integer(10) != 0;
  return message;
}

// Takes a statement whose parameters are already bound and steps it to its end.
std::vector<MessageRow> AllRows(sql::Statement &query) {
  std::vector<MessageRow> rows;
  while (query.Step()) rows.push_back(MessageFrom(query));
  return rows;
}

} // namespace

// Returns the number given. With `numbers`, the map is the counter and the caller must pass it to
// StoreNumbers before committing; without it, the area's row is updated here. Say area 5 has
// last_number 41: the first message of a batch reads 41 and gets 42, the second finds 42 in the
// map and gets 43 without a query, and StoreNumbers writes 43.
int SqliteMessageStore::Insert(const NewMessage &message, std::map<int, int> *numbers) {
  CheckMessage(message);
  // Prepared at the first post and kept, so a long import does not prepare two statements for each
  // message. Being kept, they need a Reset before they are bound again.
  if (!number_) {
    number_.emplace(db_, "SELECT last_number FROM areas WHERE number = ?1");
    insert_.emplace(db_, "INSERT INTO messages(area, number, from_name, to_name, subject, posted, body, reply_to, "
                         "private) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  }
  int assigned = 0;
  // The empty iterator only fills the variable when there is no map; the test below checks
  // `numbers` before it looks at it.
  auto counted = numbers != nullptr ? numbers->find(message.area) : std::map<int, int>::iterator{};
  if (numbers != nullptr && counted != numbers->end()) {
    assigned = ++counted->second;
  } else {
    number_->Reset();
    number_->Bind(1, message.area);
    if (!number_->Step()) throw BoardError("no area " + std::to_string(message.area));
    assigned = static_cast<int>(number_->Integer(0)) + 1;
    // Ends the read now. A kept statement left standing on its row would hold the read open beyond
    // the caller's transaction.
    number_->Reset();
    if (numbers != nullptr) {
      numbers->emplace(message.area, assigned);
    } else {
      StoreNumbers({{message.area, assigned}});
    }
  }
  sql::Statement &add = *insert_;
  add.Reset();
  add.Bind(1, message.area).Bind(2, assigned).Bind(3, message.from).Bind(4, message.to).Bind(5, message.subject);
  // A time of 0 means that none was given, so the message gets the present time.
  add.Bind(6, message.posted != 0 ? message.posted : static_cast<int64_t>(std::time(nullptr)));
  add.Bind(7, message.body).Bind(8, message.replyTo).Bind(9, message.isPrivate ? 1 : 0);
  add.Run();
  return assigned;
}

// A batch counts each area's numbers in memory and stores the last ones once, before the commit.
void SqliteMessageStore::StoreNumbers(const std::map<int, int> &numbers) {
  // Belongs in the same transaction as the inserts: if the numbers were not stored, the next post
  // would take one already used and break UNIQUE (area, number).
  sql::Statement store(db_, "UPDATE areas SET last_number = ?2 WHERE number = ?1");
  for (const auto &[area, last] : numbers) {
    store.Reset();
    store.Bind(1, area).Bind(2, last).Run();
  }
}

// Posts messages until `next` returns false, all in one transaction, and returns how many. An
// exception from `next` or Insert leaves before the commit. The same NewMessage is handed to
// `next` each time, so it must set every field it cares about or the previous message's value
// remains.
size_t SqliteMessageStore::PostEach(const std::function<bool(NewMessage &)> &next) {
  // A big import touches index pages all over a large board.db: a page cache to hold them
  // (64 MiB) spares the reads that SQLite's default 2 MiB would make.
  if (!bulkCache_) {
    // A negative cache_size is in KiB rather than pages: 65536 KiB are 64 MiB. The setting lasts
    // as long as the connection, so once is enough.
    db_.Execute("PRAGMA cache_size = -65536");
    bulkCache_ = true;
  }
  sql::Transaction transaction(db_);
  std::map<int, int> numbers;
  size_t posted = 0;
  NewMessage message;
  while (next(message)) {
    Insert(message, &numbers);
    ++posted;
  }
  StoreNumbers(numbers);
  transaction.Commit();
  return posted;
}

int SqliteMessageStore::Post(const NewMessage &message) {
  sql::Transaction transaction(db_);
  int number = Insert(message);
  transaction.Commit();
  return number;
}

// The draft goes in the same commit as the message, so a stored post cannot leave its draft behind
// to be posted again.
int SqliteMessageStore::PostDraft(int64_t userId, const NewMessage &message) {
  sql::Transaction transaction(db_);
  int number = Insert(message);
  DropDraft(userId);
  transaction.Commit();
  return number;
}

// The numbers come back in the order of the messages. With area 3 at 10 and area 7 at 0, messages
// for areas 3, 7 and 3 get 11, 1 and 12.
std::vector<int> SqliteMessageStore::PostBatch(const std::vector<NewMessage> &messages) {
  sql::Transaction transaction(db_);
  std::map<int, int> counters;
  std::vector<int> numbers;
  numbers.reserve(messages.size());
  for (const NewMessage &message : messages) numbers.push_back(Insert(message, &counters));
  StoreNumbers(counters);
  transaction.Commit();
  return numbers;
}

std::optional<MessageRow> SqliteMessageStore::Find(int area, int number) const {
  sql::Statement find(db_, std::string("SELECT ") + kMessageColumns + " FROM messages WHERE area = ?1 AND number = ?2");
  find.Bind(1, area).Bind(2, number);
  if (!find.Step()) return std::nullopt;
  return MessageFrom(find);
}

bool SqliteMessageStore::Remove(int area, int number) {
  sql::Statement remove(db_, "DELETE FROM messages WHERE area = ?1 AND number = ?2");
  remove.Bind(1, area).Bind(2, number).Run();
  // The delete trigger also writes to message_text, but sqlite3_changes counts only the rows this
  // DELETE itself removed.
  return sqlite3_changes(db_.Handle()) > 0;
}

int SqliteMessageStore::Count(int area) const {
  sql::Statement count(db_, "SELECT count(*) FROM messages WHERE area = ?1");
  count.Bind(1, area);
  return count.Step() ? static_cast<int>(count.Integer(0)) : 0;
}

// The highest number still present, where LastNumber gives the highest ever assigned. When message
// 42 is removed and 41 remains, this gives 41 and LastNumber 42. For an empty area max() yields
// one row with NULL, which SQLite reads as integer 0.
int SqliteMessageStore::HighestNumber(int area) const {
  sql::Statement highest(db_, "SELECT max(number) FROM messages WHERE area = ?1");
  highest.Bind(1, area);
  return highest.Step() ? static_cast<int>(highest.Integer(0)) : 0;
}

int SqliteMessageStore::LastNumber(int area) const {
  sql::Statement last(db_, "SELECT last_number FROM areas WHERE number = ?1");
  last.Bind(1, area);
  return last.Step() ? static_cast<int>(last.Integer(0)) : 0;
}

std::vector<MessageRow> SqliteMessageStore::After(int area, int after, std::string_view userName, size_t limit) const {
  sql::Statement query(db_, std::string("SELECT ") + kMessageColumns +
                                " FROM messages WHERE area = ?1 AND number > ?2 AND " + kReadable +
                                " ORDER BY number LIMIT ?3");
  // SQLite takes a negative LIMIT as no limit, and the largest size_t would turn into -1. Capping
  // it first keeps the value positive.
  query.Bind(1, area).Bind(2, after).Bind(3, static_cast<int64_t>(std::min<size_t>(limit, INT32_MAX)));
  // kReadable names its parameter ?9, which leaves the lower numbers to the query around it.
  query.Bind(9, userName);
  return AllRows(query);
}

// Gives the nearest lower number that the user may read. With messages 3, 5 and 8, where 5 is
// private between others, asking before 8 gives 3.
std::optional<MessageRow> SqliteMessageStore::Before(int area, int before, std::string_view userName) const {
  sql::Statement find(db_, std::string("SELECT ") + kMessageColumns +
                               " FROM messages WHERE area = ?1 AND number < ?2 AND " + kReadable +
                               " ORDER BY number DESC LIMIT 1");
  find.Bind(1, area).Bind(2, before).Bind(9, userName);
  if (!find.Step()) return std::nullopt;
  return MessageFrom(find);
}

std::vector<MessageRow> SqliteMessageStore::List(int area) const {
  sql::Statement all(db_, std::string("SELECT ") + kMessageColumns + " FROM messages WHERE area = ?1 ORDER BY number");
  all.Bind(1, area);
  return AllRows(all);
}

// Areas without unreceived mail are absent from the result. SQLite can use the partial index
// messages_unreceived here because the query states both its condition, received = 0, and its
// NOCASE collation.
std::vector<AreaMailCount> SqliteMessageStore::UnreceivedCounts(std::string_view userName) const {
  sql::Statement counts(db_, "SELECT area, count(*) FROM messages WHERE to_name = ?1 COLLATE NOCASE AND received = 0 "
                             "GROUP BY area ORDER BY area");
  counts.Bind(1, userName);
  std::vector<AreaMailCount> result;
  while (counts.Step())
    result.push_back({static_cast<int>(counts.Integer(0)), static_cast<int>(counts.Integer(1))});
  return result;
}

std::vector<MessageRow> SqliteMessageStore::Unreceived(int area, std::string_view userName) const {
  sql::Statement find(db_, std::string("SELECT ") + kMessageColumns +
                               " FROM messages WHERE to_name = ?1 COLLATE NOCASE AND area = ?2 AND received = 0 "
                               "ORDER BY number");
  find.Bind(1, userName).Bind(2, area);
  return AllRows(find);
}

// Takes the row's id, not its number within an area.
void SqliteMessageStore::MarkReceived(int64_t messageId) {
  sql::Statement mark(db_, "UPDATE messages SET received = 1 WHERE id = ?1");
  mark.Bind(1, messageId).Run();
}

namespace {

// A table name cannot be a bound parameter, so it is pasted into the SQL; the callers pass fixed
// names. A missing row gives 0, which is below every message number, so reading starts at the
// first message.
int Pointer(const sql::Database &db, const char *table, int64_t userId, int area) {
  sql::Statement find(db, std::string("SELECT number FROM ") + table + " WHERE user_id = ?1 AND area = ?2");
  find.Bind(1, userId).Bind(2, area);
  return find.Step() ? static_cast<int>(find.Integer(0)) : 0;
}

// Stores the number as given, even if it is lower than the old one, so a pointer can be moved
// back.
void SetPointer(const sql::Database &db, const char *table, int64_t userId, int area, int number) {
  sql::Statement set(db, std::string("INSERT INTO ") + table +
                             "(user_id, area, number) VALUES (?1, ?2, ?3) "
                             "ON CONFLICT (user_id, area) DO UPDATE SET number = excluded.number");
  set.Bind(1, userId).Bind(2, area).Bind(3, number).Run();
}

} // namespace

int SqliteMessageStore::LastRead(int64_t userId, int area) const { return Pointer(db_, "lastread", userId, area); }

void SqliteMessageStore::SetLastRead(int64_t userId, int area, int number) {
  SetPointer(db_, "lastread", userId, area, number);
}

int SqliteMessageStore::OfflinePointer(int64_t userId, int area) const {
  return Pointer(db_, "offline_pointers", userId, area);
}

void SqliteMessageStore::SetOfflinePointer(int64_t userId, int area, int number) {
  SetPointer(db_, "offline_pointers", userId, area, number);
}

std::optional<Draft> SqliteMessageStore::FindDraft(int64_t userId) const {
  sql::Statement find(db_, "SELECT area, to_name, subject, private, reply_to, body FROM drafts WHERE user_id = ?1");
  find.Bind(1, userId);
  if (!find.Step()) return std::nullopt;
  Draft draft;
  draft.area = static_cast<int>(find.Integer(0));
  draft.to = find.Text(1);
  draft.subject = find.Text(2);
  draft.isPrivate = find.Integer(3) != 0;
  draft.replyTo = static_cast<int>(find.Integer(4));
  draft.body = find.Text(5);
  return draft;
}

void SqliteMessageStore::StoreDraft(int64_t userId, const Draft &draft) {
  sql::Statement store(db_, "INSERT OR REPLACE INTO drafts(user_id, area, to_name, subject, private, reply_to, body) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  store.Bind(1, userId).Bind(2, draft.area).Bind(3, draft.to).Bind(4, draft.subject);
  store.Bind(5, draft.isPrivate ? 1 : 0).Bind(6, draft.replyTo).Bind(7, draft.body).Run();
}

// Opens no transaction of its own, so PostDraft can call it within its own.
void SqliteMessageStore::DropDraft(int64_t userId) {
  sql::Statement drop(db_, "DELETE FROM drafts WHERE user_id = ?1");
  drop.Bind(1, userId).Run();
}

} // namespace board
