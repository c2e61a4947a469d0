/*
 * Stores the board's messages, the users' reading positions and their drafts in PostgreSQL. Every
 * way of posting goes through Insert, which takes the next number from the area's row and relies
 * on its caller to hold the transaction open until the message is stored. Reads of whole messages
 * share one column list and one row converter. After, Before and Search show what the named user
 * may read, while Find and List take no user and filter nothing. User names are compared through
 * board_fold, in the queries themselves.
 */
#include <algorithm>
#include <climits>
#include <ctime>

#include "board/common/error.h"
#include "board/data/postgresql/pg_store.h"

namespace board {
namespace {

// MessageFrom reads these by index, so a column added or moved here must be added or moved there
// as well.
constexpr char kMessageColumns[] =
    "id, area, number, from_name, to_name, subject, posted, body, reply_to, private, received, message_id";

// A reader, the parameter `name`, sees a public message or a private one from or to them.
std::string Readable(const char *name) {
  // The name is a placeholder such as "$4" that becomes part of the SQL text; the user's name
  // itself travels as a parameter.
  const std::string reader = std::string("board_fold(") + name + ")";
  // The outer parentheses matter: callers join this with AND, and without them the OR branches
  // would let in messages from other areas.
  return "(NOT private OR board_fold(from_name) = " + reader + " OR board_fold(to_name) = " + reader + ")";
}

MessageRow MessageFrom(const pg::Result &rows, int row) {
  MessageRow message;
  message.id = rows.Integer(row, 0);
  message.area = static_cast<int>(rows.Integer(row, 1));
  message.number = static_cast<int>(rows.Integer(row, 2));
  message.from = rows.Text(row, 3);
  message.to = rows.Text(row, 4);
  message.subject = rows.Text(row, 5);
  message.posted = rows.Integer(row, 6);
  message.body = rows.Text(row, 7);
  message.replyTo = static_cast<int>(rows.Integer(row, 8));
  message.isPrivate = rows.Boolean(row, 9);
  message.received = rows.Boolean(row, 10);
  // An empty string stands for no message id, the reverse of what Insert does when it stores one.
  message.messageId = rows.IsNull(row, 11) ? std::string() : rows.Text(row, 11);
  return message;
}

std::vector<MessageRow> AllRows(const pg::Result &rows) {
  std::vector<MessageRow> messages;
  for (int row = 0; row < rows.Rows(); ++row) messages.push_back(MessageFrom(rows, row));
  return messages;
}

// The text a search looks in: the messages_text index's expression, word for word.
constexpr char kMessageText[] =
    "to_tsvector('simple'::regconfig, lower((from_name || ' ' || to_name || ' ' || subject || ' ' || body) COLLATE "
    "\"und-x-icu\"))";

// The words' own lexemes, each quoted as a tsquery literal with a prefix mark and all of
// them required: made from the words by the database's parser, never parsed as a query.
constexpr char kSearchQuery[] =
    R"sql((SELECT string_agg('''' || replace(replace(lexeme, '\', '\\'), '''', '''''') || ''':*', ' & ')::tsquery
  FROM unnest(to_tsvector('simple'::regconfig, lower($1::text COLLATE "und-x-icu")))))sql";

// Sent as text, which PostgreSQL converts to the boolean type of the column.
pg::Param Flag(bool on) { return pg::Value(on ? "true" : "false"); }

// PostgreSQL's text holds no NUL byte, which UTF-8 allows: refused as a bad message, not
// left to fail as the database's error.
void RefuseNul(std::string_view from, std::string_view to, std::string_view subject, std::string_view body) {
  for (std::string_view text : {from, to, subject, body})
    if (text.find('\0') != std::string_view::npos) throw BoardError("the message holds a NUL byte");
}

} // namespace

