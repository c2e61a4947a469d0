/*
 * Creates or opens board.db, brings its tables up to the present schema, and reads and writes
 * users and areas. Create and Open both hand an older schema to Migrate, which runs the missing
 * steps of kMigrations in one transaction. Users are read through kUserColumns and UserFrom, which
 * must agree on the order of columns. Changes that must hold together run in a transaction, and
 * constraint errors on adding or renaming become a BoardError with a readable text. AreasVersion
 * and UserChanges let callers notice that something they hold may be out of date.
 */
#include "board/data/sqlite_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include "board/common/error.h"

namespace board {
namespace {

// Step n brings a file from version n to n + 1.
const char *const kMigrations[] = {
    R"sql(
CREATE TABLE users(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT,
  level INTEGER NOT NULL DEFAULT 10 CHECK (level BETWEEN 0 AND 65535),
  access_flags INTEGER NOT NULL DEFAULT 0 CHECK (access_flags BETWEEN 0 AND 4294967295),
  ini_key INTEGER NOT NULL DEFAULT 0 CHECK (ini_key BETWEEN -32768 AND 32767),
  screen_lines INTEGER NOT NULL DEFAULT 24 CHECK (screen_lines BETWEEN 1 AND 255),
  terminal_flags INTEGER NOT NULL DEFAULT 2 CHECK (terminal_flags BETWEEN 0 AND 4294967295),
  current_area INTEGER NOT NULL DEFAULT 1 CHECK (current_area BETWEEN 1 AND 1000),
  mail_check BLOB NOT NULL DEFAULT (zeroblob(125)) CHECK (length(mail_check) = 125),
  combined BLOB NOT NULL DEFAULT (zeroblob(125)) CHECK (length(combined) = 125)
);
CREATE TABLE areas(
  number INTEGER PRIMARY KEY CHECK (number BETWEEN 1 AND 1000),
  name TEXT NOT NULL,
  access_first INTEGER NOT NULL DEFAULT 0 CHECK (access_first BETWEEN 0 AND 65535),
  access_second INTEGER NOT NULL DEFAULT 0 CHECK (access_second BETWEEN 0 AND 65535),
  access_third INTEGER NOT NULL DEFAULT 0 CHECK (access_third BETWEEN 0 AND 65535)
);
)sql",
    R"sql(
ALTER TABLE users ADD COLUMN charset TEXT NOT NULL DEFAULT 'utf8' CHECK (charset IN ('utf8', 'cp437'));
)sql",
    // Messages, each user's lastread and offline-mail pointers per area, and a caller's
    // unfinished draft. last_number keeps numbers from being reused after a removal.
    R"sql(
ALTER TABLE areas ADD COLUMN last_number INTEGER NOT NULL DEFAULT 0;
CREATE TABLE messages(
  id INTEGER PRIMARY KEY,
  area INTEGER NOT NULL CHECK (area BETWEEN 1 AND 1000),
  number INTEGER NOT NULL CHECK (number >= 1),
  from_name TEXT NOT NULL,
  to_name TEXT NOT NULL,
  subject TEXT NOT NULL,
  posted INTEGER NOT NULL,
  body TEXT NOT NULL,
  reply_to INTEGER NOT NULL DEFAULT 0,
  private INTEGER NOT NULL DEFAULT 0 CHECK (private IN (0, 1)),
  received INTEGER NOT NULL DEFAULT 0 CHECK (received IN (0, 1)),
  UNIQUE (area, number)
);
CREATE INDEX messages_unreceived ON messages(to_name COLLATE NOCASE, area, number) WHERE received = 0;
CREATE TABLE lastread(
  user_id INTEGER NOT NULL,
  area INTEGER NOT NULL,
  number INTEGER NOT NULL,
  PRIMARY KEY (user_id, area)
) WITHOUT ROWID;
CREATE TABLE offline_pointers(
  user_id INTEGER NOT NULL,
  area INTEGER NOT NULL,
  number INTEGER NOT NULL,
  PRIMARY KEY (user_id, area)
) WITHOUT ROWID;
CREATE TABLE drafts(
  user_id INTEGER PRIMARY KEY,
  area INTEGER NOT NULL,
  to_name TEXT NOT NULL,
  subject TEXT NOT NULL,
  private INTEGER NOT NULL DEFAULT 0,
  reply_to INTEGER NOT NULL DEFAULT 0,
  body TEXT NOT NULL
);
)sql",
    // The sysop's choice of what the user's Backspace key sends ('del' or 'bs'); NULL: the
    // terminal type tells.
    R"sql(
