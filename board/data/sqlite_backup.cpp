/*
 * Copies a SQLite database that is in use into one checked file, and puts such a file back in its
 * place. A backup fills a private file beside the target, settles and checks it, then renames it
 * over the target. A restore checks the copy first, duplicates it beside the database, moves the
 * old files aside and renames the duplicate in. Both build in the destination's own directory,
 * because a rename swaps a file in one step only within a file system.
 */
#include "board/data/sqlite_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "board/common/board_file.h"
#include "board/common/error.h"
#include "board/data/sqlite.h"
#include "board/data/sqlite_store.h"

namespace board {
namespace {

namespace fs = std::filesystem;

// Side files take their own suffix after this one, as in board.db.before-restore-wal, so SQLite
// still pairs them with the kept database.
constexpr char kBeforeRestore[] = ".before-restore";

std::string Verdict(sql::Database &db, const char *pragma) {
  sql::Statement check(db, pragma);
  std::string verdict = check.Step() ? check.Text(0) : "no answer";
  for (char &c : verdict)
    if (c == '\n') c = ' ';
  return verdict;
}

// A new file of our own (never through a link, whatever the umask), for SQLite to fill.
void MakePrivateFile(const fs::path &file) {
  // O_EXCL refuses a name that exists, so a leftover has to be removed before the call. The umask
  // can take bits from the mode given here, hence the fchmod after it.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw BoardError(OpenFailure(file, errno));
  ::fchmod(fd, 0600);
  ::close(fd);
}

// A missing file is no error, and a failed removal is dropped: this runs in a destructor and in a
// catch block, where a throw would end the program or hide the first error.
void Remove(const fs::path &file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// The copy as one file: no -wal beside it to lose on the way to a tape, and sound.
void Settle(const fs::path &copy) {
  sql::Database db(copy, sql::Database::Mode::Existing);
  // The backup copies the header page too, so a copy of a WAL database is itself marked WAL until
  // this switches it.
  db.Execute("PRAGMA journal_mode=DELETE");
  if (const std::string verdict = Verdict(db, "PRAGMA integrity_check(1)"); verdict != "ok")
    throw BoardError("the copy " + copy.string() + " did not check out (" + verdict + "); it was removed");
}

} // namespace

int64_t BackUpDatabase(const fs::path &database, const fs::path &copy) {
  const fs::path partial = copy.string() + ".partial";
  Remove(partial);
  MakePrivateFile(partial);
  // Until done is set, leaving by an exception removes the partial file and whatever side files
  // SQLite made for it.
  struct RemoveUnlessDone {
    fs::path file;
    bool done = false;
    ~RemoveUnlessDone() {
      if (done) return;
      for (const char *suffix : {"", "-journal", "-wal", "-shm"}) Remove(file.string() + suffix);
    }
  } cleanup{partial};

  int64_t pages = 0;
  {
    // The inner block closes both connections before Settle opens the file by itself and before
    // the rename.
    sql::Database source(database, sql::Database::Mode::Existing);
    sql::Database target(partial, sql::Database::Mode::Existing);
    // The target comes first in this call, and SQLite leaves an error of the call in the target's
    // connection, so Fail is asked of that one.
    sqlite3_backup *backup = sqlite3_backup_init(target.Handle(), "main", source.Handle(), "main");
    if (backup == nullptr) target.Fail("cannot start the backup");
    int result = SQLITE_OK;
    // In steps, so a writer is never kept waiting long; a step the writers make busy is tried again.
    do {
      // 1000 pages take four steps: three of 256 return SQLITE_OK, and the fourth copies the last
      // 232 and returns SQLITE_DONE.
      result = sqlite3_backup_step(backup, 256);
      if (result == SQLITE_BUSY || result == SQLITE_LOCKED) sqlite3_sleep(20);
    } while (result == SQLITE_OK || result == SQLITE_BUSY || result == SQLITE_LOCKED);
    // Read before the finish, which frees the backup object.
    pages = sqlite3_backup_pagecount(backup);
    sqlite3_backup_finish(backup);
    if (result != SQLITE_DONE) target.Fail("the backup failed");
  }
  Settle(partial);
  if (::rename(partial.c_str(), copy.c_str()) != 0)
    throw BoardError("cannot put the copy at " + copy.string() + ": " + std::strerror(errno));
  cleanup.done = true;
  return pages;
}

// The first problem found is kept as text and thrown only after the connection is closed.
void CheckBoardDatabase(const fs::path &file) {
  sqlite3 *db = nullptr;
  std::string problem;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    problem = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
  } else {
    sqlite3_stmt *query = nullptr;
    // A failed query comes back as "error: ..." text, so it can match neither "ok" nor "1" below.
    auto one = [&](const char *text) -> std::string {
      std::string answer;
      if (sqlite3_prepare_v2(db, text, -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW) {
        const unsigned char *value = sqlite3_column_text(query, 0);
        answer = value != nullptr ? reinterpret_cast<const char *>(value) : "";
      } else {
        answer = std::string("error: ") + sqlite3_errmsg(db);
      }
      sqlite3_finalize(query);
      return answer;
    };
    const std::string verdict = one("PRAGMA integrity_check(1)");
    const std::string version = one("PRAGMA user_version");
    const std::string users = one("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'users'");
    if (verdict != "ok") {
      problem = "it is damaged (" + verdict + ")";
    } else if (users != "1" || version == "0") {
      // An older schema passes and only a higher one is refused: were kSchemaVersion 12, a 12
      // would pass and a 13 would not.
      problem = "it holds no board data";
    } else if (std::stoll(version) > SqliteStore::kSchemaVersion) {
      problem = "it was made by a newer board (schema " + version + ")";
    }
  }
  sqlite3_close(db);
  if (!problem.empty()) throw BoardError(file.string() + " is no board database to restore: " + problem);
}

void RestoreDatabase(const fs::path &database, const fs::path &copy) {
  CheckBoardDatabase(copy);
  const fs::path incoming = database.string() + ".restoring";
  Remove(incoming);
  {
    const int in = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw BoardError(OpenFailure(copy, errno));
    const int out = OpenBoardFile(incoming, O_WRONLY | O_CREAT | O_EXCL);
    if (out < 0) {
      ::close(in);
      throw BoardError(OpenFailure(incoming, errno));
    }
    char buffer[1 << 16];
    ssize_t got = 0;
    bool written = true;
    while (written && (got = ::read(in, buffer, sizeof buffer)) > 0) written = ::write(out, buffer, static_cast<size_t>(got)) == got;
    // Whole means that no write fell short, the read ended at end of file (0, not -1), and the
    // data reached the disk before any rename gives it the board's name.
    const bool whole = written && got == 0 && ::fsync(out) == 0;
    ::close(in);
    // The close stands first so that it runs whatever the value of whole.
    if (::close(out) != 0 || !whole) {
      Remove(incoming);
      throw BoardError("cannot copy " + copy.string() + " into the board: " + std::strerror(errno));
    }
  }
  try {
    sql::Database db(incoming, sql::Database::Mode::Existing);
    // Backups are settled out of WAL mode; the mode is stored in the file, so later connections
    // find it set.
    db.Execute("PRAGMA journal_mode=WAL");
  } catch (...) {
    Remove(incoming);
    throw;
  }
  // What the old board had in its -wal goes into the kept file; a -wal left beside the new
  // one would be read as the new one's.
  try {
    sql::Database old(database, sql::Database::Mode::Existing);
    old.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception &) {
    // A damaged board is kept as it is: it is what the restore replaces.
  }
  // The rename replaces a file of this name, so only the board replaced last is kept.
  const fs::path kept = database.string() + kBeforeRestore;
  if (fs::exists(database) && ::rename(database.c_str(), kept.c_str()) != 0) {
    Remove(incoming);
    throw BoardError("cannot keep " + database.string() + " as " + kept.string() + ": " + std::strerror(errno));
  }
  for (const char *suffix : {"-wal", "-shm", "-journal"}) {
    const fs::path left = database.string() + suffix;
    if (fs::exists(left)) fs::rename(left, kept.string() + suffix);
  }
  if (::rename(incoming.c_str(), database.c_str()) != 0)
    throw BoardError("cannot put the restored board in place (the old one is " + kept.string() + "): " +
                     std::strerror(errno));
}

} // namespace board
