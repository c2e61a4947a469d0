// PostgreSQL behind two small handles, as sqlite.h is SQLite's: the connection, which
// prepares each statement text once and keeps it for the connection's life, and a result.
// Every failure becomes a pg::Error with the database's address, its message and SQLSTATE.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/data/store_error.h"

struct pg_conn;
struct pg_result;

namespace board::pg {

class Error : public StoreError {
public:
  Error(std::string where, const std::string &message, std::string state)
      : StoreError(where + ": " + message), where_(std::move(where)), message_(message), state_(std::move(state)) {}
  std::string Where() const override { return where_; }
  std::string Message() const override { return message_; }
  std::string Advice() const override;
  const std::string &State() const { return state_; } // SQLSTATE, "" when the server gave none

private:
  std::string where_;
  std::string message_;
  std::string state_;
};

// One parameter: text, or bytes sent as they are (BYTEA); null when `null`.
struct Param {
  std::string value;
  bool binary = false;
  bool null = false;
};
Param Value(int64_t number);
Param Value(std::string_view text);
Param Value(std::span<const uint8_t> bytes);
Param Null();

class Result {
public:
  explicit Result(pg_result *result) : result_(result) {}
  ~Result();
  Result(Result &&other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result &operator=(Result &&) = delete;
  Result(const Result &) = delete;
  Result &operator=(const Result &) = delete;

  int Rows() const;
  int64_t Affected() const; // rows an INSERT, UPDATE or DELETE changed
  bool IsNull(int row, int column) const;
  std::string Text(int row, int column) const;
  int64_t Integer(int row, int column) const;
  bool Boolean(int row, int column) const;
  std::vector<uint8_t> Bytes(int row, int column) const; // a BYTEA column

private:
  pg_result *result_;
};

class Connection {
public:
  // `url` a libpq connection URI; the password, when there is one, goes beside it, never in it.
  Connection(const std::string &url, const std::optional<std::string> &password);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  Result Run(const std::string &text, std::initializer_list<Param> params = {}) const;
  void Execute(const std::string &statements) const; // one or more statements without parameters
  // A connection lost outside a transaction is made again at the next statement, so a node
  // whose database went away stores its caller's flips once it is back. One lost inside a
  // transaction fails every statement until Rollback: nothing of it runs on its own.
  void Begin() const;
  void Commit() const;
  void Rollback() const noexcept;
  const std::string &Where() const { return where_; }
  int Socket() const; // to wait on for notifications; -1 while not connected
  // Reads what the server has sent without waiting; true when a notification was in it.
  bool TakeNotifications() const;
  [[noreturn]] void Fail(const std::string &what, pg_result *result = nullptr) const;

private:
  void Reconnect() const;

  pg_conn *conn_ = nullptr;
  std::string where_;
  mutable bool inTransaction_ = false;
  mutable std::map<std::string, std::string, std::less<>> prepared_; // text -> statement name
};

// BEGIN ... COMMIT; rolled back unless Commit ran.
class Transaction {
public:
  explicit Transaction(const Connection &db);
  ~Transaction();
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  void Commit();

private:
  const Connection &db_;
  bool done_ = false;
};

// The password's place beside the URL: a URL that carries one is refused, and so is a
// password file another account could read or that the board's account does not own.
void RefusePasswordInUrl(const std::string &url);
// `account` is the board's: the owner of the board directory, which serve becomes.
std::string ReadPasswordFile(const std::string &path, unsigned account);

inline constexpr char kUniqueViolation[] = "23505";

} // namespace board::pg