ALTER TABLE users ADD COLUMN backspace TEXT CHECK (backspace IN ('del', 'bs'));
)sql",
    // Failed logins and the bans they led to (sqlite_login_records.h).
    R"sql(
CREATE TABLE login_failures(
  source TEXT NOT NULL,
  account TEXT NOT NULL COLLATE NOCASE,
  at INTEGER NOT NULL,
  forgiven INTEGER NOT NULL DEFAULT 0 CHECK (forgiven IN (0, 1))
);
CREATE INDEX login_failures_source ON login_failures(source, at);
CREATE INDEX login_failures_account ON login_failures(account, at);
CREATE TABLE login_bans(
  source TEXT PRIMARY KEY,
  until INTEGER NOT NULL,
  strikes INTEGER NOT NULL CHECK (strikes >= 1),
  last_failure INTEGER NOT NULL
) WITHOUT ROWID;
)sql",
    // Drafts of their own, each with the node that writes it, so two nodes of one user
    // never write over each other's text.
    R"sql(
CREATE TABLE drafts_by_node(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL,
  node INTEGER NOT NULL DEFAULT 0,
  area INTEGER NOT NULL,
  to_name TEXT NOT NULL,
  subject TEXT NOT NULL,
  private INTEGER NOT NULL DEFAULT 0,
  reply_to INTEGER NOT NULL DEFAULT 0,
  body TEXT NOT NULL
);
INSERT INTO drafts_by_node(user_id, area, to_name, subject, private, reply_to, body)
  SELECT user_id, area, to_name, subject, private, reply_to, body FROM drafts;
DROP TABLE drafts;
ALTER TABLE drafts_by_node RENAME TO drafts;
CREATE INDEX drafts_user ON drafts(user_id);
)sql",
    // Message networks: echo tags and links, each networked message's kludges and dupe key,
    // what the scan has looked at and sent (sqlite_ftn_store.h).
    R"sql(
CREATE TABLE ftn_areas(
  area INTEGER PRIMARY KEY CHECK (area BETWEEN 1 AND 1000),
  tag TEXT UNIQUE COLLATE NOCASE,
  netmail INTEGER NOT NULL DEFAULT 0 CHECK (netmail IN (0, 1)),
  scanned INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE ftn_links(
  area INTEGER NOT NULL,
  address TEXT NOT NULL,
  PRIMARY KEY (area, address)
) WITHOUT ROWID;
CREATE TABLE ftn_messages(
  message_id INTEGER PRIMARY KEY,
  area INTEGER NOT NULL,
  dupe_key TEXT NOT NULL,
  msgid TEXT,
  reply TEXT,
  kludges TEXT NOT NULL,
  seen_by TEXT NOT NULL,
  path TEXT NOT NULL,
  address TEXT,
  tossed INTEGER NOT NULL CHECK (tossed IN (0, 1)),
  sent INTEGER NOT NULL DEFAULT 0 CHECK (sent IN (0, 1))
);
CREATE UNIQUE INDEX ftn_dupes ON ftn_messages(area, dupe_key);
CREATE INDEX ftn_msgids ON ftn_messages(area, msgid) WHERE msgid IS NOT NULL;
CREATE INDEX ftn_unsent ON ftn_messages(message_id) WHERE sent = 0 AND tossed = 0;
CREATE TABLE ftn_runs(
  kind TEXT PRIMARY KEY,
  at INTEGER NOT NULL,
  messages INTEGER NOT NULL
) WITHOUT ROWID;
)sql",
    // The Message-ID an imported message came with, so the same file imported again adds nothing.
    R"sql(
