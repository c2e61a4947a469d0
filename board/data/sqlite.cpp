#include "board/data/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "board/common/board_file.h"

namespace board::sql {
namespace {

// Nodes share the file, and a writer waits for the others: when a crowd of callers all
// store their sets at once (a busy evening, or every node told to stop), five seconds ran
// out under load, and a node that gives up loses its caller's flips.
constexpr int kBusyTimeoutMs = 60000;

std::atomic<bool> useWriterQueue{true};

// SQLite's own checkpoint after a commit, as its default hook would run it, but with this
// writer's turn given up first: the write lock is free by then, and the writers behind
// need not wait for the copy into board.db and its sync.
constexpr int kCheckpointPages = 1000;

int AfterCommit(void *queue, sqlite3 *db, const char *name, int pages) {
  static_cast<WriterQueue *>(queue)->Leave();
  if (pages >= kCheckpointPages) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

// A link planted at the database or one of its companions is refused before SQLite opens
// anything; a file that was readable by others is made the owner's alone.
[[noreturn]] void Refuse(const std::filesystem::path &file, int error) {
  if (error == ELOOP) throw Error(file, "it is a symbolic link, which the board does not follow", SQLITE_CANTOPEN_SYMLINK);
  if (error == EINVAL) throw Error(file, "it is not a regular file", SQLITE_CANTOPEN);
  throw Error(file, std::string("cannot open: ") + std::strerror(error), SQLITE_CANTOPEN);
}

void CheckFiles(const std::filesystem::path &file, Database::Mode mode) {
  if (mode == Database::Mode::Create) {
    // Made here, not by SQLite, so it has its mode whatever the umask: SQLite gives the
    // -wal and -shm files the database's own.
    const int fd = OpenBoardFile(file, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0) Refuse(file, errno);
    ::close(fd);
    return;
  }
  for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::filesystem::path one = file.string() + suffix;
    if (CheckBoardFile(one) != 0 && (errno == ELOOP || errno == EINVAL)) Refuse(one, errno);
  }
  // SQLite makes them with the database's mode: a run on a read-only board.db left them
  // read-only, and a board.db made writable again then still could not be written.
  for (const char *suffix : {"-wal", "-shm"}) {
    const std::filesystem::path one = file.string() + suffix;
    struct stat status {};
    if (::lstat(one.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 07777) == kPrivateFile) continue;
    if (status.st_uid != ::geteuid() && ::geteuid() != 0) continue;
    [[maybe_unused]] const int changed = ::fchmodat(AT_FDCWD, one.c_str(), kPrivateFile, AT_SYMLINK_NOFOLLOW);
  }
}

// The errno under a failure of the disk; SQLite keeps the last one even after a success,
// so it counts only for the result codes a refused read or write gives.
int SystemErrorOf(sqlite3 *db, int code) {
  if (db == nullptr) return 0;
  switch (code & 0xFF) {
  case SQLITE_IOERR:
  case SQLITE_FULL:
  case SQLITE_CANTOPEN:
  case SQLITE_READONLY:
    return sqlite3_system_errno(db);
  default:
    return 0;
  }
}

// SQLite says "disk I/O error" for a -shm or -wal write the full disk refused.
std::string WithReason(const std::string &message, int systemError) {
  if (systemError != ENOSPC && systemError != EDQUOT) return message;
  return message + " (" + std::strerror(systemError) + ")";
}

} // namespace

bool Error::DiskFull() const {
  return (code_ & 0xFF) == SQLITE_FULL || systemError_ == ENOSPC || systemError_ == EDQUOT;
}

std::string Error::Advice() const {
  if (code_ == SQLITE_CANTOPEN_SYMLINK) return "remove the link and put the file itself there";
  if (DiskFull()) return "the disk is full: free some space and try again";
  switch (code_ & 0xFF) {
  case SQLITE_NOTADB:
  case SQLITE_CORRUPT:
    return "it is not a board database or it is damaged: restore it from a backup";
  case SQLITE_READONLY:
  case SQLITE_PERM:
  case SQLITE_CANTOPEN:
  case SQLITE_AUTH:
    return "check that it and its directory exist and that this user may write them";
  case SQLITE_FULL:
    return "the disk is full: free some space and try again";
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    return "another process holds it: try again";
  case SQLITE_IOERR:
    return "the disk refused a read or write: check the disk";
  default:
    return "check the file";
  }
}

void UseWriterQueue(bool use) { useWriterQueue = use; }

Database::Database(const std::filesystem::path &file, Mode mode) : file_(file), queue_(WriterQueue::FileFor(file)) {
  // A connection's cache takes its pages one by one as it reads them, not a first bulk of
  // some 80 KiB a node never fills; set before the library's first use, or not at all.
  static const int pageCacheSet = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  (void)pageCacheSet;
  CheckFiles(file, mode);
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (mode == Mode::Create) flags |= SQLITE_OPEN_CREATE;
  int result = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  if (result != SQLITE_OK) {
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
    int code = db_ != nullptr ? sqlite3_extended_errcode(db_) : result;
    const int systemError = SystemErrorOf(db_, code);
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error(file, "cannot open: " + WithReason(message, systemError), code, systemError);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_wal_hook(db_, AfterCommit, &queue_);
  // In WAL mode a commit is then in the log when it returns, safe from any crash of the
  // process (a node killed mid-run keeps every flip it stored); only a power cut can take
  // back the last commits, never the file's soundness. A caller's flip is one commit, so a
  // sync per commit would cost every node a disk flush per key.
  sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
}

Database::~Database() {
  for (auto &[text, statement] : kept_) sqlite3_finalize(statement);
  if (db_ != nullptr) sqlite3_close(db_);
}

Database::Database(Database &&other) noexcept
    : db_(other.db_), file_(std::move(other.file_)), kept_(std::move(other.kept_)), queue_(std::move(other.queue_)) {
  if (db_ != nullptr) sqlite3_wal_hook(db_, AfterCommit, &queue_);
  other.db_ = nullptr;
  other.kept_.clear();
}

sqlite3_stmt *Database::Prepare(const std::string &text) const {
  for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
    if (kept->first != text) continue;
    sqlite3_stmt *statement = kept->second;
    kept_.erase(std::next(kept).base());
    return statement;
  }
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    Fail("cannot prepare");
  }
  return statement;
}