// The area's row stays locked to the commit: posts to one area from several machines take
// their numbers one after another, and a rolled-back batch gives its numbers back.
int PgMessageStore::Insert(const NewMessage &message) {
  // Both checks run before the area's row is touched, so a bad message takes no number and no
  // lock.
  CheckMessage(message);
  RefuseNul(message.from, message.to, message.subject, message.body);
  // The message id borrows the body's place to go through the same check; the empty views can hold
  // no NUL.
  RefuseNul({}, {}, {}, message.messageId);
  // Raising the counter and reading it are one statement: with last_number 41 the row becomes 42
  // and 42 is returned. The counter lives apart from the messages, so deleting the newest one does
  // not free its number.
  pg::Result number = db_.Run("UPDATE areas SET last_number = last_number + 1 WHERE number = $1 RETURNING last_number",
                              {pg::Value(int64_t{message.area})});
  if (number.Rows() == 0) throw BoardError("no area " + std::to_string(message.area));
  const int assigned = static_cast<int>(number.Integer(0, 0));
  // A posted time of 0 means now. An empty message id is stored as NULL, so it does not look like
  // an id that several messages share.
  pg::Result row = db_.Run(
      "INSERT INTO messages(area, number, from_name, to_name, subject, posted, body, reply_to, private, "
      "message_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id",
          {pg::Value(int64_t{message.area}), pg::Value(int64_t{assigned}), pg::Value(message.from),
           pg::Value(message.to), pg::Value(message.subject),
           pg::Value(message.posted != 0 ? message.posted : static_cast<int64_t>(std::time(nullptr))),
           pg::Value(message.body), pg::Value(int64_t{message.replyTo}), Flag(message.isPrivate),
           message.messageId.empty() ? pg::Null() : pg::Value(message.messageId)});
  // Set before the caller commits; after a batch it holds the id of the last message inserted.
  lastPostedId_ = row.Integer(0, 0);
  return assigned;
}

// Insert needs the transaction even for a single message, because the raised counter and the new
// row have to be stored together or not at all.
int PgMessageStore::Post(const NewMessage &message) {
  pg::Transaction transaction(db_);
  const int number = Insert(message);
  transaction.Commit();
  return number;
}

// All or nothing: if one message is refused, none is stored. The numbers come back in the order of
// the messages.
std::vector<int> PgMessageStore::PostBatch(const std::vector<NewMessage> &messages) {
  pg::Transaction transaction(db_);
  std::vector<int> numbers;
  numbers.reserve(messages.size());
  for (const NewMessage &message : messages) numbers.push_back(Insert(message));
  transaction.Commit();
  return numbers;
}

// Pulls messages from next until it returns false, so a large import need not be in memory at
// once. They share one transaction, and a throw from next or Insert drops all those before it.
size_t PgMessageStore::PostEach(const std::function<bool(NewMessage &)> &next) {
  pg::Transaction transaction(db_);
  size_t posted = 0;
  // The same object is handed to next each time, so a field that next does not set keeps its value
  // from the previous message.
  NewMessage message;
  while (next(message)) {
    Insert(message);
    ++posted;
  }
  transaction.Commit();
  return posted;
}

// The message appears and the draft disappears in one commit, so a failed post leaves the draft in
// place.
int PgMessageStore::PostDraft(int64_t draftId, const NewMessage &message) {
  pg::Transaction transaction(db_);
  const int number = Insert(message);
  DropDraft(draftId);
  transaction.Commit();
  return number;
}

bool PgMessageStore::HasMessageId(int area, const std::string &messageId) const {
  if (messageId.find('\0') != std::string::npos) return false; // none could have been stored
  return db_.Run("SELECT 1 FROM messages WHERE area = $1 AND message_id = $2",
                 {pg::Value(int64_t{area}), pg::Value(messageId)})
             .Rows() > 0;
}

// Private messages are returned as well; whether a user may see one is for the caller to decide.
std::optional<MessageRow> PgMessageStore::Find(int area, int number) const {
  pg::Result found = db_.Run(std::string("SELECT ") + kMessageColumns + " FROM messages WHERE area = $1 AND number = $2",
                             {pg::Value(int64_t{area}), pg::Value(int64_t{number})});
  if (found.Rows() == 0) return std::nullopt;
  return MessageFrom(found, 0);
}

// The area's last_number stays as it is, so the number is not given out again. False means there
// was no such message.
bool PgMessageStore::Remove(int area, int number) {
  return db_.Run("DELETE FROM messages WHERE area = $1 AND number = $2",
                 {pg::Value(int64_t{area}), pg::Value(int64_t{number})})
             .Affected() > 0;
}

int PgMessageStore::Count(int area) const {
  return static_cast<int>(
      db_.Run("SELECT count(*) FROM messages WHERE area = $1", {pg::Value(int64_t{area})}).Integer(0, 0));
}

// The highest number among the messages still stored, or 0 for an empty area.
int PgMessageStore::HighestNumber(int area) const {
  return static_cast<int>(
      db_.Run("SELECT coalesce(max(number), 0) FROM messages WHERE area = $1", {pg::Value(int64_t{area})}).Integer(0, 0));
}

// The last number given out, which can be above HighestNumber: after posting 1 to 10 and removing
// 10, this gives 10 and HighestNumber gives 9. An unknown area gives 0.
int PgMessageStore::LastNumber(int area) const {
  pg::Result last = db_.Run("SELECT last_number FROM areas WHERE number = $1", {pg::Value(int64_t{area})});
  return last.Rows() == 0 ? 0 : static_cast<int>(last.Integer(0, 0));
}