ALTER TABLE messages ADD COLUMN message_id TEXT;
CREATE INDEX messages_message_id ON messages(area, message_id) WHERE message_id IS NOT NULL;
)sql",
    // REP replies already taken and answers to offline readers' control messages
    // (sqlite_offline_records.h).
    R"sql(
CREATE TABLE rep_replies(
  user_id INTEGER NOT NULL,
  identity BLOB NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (user_id, identity)
) WITHOUT ROWID;
CREATE INDEX rep_replies_at ON rep_replies(at);
CREATE TABLE qwk_notices(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL,
  subject TEXT NOT NULL,
  body TEXT NOT NULL,
  made INTEGER NOT NULL
);
CREATE INDEX qwk_notices_user ON qwk_notices(user_id, id);
)sql",
    // Sign-ups at the login prompt, for the budget per source and per network.
    R"sql(
CREATE TABLE sign_ups(
  source TEXT NOT NULL,
  network TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX sign_ups_network ON sign_ups(network, at);
)sql",
    // Whether the user takes pages from other callers, as they set it.
    R"sql(
ALTER TABLE users ADD COLUMN pages INTEGER NOT NULL DEFAULT 1 CHECK (pages IN (0, 1));
)sql",
    // The messages' text for searches, kept by triggers (IF NOT EXISTS: a board.db put back
    // to an older version by hand may keep the table).
    R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS message_text USING fts5(from_name, to_name, subject, body,
  content='messages', content_rowid='id');
INSERT INTO message_text(message_text) VALUES ('rebuild');
CREATE TRIGGER IF NOT EXISTS message_text_insert AFTER INSERT ON messages BEGIN
  INSERT INTO message_text(rowid, from_name, to_name, subject, body)
    VALUES (new.id, new.from_name, new.to_name, new.subject, new.body);
END;
CREATE TRIGGER IF NOT EXISTS message_text_delete AFTER DELETE ON messages BEGIN
  INSERT INTO message_text(message_text, rowid, from_name, to_name, subject, body)
    VALUES ('delete', old.id, old.from_name, old.to_name, old.subject, old.body);
END;
CREATE TRIGGER IF NOT EXISTS message_text_update AFTER UPDATE OF from_name, to_name, subject, body ON messages BEGIN
  INSERT INTO message_text(message_text, rowid, from_name, to_name, subject, body)
    VALUES ('delete', old.id, old.from_name, old.to_name, old.subject, old.body);
  INSERT INTO message_text(rowid, from_name, to_name, subject, body)
    VALUES (new.id, new.from_name, new.to_name, new.subject, new.body);
END;
)sql",
    // PostgreSQL's board identity for its backups: board.db's own file is its identity.
    "",
    // The users' change marks, moved by a trigger so that no writer can forget it.
    R"sql(
ALTER TABLE users ADD COLUMN changes INTEGER NOT NULL DEFAULT 0;
CREATE TRIGGER users_changes AFTER UPDATE ON users FOR EACH ROW WHEN new.changes = old.changes BEGIN
  UPDATE users SET changes = old.changes + 1 WHERE id = new.id;
END;
)sql",
    // Which editor the user writes in, as they chose: the full-screen one or the line editor.
    R"sql(
ALTER TABLE users ADD COLUMN editor TEXT NOT NULL DEFAULT 'full' CHECK (editor IN ('full', 'line'));
)sql",
    // Hot keys and lines from the terminal, as the user sets them. (PostgreSQL's step of this
    // number also makes the node registry and the pages across machines; a board on board.db
    // is one machine, whose registry and pages are the system directory's files.)
    R"sql(