void Database::GiveBack(std::string text, sqlite3_stmt *statement) const {
  if (statement == nullptr) return;
  sqlite3_reset(statement); // its error, if it had one, was thrown when it happened
  sqlite3_clear_bindings(statement);
  kept_.emplace_back(std::move(text), statement);
  if (kept_.size() > kKeptStatements) {
    sqlite3_finalize(kept_.front().second);
    kept_.erase(kept_.begin());
  }
}

void Database::Execute(const std::string &statements) {
  char *error = nullptr;
  if (sqlite3_exec(db_, statements.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    const int code = sqlite3_extended_errcode(db_), systemError = SystemErrorOf(db_, code);
    throw Error(file_, WithReason(message, systemError), code, systemError);
  }
}

void Database::BeginWrite() {
  if (useWriterQueue) queue_.Enter();
  try {
    Execute("BEGIN IMMEDIATE");
  } catch (...) {
    queue_.Leave();
    throw;
  }
}

void Database::CommitWrite() {
  Execute("COMMIT"); // on failure still open, and still this writer's turn, until the rollback
  queue_.Leave();
}

void Database::RollbackWrite() noexcept {
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  queue_.Leave();
}

bool Database::EnterQueueFor(sqlite3_stmt *statement) const {
  if (!useWriterQueue || queue_.Entered() || sqlite3_get_autocommit(db_) == 0 || sqlite3_stmt_readonly(statement) != 0)
    return false;
  return queue_.Enter();
}

void Database::Fail(const std::string &what) const {
  const int code = sqlite3_extended_errcode(db_), systemError = SystemErrorOf(db_, code);
  throw Error(file_, what + ": " + WithReason(sqlite3_errmsg(db_), systemError), code, systemError);
}

Statement::Statement(const Database &db, const std::string &text)
    : db_(db), text_(text), statement_(db.Prepare(text)) {}

Statement::~Statement() {
  if (queued_) db_.LeaveQueue();
  db_.GiveBack(std::move(text_), statement_);
}

Statement &Statement::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) db_.Fail("cannot bind");
  return *this;
}

Statement &Statement::Bind(int index, std::string_view text) {
  if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    db_.Fail("cannot bind");
  return *this;
}

Statement &Statement::Bind(int index, std::span<const uint8_t> blob) {
  if (sqlite3_bind_blob(statement_, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    db_.Fail("cannot bind");
  return *this;
}

Statement &Statement::BindNull(int index) {
  if (sqlite3_bind_null(statement_, index) != SQLITE_OK) db_.Fail("cannot bind");
  return *this;
}

bool Statement::Step() {
  if (!queued_) queued_ = db_.EnterQueueFor(statement_);
  int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (queued_) db_.LeaveQueue();
  queued_ = false;
  if (result == SQLITE_DONE) return false;
  db_.Fail("statement failed");
}

void Statement::Run() {
  while (Step()) {
  }
}

void Statement::Reset() {
  if (queued_) db_.LeaveQueue();
  queued_ = false;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

int64_t Statement::Integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::Text(int column) const {
  const unsigned char *text = sqlite3_column_text(statement_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char *>(text),
                     static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

std::vector<uint8_t> Statement::Blob(int column) const {
  const auto *bytes = static_cast<const uint8_t *>(sqlite3_column_blob(statement_, column));
  int size = sqlite3_column_bytes(statement_, column);
  if (bytes == nullptr || size <= 0) return {};
  return std::vector<uint8_t>(bytes, bytes + size);
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

Transaction::Transaction(Database &db) : db_(db) { db_.BeginWrite(); }

Transaction::~Transaction() {
  if (!done_) db_.RollbackWrite();
}

void Transaction::Commit() {
  db_.CommitWrite();
  done_ = true;
}

} // namespace board::sql