std::vector<MessageRow> PgMessageStore::After(int area, int after, std::string_view userName, size_t limit) const {
  // The limit is capped before the cast because the largest size_t, a natural way to ask for no
  // limit, would turn into -1, and PostgreSQL refuses a negative LIMIT.
  return AllRows(db_.Run(std::string("SELECT ") + kMessageColumns + " FROM messages WHERE area = $1 AND number > $2 AND " +
                             Readable("$4") + " ORDER BY number LIMIT $3",
                         {pg::Value(int64_t{area}), pg::Value(int64_t{after}),
                          pg::Value(static_cast<int64_t>(std::min<size_t>(limit, INT32_MAX))), pg::Value(userName)}));
}

// Finds messages that contain all the words, each matched as a prefix, so "net" also finds
// "network". The newest come first, with the id deciding between equal times. Words that yield no
// lexeme make the query NULL, which matches nothing.
std::vector<MessageRow> PgMessageStore::Search(const std::vector<int> &areas, std::string_view words,
                                               std::string_view userName, size_t limit) const {
  // No message holds a NUL byte, and PostgreSQL's text cannot carry one.
  if (areas.empty() || words.find('\0') != std::string_view::npos) return {};
  // Builds an array literal to pass all areas as one parameter: 3 and 7 become "{3,7}". A length
  // above 1 tells that an element already follows the brace.
  std::string areaList = "{";
  for (int area : areas) areaList += (areaList.size() > 1 ? "," : "") + std::to_string(area);
  areaList += "}";
  return AllRows(db_.Run(std::string("SELECT ") + kMessageColumns + " FROM messages WHERE " + kMessageText + " @@ " +
                             kSearchQuery + " AND area = ANY($2::integer[]) AND " + Readable("$4") +
                             " ORDER BY posted DESC, id DESC LIMIT $3",
                         {pg::Value(words), pg::Value(areaList),
                          pg::Value(static_cast<int64_t>(std::min<size_t>(limit, INT32_MAX))), pg::Value(userName)}));
}

// The counterpart of After for stepping back: the nearest lower number the user may read, passing
// over gaps and other people's private messages.
std::optional<MessageRow> PgMessageStore::Before(int area, int before, std::string_view userName) const {
  pg::Result found = db_.Run(std::string("SELECT ") + kMessageColumns +
                                 " FROM messages WHERE area = $1 AND number < $2 AND " + Readable("$3") +
                                 " ORDER BY number DESC LIMIT 1",
                             {pg::Value(int64_t{area}), pg::Value(int64_t{before}), pg::Value(userName)});
  if (found.Rows() == 0) return std::nullopt;
  return MessageFrom(found, 0);
}

// The whole area, private messages included, without a limit.
std::vector<MessageRow> PgMessageStore::List(int area) const {
  return AllRows(db_.Run(std::string("SELECT ") + kMessageColumns + " FROM messages WHERE area = $1 ORDER BY number",
                         {pg::Value(int64_t{area})}));
}

std::vector<AreaMailCount> PgMessageStore::UnreceivedCounts(std::string_view userName) const {
  // Areas where nothing is waiting do not appear, so a missing area means zero.
  pg::Result counts = db_.Run("SELECT area, count(*) FROM messages WHERE board_fold(to_name) = board_fold($1) AND NOT received "
                              "GROUP BY area ORDER BY area",
                              {pg::Value(userName)});
  std::vector<AreaMailCount> result;
  for (int row = 0; row < counts.Rows(); ++row)
    result.push_back({static_cast<int>(counts.Integer(row, 0)), static_cast<int>(counts.Integer(row, 1))});
  return result;
}

std::vector<MessageRow> PgMessageStore::Unreceived(int area, std::string_view userName) const {
  // Readable is not needed here, because a message to the user is one they may read.
  return AllRows(db_.Run(std::string("SELECT ") + kMessageColumns +
                             " FROM messages WHERE board_fold(to_name) = board_fold($1) AND area = $2 AND NOT received "
                             "ORDER BY number",
                         {pg::Value(userName), pg::Value(int64_t{area})}));
}

// Takes the row's id, not the message's number within its area.
void PgMessageStore::MarkReceived(int64_t messageId) {
  db_.Run("UPDATE messages SET received = true WHERE id = $1", {pg::Value(messageId)});
}