ALTER TABLE users ADD COLUMN hot_keys INTEGER NOT NULL DEFAULT 1 CHECK (hot_keys IN (0, 1));
ALTER TABLE users ADD COLUMN lines_from_terminal INTEGER NOT NULL DEFAULT 1 CHECK (lines_from_terminal IN (0, 1));
)sql",
};
// A new step goes at the end, together with a higher kSchemaVersion. Migrate skips the steps a
// file has already passed, so an edit to an old step would reach new files and not the existing
// ones. The empty step counts too: it takes up a version number like the others.
static_assert(std::size(kMigrations) == SqliteStore::kSchemaVersion);

// UserFrom reads these by position, so the two must change together. Of the password hash only its
// presence is selected; the hash itself is read by PasswordHash.
constexpr char kUserColumns[] = "id, name, password_hash IS NOT NULL, level, access_flags, ini_key, screen_lines, "
                                "terminal_flags, current_area, mail_check, combined, charset, backspace, pages, changes, editor, hot_keys, "
                                "lines_from_terminal";

// Copies as many bytes as both sides have. A shorter blob leaves the rest of the set zero, and a
// longer one is cut off, so neither runs past an end.
AreaSetBytes SetFrom(const std::vector<uint8_t> &bytes) {
  AreaSetBytes set{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), set.size()), set.begin());
  return set;
}

UserRow UserFrom(const sql::Statement &row) {
  UserRow user;
  user.id = row.Integer(0);
  user.name = row.Text(1);
  user.hasPassword = row.Integer(2) != 0;
  user.level = static_cast<int>(row.Integer(3));
  user.accessFlags = static_cast<uint32_t>(row.Integer(4));
  user.iniKey = static_cast<int>(row.Integer(5));
  user.screenLines = static_cast<int>(row.Integer(6));
  user.terminalFlags = static_cast<uint32_t>(row.Integer(7));
  user.currentArea = static_cast<int>(row.Integer(8));
  user.mailCheck = SetFrom(row.Blob(9));
  user.combined = SetFrom(row.Blob(10));
  // Any value but 'cp437' counts as UTF-8; the column's CHECK admits just the two. The editor
  // below is read in the same way.
  user.utf8 = row.Text(11) != "cp437";
  // NULL leaves the optional empty, which differs from false: 'bs' is a choice made, NULL is none.
  // AddUser and UpdateUser write an empty optional back as NULL.
  if (!row.IsNull(12)) user.delIsBackspace = row.Text(12) == "del";
  user.pagesOn = row.Integer(13) != 0;
  user.changes = row.Integer(14);
  user.fullScreenEditor = row.Text(15) != "line";
  user.hotKeys = row.Integer(16) != 0;
  user.linesFromTerminal = row.Integer(17) != 0;
  return user;
}

// user_version is a number SQLite keeps in the file's header for the application's use. It is 0 in
// a new database, which is how Open recognizes a file without board tables.
int SchemaVersion(const sql::Database &db) {
  sql::Statement version(db, "PRAGMA user_version");
  return version.Step() ? static_cast<int>(version.Integer(0)) : 0;
}

// The statement's own result code, not the connection's, which a later call may have replaced.
bool IsConstraintError(const sql::Error &error) { return (error.Code() & 0xFF) == SQLITE_CONSTRAINT; }

} // namespace

std::unique_ptr<SqliteStore> SqliteStore::Create(const std::filesystem::path &file) {
  std::unique_ptr<SqliteStore> store(new SqliteStore(sql::Database(file, sql::Database::Mode::Create)));
  // SQLite cannot switch to WAL inside a transaction, so this comes before Migrate opens one. The
  // mode is recorded in the file, so Open need not set it again.
  store->db_.Execute("PRAGMA journal_mode=WAL");
  store->Migrate();
  return store;
}

