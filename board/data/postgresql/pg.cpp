/*
 * Runs SQL over one libpq connection and turns results and failures into C++ values and
 * exceptions. A statement passes through Reconnect, which repairs a lost connection only outside a
 * transaction, then is prepared or reused and executed; its pg_result ends up owned by a Result,
 * or by Fail, which clears it and throws. The flag inTransaction_ and the map prepared_ mirror the
 * server session's state, so they must change together with it. Transaction pairs Begin with
 * Commit or Rollback by scope. Two helpers at the end vet the URL and the password file before
 * they are used.
 */
#include "board/data/postgresql/pg.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "board/common/error.h"

namespace board::pg {
namespace {

// Folds libpq's multi-line messages into one line: breaks and tabs become spaces, runs of spaces
// shrink to one and leading ones go. "FATAL:  no role\n\tretry\n" becomes "FATAL: no role retry".
// Null gives an empty string.
std::string Trimmed(const char *text) {
  std::string message = text != nullptr ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  std::string line;
  for (char c : message) {
    if (c == '\n' || c == '\t') c = ' ';
    if (c != ' ' || (!line.empty() && line.back() != ' ')) line += c;
  }
  return line;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

std::string Error::Advice() const {
  if (state_ == "28P01" || state_ == "28000") return "check the password in it and the database's accounts";
  // The first two characters of a SQLSTATE are its class; 08 covers connection failures, including
  // the 08001 and 08006 set in this code.
  if (state_.starts_with("08")) return "check that the database server runs and that the url names it";
  if (state_ == "53100") return "the database's disk is full: free some space and try again";
  if (state_ == "40001" || state_ == "40P01") return "another node held the same rows: try again";
  return "see the database server's log";
}

Param Value(int64_t number) { return {std::to_string(number)}; }
Param Value(std::string_view text) { return {std::string(text)}; }
// Marked binary, so the bytes travel unescaped and may include zeros.
Param Value(std::span<const uint8_t> bytes) { return {std::string(bytes.begin(), bytes.end()), true}; }
Param Null() { return {"", false, true}; }

Result::~Result() {
  if (result_ != nullptr) PQclear(result_);
}

int Result::Rows() const { return PQntuples(result_); }

int64_t Result::Affected() const {
  // For a command that reports no count this is an empty string, so from_chars leaves n at 0.
  const char *count = PQcmdTuples(result_);
  int64_t n = 0;
  std::from_chars(count, count + std::strlen(count), n);
  return n;
}

bool Result::IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

std::string Result::Text(int row, int column) const {
  // The length is passed because the value points into the result; the copy outlives it. An SQL
  // null reads as an empty string here, as 0 in Integer and as false in Boolean, so ask IsNull
  // where the difference matters.
  return std::string(PQgetvalue(result_, row, column), static_cast<size_t>(PQgetlength(result_, row, column)));
}

int64_t Result::Integer(int row, int column) const {
  const char *text = PQgetvalue(result_, row, column);
  int64_t n = 0;
  std::from_chars(text, text + PQgetlength(result_, row, column), n);
  return n;
}

bool Result::Boolean(int row, int column) const { return PQgetvalue(result_, row, column)[0] == 't'; }

// Results come as text, where BYTEA is "\x" and two hex digits a byte.
std::vector<uint8_t> Result::Bytes(int row, int column) const {
  const std::string text = Text(row, column);
  std::vector<uint8_t> bytes;
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return bytes;
  bytes.reserve((text.size() - 2) / 2);
  // Two digits a step after the "\x": "\x4a6f" gives 0x4a (4 * 16 + 10 = 74) and then 0x6f (111).
  for (size_t i = 2; i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

Connection::Connection(const std::string &url, const std::optional<std::string> &password) {
  RefusePasswordInUrl(url);
  where_ = url;
  const char *keys[] = {"dbname", "password", "connect_timeout", nullptr};
  // Later keys override what the URL in dbname sets, so the timeout is 10 seconds whatever the URL
  // says. A null password is skipped by libpq as if the key were not there.
  const char *values[] = {url.c_str(), password ? password->c_str() : nullptr, "10", nullptr};
  // The final 1 lets libpq expand dbname as a whole connection string; with 0 the URL would be
  // taken for a database name.
  conn_ = PQconnectdbParams(keys, values, 1);
  if (conn_ == nullptr) throw Error(where_, "out of memory", "");
  if (PQstatus(conn_) != CONNECTION_OK) {
    // Both the message and the password flags live in the connection, so they are read before
    // PQfinish frees it. The destructor does not run when a constructor throws, hence the PQfinish
    // here.
    const std::string message = Trimmed(PQerrorMessage(conn_));
    const bool password = PQconnectionUsedPassword(conn_) != 0 || PQconnectionNeedsPassword(conn_) != 0;
    PQfinish(conn_);
    conn_ = nullptr;
    // Named by the setting to mend: the address, or the password beside it.
    if (password) throw Error("[store] password file, for " + where_, message, "28P01");
    // A failed connection has no result to take a SQLSTATE from, so the codes are chosen here;
    // Advice picks its text by them.
    throw Error("[store] url " + where_, message, "08001");
  }
  // Quiet: a notice would go to the caller's terminal on stderr.
  PQsetNoticeProcessor(conn_, [](void *, const char *) {}, nullptr);
}

Connection::~Connection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

// Takes over `result` and clears it, so callers must not touch it afterwards. The code and message
// are copied out first. Without a result, or with an empty message in it, the connection's own
// message is used, and a dead connection without a code gets 08006.
void Connection::Fail(const std::string &what, pg_result *result) const {
  std::string state;
  std::string message;
  if (result != nullptr) {
    const char *code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    state = code != nullptr ? code : "";
    message = Trimmed(PQresultErrorMessage(result));
    PQclear(result);
  }
  if (message.empty()) message = Trimmed(PQerrorMessage(conn_));
  if (state.empty() && PQstatus(conn_) != CONNECTION_OK) state = "08006";
  throw Error(where_, what + ": " + message, state);
}

int Connection::Socket() const { return PQstatus(conn_) == CONNECTION_OK ? PQsocket(conn_) : -1; }

bool Connection::TakeNotifications() const {
  if (PQconsumeInput(conn_) == 0) return false; // lost: the next statement connects again
  bool any = false;
  // PQnotifies hands out what PQconsumeInput has read, one at a time. The queue is emptied, so
  // several notifications together give a single true.
  while (PGnotify *notify = PQnotifies(conn_)) {
    PQfreemem(notify);
    any = true;
  }
  return any;
}

void Connection::Reconnect() const {
  // libpq marks the connection bad only once it has met the loss. The statement that meets it
  // therefore fails, and the one after it reconnects.
  if (PQstatus(conn_) == CONNECTION_OK) return;
  // A new session would know nothing of the earlier statements, and later ones would commit by
  // themselves.
  if (inTransaction_) throw Error(where_, "the connection was lost inside a transaction", "08006");
  PQreset(conn_);
  // The new session has no prepared statements; a name kept here would point at nothing.
  prepared_.clear();
  if (PQstatus(conn_) != CONNECTION_OK) throw Error(where_, "reconnecting: " + Trimmed(PQerrorMessage(conn_)), "08006");
}

void Connection::Begin() const {
  // The flag is set after BEGIN succeeds, so Execute may still reconnect first if the connection
  // was lost while idle.
  Execute("BEGIN");
  inTransaction_ = true;
}

void Connection::Commit() const {
  Reconnect();
  pg_result *result = PQexec(conn_, "COMMIT");
  // On failure inTransaction_ stays true, so further statements on a lost connection are refused
  // until Rollback clears it.
  if (result == nullptr || PQresultStatus(result) != PGRES_COMMAND_OK) Fail("commit", result);
  // A transaction an earlier statement broke "commits" as a rollback.
  const bool rolledBack = std::strcmp(PQcmdStatus(result), "ROLLBACK") == 0;
  PQclear(result);
  inTransaction_ = false;
  if (rolledBack) throw Error(where_, "commit: the transaction had failed and was rolled back", "25P02");
}

void Connection::Rollback() const noexcept {
  // Cleared before the status check, so that after a lost connection the next statement may
  // reconnect.
  inTransaction_ = false;
  if (PQstatus(conn_) != CONNECTION_OK) return; // the server dropped the transaction with the connection
  PQclear(PQexec(conn_, "ROLLBACK"));
}

Result Connection::Run(const std::string &text, std::initializer_list<Param> params) const {
  Reconnect();
  auto found = prepared_.find(text);
  if (found == prepared_.end()) {
    // Names count up with the map: s1, s2 and so on. Entries are never removed singly, only all at
    // once with the session, so a name is not used twice within one.
    std::string name = "s" + std::to_string(prepared_.size() + 1);
    pg_result *made = PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr);
    if (made == nullptr || PQresultStatus(made) != PGRES_COMMAND_OK) Fail("prepare", made);
    PQclear(made);
    found = prepared_.emplace(text, std::move(name)).first;
  }
  std::vector<const char *> values;
  std::vector<int> lengths, formats;
  for (const Param &param : params) {
    // The pointers reach into `params`, which outlives the call. A null pointer is how libpq is
    // told SQL NULL; lengths count for binary parameters only, text being read up to its
    // terminating zero.
    values.push_back(param.null ? nullptr : param.value.data());
    lengths.push_back(static_cast<int>(param.value.size()));
    formats.push_back(param.binary ? 1 : 0);
  }
  // The last 0 asks for results as text, which Integer, Boolean and Bytes depend on.
  pg_result *result = PQexecPrepared(conn_, found->second.c_str(), static_cast<int>(values.size()), values.data(),
                                     lengths.data(), formats.data(), 0);
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    // A connection that went away takes its prepared statements with it.
    if (PQstatus(conn_) != CONNECTION_OK) prepared_.clear();
    Fail("query", result);
  }
  return Result(result);
}

void Connection::Execute(const std::string &statements) const {
  Reconnect();
  // PQexec accepts several statements separated by semicolons and returns the result of the last
  // one run, which is the failed one after an error.
  pg_result *result = PQexec(conn_, statements.c_str());
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail("statement", result);
  PQclear(result);
}

Transaction::Transaction(const Connection &db) : db_(db) { db_.Begin(); }

Transaction::~Transaction() {
  // Also runs after a Commit that threw, since done_ is set only once the commit has succeeded.
  if (!done_) db_.Rollback();
}

void Transaction::Commit() {
  db_.Commit();
  done_ = true;
}

void RefusePasswordInUrl(const std::string &url) {
  char *error = nullptr;
  // PQconninfoParse does not connect or fill in defaults: an option the URL leaves out keeps a
  // null val, so only a password written in the URL is found below.
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(url.c_str(), &error),
                                                                      &PQconninfoFree);
  if (!options) {
    const std::string message = Trimmed(error);
    PQfreemem(error);
    throw BoardError("[store] url: not a PostgreSQL connection URL (" + message + ")");
  }
  for (const PQconninfoOption *option = options.get(); option->keyword != nullptr; ++option)
    if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr)
      throw BoardError("[store] url: holds a password; put it in the file [store] password file names (mode 0600)");
}

std::string ReadPasswordFile(const std::string &path, unsigned account) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw BoardError("[store] password file: cannot open " + path + ": " + std::strerror(errno));
  struct stat status {};
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // even if the path is changed meanwhile.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    throw BoardError("[store] password file: " + path + " is not a regular file");
  }
  // 0077 covers the group's and others' bits: 0640 leaves 0040 and is refused, while 0600 and 0400
  // leave 0.
  if (status.st_uid != account || (status.st_mode & 0077) != 0) {
    ::close(fd);
    throw BoardError("[store] password file: " + path +
                     " must be owned by the board's account and have mode 0600 (chmod 600, chown)");
  }
  std::string text;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096) text.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Reached also by a file of nothing but line breaks, which were stripped above; spaces are kept
  // as part of the password.
  if (text.empty()) throw BoardError("[store] password file: " + path + " is empty");
  return text;
}

} // namespace board::pg