namespace {

// The table name is pasted into the SQL, so it must be a literal from this code, as it is in the
// callers below.
int Pointer(const pg::Connection &db, const char *table, int64_t userId, int area) {
  pg::Result found = db.Run(std::string("SELECT number FROM ") + table + " WHERE user_id = $1 AND area = $2",
                            {pg::Value(userId), pg::Value(int64_t{area})});
  // A pointer that was never set reads as 0, and After called with 0 starts from number 1.
  return found.Rows() == 0 ? 0 : static_cast<int>(found.Integer(0, 0));
}

// Stores the number as given, so a pointer can also be moved back.
void SetPointer(const pg::Connection &db, const char *table, int64_t userId, int area, int number) {
  db.Run(std::string("INSERT INTO ") + table +
             "(user_id, area, number) VALUES ($1, $2, $3) "
             "ON CONFLICT (user_id, area) DO UPDATE SET number = excluded.number",
         {pg::Value(userId), pg::Value(int64_t{area}), pg::Value(int64_t{number})});
}

} // namespace

int PgMessageStore::LastRead(int64_t userId, int area) const { return Pointer(db_, "lastread", userId, area); }

void PgMessageStore::SetLastRead(int64_t userId, int area, int number) {
  SetPointer(db_, "lastread", userId, area, number);
}

// Kept in a table apart from the last-read marks, so moving one pointer leaves the other alone.
int PgMessageStore::OfflinePointer(int64_t userId, int area) const {
  return Pointer(db_, "offline_pointers", userId, area);
}

void PgMessageStore::SetOfflinePointer(int64_t userId, int area, int number) {
  SetPointer(db_, "offline_pointers", userId, area, number);
}

// Returns the user's drafts from all nodes, oldest first; the node field tells which one holds
// each.
std::vector<Draft> PgMessageStore::Drafts(int64_t userId) const {
  pg::Result found = db_.Run("SELECT id, node, area, to_name, subject, private, reply_to, body FROM drafts "
                             "WHERE user_id = $1 ORDER BY id",
                             {pg::Value(userId)});
  std::vector<Draft> drafts;
  for (int row = 0; row < found.Rows(); ++row) {
    // The reference is good until the next emplace_back, which may move the elements, so it is not
    // kept past this round.
    Draft &draft = drafts.emplace_back();
    draft.id = found.Integer(row, 0);
    draft.node = static_cast<int>(found.Integer(row, 1));
    draft.area = static_cast<int>(found.Integer(row, 2));
    draft.to = found.Text(row, 3);
    draft.subject = found.Text(row, 4);
    draft.isPrivate = found.Boolean(row, 5);
    draft.replyTo = static_cast<int>(found.Integer(row, 6));
    draft.body = found.Text(row, 7);
  }
  return drafts;
}

// Saves over the existing draft if this user and node still hold it, and otherwise inserts a new
// one and writes its id back into draft. If draft 7 belonged to node 1 and TakeDraft gave it to
// node 2, a save from node 1 matches no row and gets a new id, leaving node 2's text untouched.
void PgMessageStore::StoreDraft(int64_t userId, Draft &draft) {
  RefuseNul({}, draft.to, draft.subject, draft.body);
  // An id of 0 marks a draft not stored yet and skips the update altogether.
  if (draft.id != 0 &&
      db_.Run("UPDATE drafts SET area = $4, to_name = $5, subject = $6, private = $7, reply_to = $8, body = $9 "
              "WHERE id = $1 AND user_id = $2 AND node = $3",
              {pg::Value(draft.id), pg::Value(userId), pg::Value(int64_t{draft.node}), pg::Value(int64_t{draft.area}),
               pg::Value(draft.to), pg::Value(draft.subject), Flag(draft.isPrivate), pg::Value(int64_t{draft.replyTo}),
               pg::Value(draft.body)})
              .Affected() > 0)
    return;
  // New, posted or dropped meanwhile, or taken over by another node: a draft of its own.
  pg::Result added = db_.Run("INSERT INTO drafts(user_id, node, area, to_name, subject, private, reply_to, body) "
                             "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
                             {pg::Value(userId), pg::Value(int64_t{draft.node}), pg::Value(int64_t{draft.area}),
                              pg::Value(draft.to), pg::Value(draft.subject), Flag(draft.isPrivate),
                              pg::Value(int64_t{draft.replyTo}), pg::Value(draft.body)});
  draft.id = added.Integer(0, 0);
}

// Hands the draft to another node, after which StoreDraft from the former one no longer matches
// it. False means the draft is gone.
bool PgMessageStore::TakeDraft(int64_t draftId, int node) {
  return db_.Run("UPDATE drafts SET node = $2 WHERE id = $1", {pg::Value(draftId), pg::Value(int64_t{node})})
             .Affected() > 0;
}

// Dropping a draft that no longer exists is no error, so PostDraft still posts its message then.
void PgMessageStore::DropDraft(int64_t draftId) { db_.Run("DELETE FROM drafts WHERE id = $1", {pg::Value(draftId)}); }

} // namespace board