// The version is checked before anything is written. Version 0 is refused instead of migrated, so
// a database of some other program does not get the board's tables. A higher version is refused
// because its tables may not be what this code expects.
std::unique_ptr<SqliteStore> SqliteStore::Open(const std::filesystem::path &file) {
  std::unique_ptr<SqliteStore> store(new SqliteStore(sql::Database(file, sql::Database::Mode::Existing)));
  int version = SchemaVersion(store->db_);
  if (version == 0) throw BoardError(file.string() + " holds no board data");
  if (version > kSchemaVersion)
    throw BoardError(file.string() + " was made by a newer board (schema " + std::to_string(version) + ")");
  // A file already at the present version is opened without taking the write lock for a migration.
  if (version < kSchemaVersion) store->Migrate();
  return store;
}

// The version is read again after the transaction has taken the write lock. If two processes open
// the same old file, the second waits, then finds the work done and runs no step. A file at
// version 14 gets kMigrations[14], the editor column, and kMigrations[15], the hot keys, and ends
// at 16.
void SqliteStore::Migrate() {
  sql::Transaction transaction(db_);
  int version = SchemaVersion(db_);
  for (; version < kSchemaVersion; ++version) db_.Execute(kMigrations[version]);
  db_.Execute("PRAGMA user_version=" + std::to_string(version));
  transaction.Commit();
}

// One writer at a time: the write lock at once holds whatever `what` names, and more.
void SqliteStore::Begin(const Changing &) { db_.BeginWrite(); }

void SqliteStore::Commit() { db_.CommitWrite(); }

// Being noexcept, it can be called while another exception is being handled.
void SqliteStore::Rollback() noexcept { db_.RollbackWrite(); }

// data_version moves with other connections' commits, the change count with this one's own;
// either moving may be a change of the areas.
int64_t SqliteStore::AreasVersion() {
  // data_version has meaning only when compared with an earlier value from the same connection, so
  // it is asked through db_ each time, with one kept statement.
  if (!dataVersion_) dataVersion_.emplace(db_, "PRAGMA data_version");
  dataVersion_->Reset();
  // The -1 stands if the query gives no row. The second number counts all rows this connection has
  // changed since it was opened, in any table and by triggers too. An update of a user therefore
  // also moves the version, and a caller may reload the areas for nothing.
  std::pair<int64_t, int64_t> now{-1, sqlite3_total_changes64(db_.Handle())};
  if (dataVersion_->Step()) now.first = dataVersion_->Integer(0);
  // Without this the kept statement would stay on its row and hold its read open between calls.
  dataVersion_->Reset();
  // Say {5, 100} was seen. An insert by this connection gives {5, 101} and raises the version by
  // one; a commit by another connection gives {6, 101} and raises it again. With no change in
  // between, the same version is returned.
  if (now != seen_) {
    seen_ = now;
    ++areasVersion_;
  }
  return areasVersion_;
}

// A positive cache_size counts pages, while a negative one would count KiB. The lower bound of 1
// keeps a zero or negative argument from changing the meaning.
void SqliteStore::LimitCache(int pages) { db_.Execute("PRAGMA cache_size = " + std::to_string(std::max(pages, 1))); }

void SqliteStore::CheckIntact() const {
  // The 1 stops the check at the first problem, which is enough to refuse the file. quick_check
  // leaves out the comparison of indexes with their tables that integrity_check makes, and so
  // takes less time.
  sql::Statement check(db_, "PRAGMA quick_check(1)");
  std::string verdict = check.Step() ? check.Text(0) : "no answer";
  // SQLite's report can run over several lines; the error text is kept to one.
  for (char &c : verdict)
    if (c == '\n') c = ' ';
  if (verdict != "ok") throw BoardError("board.db is damaged (" + verdict + ")");
}

std::optional<UserRow> SqliteStore::FindUser(const std::string &name) const {
  // The name column is declared COLLATE NOCASE, so "Ann" also finds "ANN". This folds ASCII
  // letters only: other letters must match exactly.
  sql::Statement find(db_, std::string("SELECT ") + kUserColumns + " FROM users WHERE name = ?1");
  find.Bind(1, name);
  if (!find.Step()) return std::nullopt;
  return UserFrom(find);
}

