// SQLite behind two small handles: the connection and a prepared statement. Every failure
// becomes a sql::Error with the file, SQLite's own message and its result code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/data/sqlite_writer_queue.h"
#include "board/data/store_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace board::sql {

class Error : public StoreError {
public:
  // `systemError`: the errno of the call that failed under SQLite, 0 when none is known.
  Error(std::filesystem::path file, const std::string &message, int code, int systemError = 0)
      : StoreError(file.filename().string() + ": " + message), file_(std::move(file)), message_(message),
        code_(code), systemError_(systemError) {}
  const std::filesystem::path &File() const { return file_; }
  std::string Where() const override { return file_.string(); }
  std::string Message() const override { return message_; } // without the file
  int Code() const { return code_; } // SQLite's extended result code
  int SystemError() const { return systemError_; }
  bool DiskFull() const;
  std::string Advice() const override;

private:
  std::filesystem::path file_;
  std::string message_;
  int code_;
  int systemError_;
};

class Database {
public:
  enum class Mode { Create, Existing };
  Database(const std::filesystem::path &file, Mode mode);
  ~Database();
  Database(Database &&other) noexcept;
  Database &operator=(Database &&other) = delete;
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  void Execute(const std::string &statements); // one or more statements without results
  // BEGIN IMMEDIATE after this writer's turn in board.db's writer queue; COMMIT or ROLLBACK
  // and the turn given up.
  void BeginWrite();
  void CommitWrite();
  void RollbackWrite() noexcept;
  // For a statement that writes outside a transaction: its turn, true when it took one.
  bool EnterQueueFor(sqlite3_stmt *statement) const;
  void LeaveQueue() const noexcept { queue_.Leave(); }
  sqlite3 *Handle() const { return db_; }
  [[noreturn]] void Fail(const std::string &what) const;

  // A statement for `text`: one prepared before and given back, else a new one. Preparing
  // cost more than running the small queries a node makes at each menu entry.
  sqlite3_stmt *Prepare(const std::string &text) const;
  void GiveBack(std::string text, sqlite3_stmt *statement) const; // reset, kept for the next Prepare

private:
  static constexpr size_t kKeptStatements = 32;
  sqlite3 *db_ = nullptr;
  std::filesystem::path file_;
  mutable std::vector<std::pair<std::string, sqlite3_stmt *>> kept_; // the oldest first
  mutable WriterQueue queue_;
};

// Whether new turns are taken in the writer queue (on by default): off, writers meet only
// SQLite's busy handler, for a benchmark to set the two side by side.
void UseWriterQueue(bool use);

class Statement {
public:
  Statement(const Database &db, const std::string &text);
  ~Statement();
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  Statement &Bind(int index, int64_t value);
  Statement &Bind(int index, std::string_view text);
  Statement &Bind(int index, std::span<const uint8_t> blob);
  Statement &BindNull(int index);

  bool Step(); // true while a row is there
  void Run();  // a statement without rows
  void Reset();

  int64_t Integer(int column) const;
  std::string Text(int column) const;
  std::vector<uint8_t> Blob(int column) const;
  bool IsNull(int column) const;

private:
  const Database &db_;
  std::string text_;
  sqlite3_stmt *statement_ = nullptr;
  bool queued_ = false; // a turn in the writer queue, held to the statement's end
};

// BEGIN IMMEDIATE ... COMMIT; rolled back unless Commit ran.
class Transaction {
public:
  explicit Transaction(Database &db);
  ~Transaction();
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  void Commit();

private:
  Database &db_;
  bool done_ = false;
};

} // namespace board::sql