// The mark is moved by the trigger users_changes at any UPDATE of the row, even one that stores
// the same values. With changes at 7, an UPDATE that leaves the column alone fires the trigger,
// which writes 8; in that write old and new differ, so its condition keeps it from firing again.
// No value means that the user is gone.
std::optional<int64_t> SqliteStore::UserChanges(int64_t userId) const {
  sql::Statement find(db_, "SELECT changes FROM users WHERE id = ?1");
  find.Bind(1, userId);
  if (!find.Step()) return std::nullopt;
  return find.Integer(0);
}

std::vector<UserRow> SqliteStore::Users() const {
  // The order follows the column's NOCASE collation, so capitals do not sort ahead of small
  // letters.
  sql::Statement all(db_, std::string("SELECT ") + kUserColumns + " FROM users ORDER BY name");
  std::vector<UserRow> users;
  while (all.Step()) users.push_back(UserFrom(all));
  return users;
}

// The row's id and change mark are not taken from `user`: SQLite assigns the id, and the mark
// starts at its default of 0. hasPassword is not looked at either; whether there is a password
// depends on passwordHash.
void SqliteStore::AddUser(const UserRow &user, const std::optional<std::string> &passwordHash) {
  sql::Statement add(db_, "INSERT INTO users(name, password_hash, level, access_flags, ini_key, screen_lines, "
                          "terminal_flags, current_area, mail_check, combined, charset, backspace, pages, editor, "
                          "hot_keys, lines_from_terminal) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
  add.Bind(1, user.name);
  if (passwordHash) {
    add.Bind(2, *passwordHash);
  } else {
    add.BindNull(2);
  }
  // The flags are unsigned 32-bit values. Widened to int64_t, even 4294967295 stays positive and
  // passes the column's CHECK; squeezed into an int it would become negative.
  add.Bind(3, user.level).Bind(4, int64_t{user.accessFlags}).Bind(5, user.iniKey).Bind(6, user.screenLines);
  add.Bind(7, int64_t{user.terminalFlags}).Bind(8, user.currentArea).Bind(9, user.mailCheck).Bind(10, user.combined);
  add.Bind(11, user.utf8 ? "utf8" : "cp437");
  if (user.delIsBackspace) {
    add.Bind(12, *user.delIsBackspace ? "del" : "bs");
  } else {
    add.BindNull(12);
  }
  add.Bind(13, user.pagesOn ? 1 : 0);
  add.Bind(14, user.fullScreenEditor ? "full" : "line");
  add.Bind(15, user.hotKeys ? 1 : 0).Bind(16, user.linesFromTerminal ? 1 : 0);
  try {
    add.Run();
  } catch (const sql::Error &error) {
    // SQLite may report an extended code whose low byte is the basic one. A UNIQUE violation can
    // come as 2067, and 2067 & 0xFF is 19, SQLITE_CONSTRAINT. Errors of other kinds go on
    // unchanged.
    if (IsConstraintError(error)) throw BoardError("a user named \"" + user.name + "\" is already there");
    throw;
  }
}

// Writes all the settings at once from the row given, so that row should be freshly read. The name
// and the password hash are left out: RenameUser and SetPasswordHash change those. An id that does
// not exist changes nothing and raises no error. For the two area sets, StoreChangedSets merges
// with what is stored instead of replacing it.
void SqliteStore::UpdateUser(const UserRow &user) {
  sql::Statement update(db_, "UPDATE users SET level = ?2, access_flags = ?3, ini_key = ?4, screen_lines = ?5, "
                             "terminal_flags = ?6, current_area = ?7, mail_check = ?8, combined = ?9, charset = ?10, "
                             "backspace = ?11, pages = ?12, editor = ?13, hot_keys = ?14, lines_from_terminal = ?15 WHERE id = ?1");
  update.Bind(1, user.id).Bind(2, user.level).Bind(3, int64_t{user.accessFlags}).Bind(4, user.iniKey);
  update.Bind(5, user.screenLines).Bind(6, int64_t{user.terminalFlags}).Bind(7, user.currentArea);
  update.Bind(8, user.mailCheck).Bind(9, user.combined).Bind(10, user.utf8 ? "utf8" : "cp437");
  if (user.delIsBackspace) {
    update.Bind(11, *user.delIsBackspace ? "del" : "bs");
  } else {
    update.BindNull(11);
  }
  update.Bind(12, user.pagesOn ? 1 : 0);
  update.Bind(13, user.fullScreenEditor ? "full" : "line");
  update.Bind(14, user.hotKeys ? 1 : 0).Bind(15, user.linesFromTerminal ? 1 : 0);
  update.Run();
}

bool SqliteStore::RemoveUser(int64_t userId) {
  sql::Statement remove(db_, "DELETE FROM users WHERE id = ?1");
  remove.Bind(1, userId).Run();
  // Read before the loop, whose own DELETEs would replace the count: a removed user without
  // notices would otherwise be reported as not found.
  const bool removed = sqlite3_changes(db_.Handle()) > 0;
  // A later user may be given the same id: nothing of offline mail passes on to it.
  for (const char *table : {"rep_replies", "qwk_notices"}) {
    sql::Statement forget(db_, std::string("DELETE FROM ") + table + " WHERE user_id = ?1");
    forget.Bind(1, userId).Run();
  }
  return removed;
}

// UNIQUE compares with the other rows only, so a user can be renamed from "ann" to "Ann" although
// the two are equal under NOCASE.
void SqliteStore::RenameUser(int64_t userId, const std::string &name) {
  sql::Statement rename(db_, "UPDATE users SET name = ?2 WHERE id = ?1");
  rename.Bind(1, userId).Bind(2, name);
  try {
    rename.Run();
  } catch (const sql::Error &error) {
    if (IsConstraintError(error)) throw BoardError("a user named \"" + name + "\" is already there");
    throw;
  }
}

// No value means either that there is no such user or that the user has no password; the condition
// in the query makes both look alike.
std::optional<std::string> SqliteStore::PasswordHash(int64_t userId) const {
  sql::Statement find(db_, "SELECT password_hash FROM users WHERE id = ?1 AND password_hash IS NOT NULL");
  find.Bind(1, userId);
  if (!find.Step()) return std::nullopt;
  return find.Text(0);
}

void SqliteStore::SetPasswordHash(int64_t userId, const std::string &hash) {
  sql::Statement set(db_, "UPDATE users SET password_hash = ?2 WHERE id = ?1");
  set.Bind(1, userId).Bind(2, hash).Run();
}

// Touches this one column, so settings that another node has stored in the meantime stay as they
// are. The CHECK refuses numbers outside 1 to 1000, but whether the area exists is not tested.
void SqliteStore::SetCurrentArea(int64_t userId, int area) {
  sql::Statement set(db_, "UPDATE users SET current_area = ?2 WHERE id = ?1");
  set.Bind(1, userId).Bind(2, area).Run();
}

// Merges a session's changes of the two sets into what the row holds now, not into what the
// session read at its start, so changes stored in the meantime are taken into account. Returns
// false if the user is gone.
bool SqliteStore::StoreChangedSets(int64_t userId, const SetChange &mailCheck, const SetChange &combined) {
  // With nothing changed, no lock is taken and the user is not looked up, so this returns true
  // even for an id that does not exist.
  if (!mailCheck.Changed() && !combined.Changed()) return true;
  // BEGIN IMMEDIATE: the row read here cannot change before it is written back.
  sql::Transaction transaction(db_);
  sql::Statement read(db_, "SELECT mail_check, combined FROM users WHERE id = ?1");
  read.Bind(1, userId);
  // Leaves without a commit; nothing has been written by then.
  if (!read.Step()) return false;
  const AreaSetBytes storedMailCheck = SetFrom(read.Blob(0));
  const AreaSetBytes storedCombined = SetFrom(read.Blob(1));
  // Both columns are written even if only one set changed. That undoes nobody's work, as the write
  // lock has been held since before the read.
  sql::Statement write(db_, "UPDATE users SET mail_check = ?2, combined = ?3 WHERE id = ?1");
  write.Bind(1, userId).Bind(2, MergeChangedBits(storedMailCheck, mailCheck));
  write.Bind(3, MergeChangedBits(storedCombined, combined)).Run();
  transaction.Commit();
  return true;
}

std::vector<AreaRow> SqliteStore::Areas() const {
  sql::Statement all(db_, "SELECT number, name, access_first, access_second, access_third FROM areas ORDER BY number");
  std::vector<AreaRow> areas;
  while (all.Step()) {
    AreaRow area;
    area.number = static_cast<int>(all.Integer(0));
    area.name = all.Text(1);
    // Columns 2, 3 and 4 become access[0], access[1] and access[2]. The CHECKs keep them within 0
    // to 65535, so the cast to 16 bits loses nothing.
    for (int i = 0; i < 3; ++i) area.access[static_cast<size_t>(i)] = static_cast<uint16_t>(all.Integer(2 + i));
    areas.push_back(std::move(area));
  }
  return areas;
}

// last_number is not given and starts at 0, so the first message posted in the area gets number 1.
void SqliteStore::AddArea(const AreaRow &area) {
  sql::Statement add(db_, "INSERT INTO areas(number, name, access_first, access_second, access_third) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)");
  add.Bind(1, area.number).Bind(2, area.name).Bind(3, area.access[0]).Bind(4, area.access[1]).Bind(5, area.access[2]);
  try {
    add.Run();
  } catch (const sql::Error &error) {
    if (IsConstraintError(error)) throw BoardError("area " + std::to_string(area.number) + " is already there");
    throw;
  }
}

// The number is the key and cannot be changed here. last_number is left alone, so the numbering of
// messages goes on as before. SQLite counts a matched row as changed even if its values stay the
// same, so false means that there is no such area.
bool SqliteStore::UpdateArea(const AreaRow &area) {
  sql::Statement update(db_, "UPDATE areas SET name = ?2, access_first = ?3, access_second = ?4, access_third = ?5 "
                             "WHERE number = ?1");
  update.Bind(1, area.number).Bind(2, area.name).Bind(3, area.access[0]).Bind(4, area.access[1]);
  update.Bind(5, area.access[2]).Run();
  return sqlite3_changes(db_.Handle()) > 0;
}

// Without withMessages an area that still holds messages is refused with AreaHoldsMessages. The
// count and the DELETEs share one transaction, so no message can be posted between them. Drafts
// are not counted: an area with nothing but drafts can be removed, and the drafts go with it.
bool SqliteStore::RemoveArea(int number, bool withMessages) {
  sql::Transaction transaction(db_);
  if (!withMessages) {
    sql::Statement count(db_, "SELECT count(*) FROM messages WHERE area = ?1");
    count.Bind(1, number);
    int64_t held = count.Step() ? count.Integer(0) : 0;
    if (held > 0)
      throw AreaHoldsMessages("area " + std::to_string(number) + " holds " + std::to_string(held) +
                              (held == 1 ? " message" : " messages"));
  }
  sql::Statement remove(db_, "DELETE FROM areas WHERE number = ?1");
  remove.Bind(1, number).Run();
  // Must come directly after the DELETE on areas, before the loop's statements replace the count.
  // An unknown area ends here, with nothing changed.
  if (sqlite3_changes(db_.Handle()) == 0) return false;
  // The area's messages and pointers go with it, so a new area of that number starts empty.
  for (const char *table : {"messages", "lastread", "offline_pointers", "drafts"}) {
    // Deleting from messages fires message_text_delete for each row, which takes the text out of
    // the search index as well.
    sql::Statement clear(db_, std::string("DELETE FROM ") + table + " WHERE area = ?1");
    clear.Bind(1, number).Run();
  }
  transaction.Commit();
  return true;
}

} // namespace board
