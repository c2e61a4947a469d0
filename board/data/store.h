// The board's data as every part of the board reaches it: the users, the message areas,
// each user's area sets and (through Messages) the messages. The interface knows no
// database; sqlite_store.h keeps it all in board.db. A failure of the database itself
// throws a StoreError (store_error.h); a refused request, a BoardError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/common/error.h"
#include "board/data/store_error.h"
#include "host/binding.h"

namespace board {

using AreaSetBytes = std::array<uint8_t, AREA_SET_SIZE>;

inline constexpr uint32_t kTerminalAnsi = 0x0002; // the bit `user set --ansi` sets
inline constexpr size_t kMaxUserName = 35;         // and so the longest sender or addressee of a message

struct UserRow {
  int64_t id = 0;
  std::string name;
  bool hasPassword = false;
  int level = 10;
  uint32_t accessFlags = 0;
  int iniKey = 0;
  int screenLines = 24;
  uint32_t terminalFlags = kTerminalAnsi;
  int currentArea = 1;
  AreaSetBytes mailCheck{};
  AreaSetBytes combined{};
  bool utf8 = true; // false: the user's terminal takes code page 437 as it is
  // What the user's Backspace key sends, as the sysop set it: true DEL, false BS; nullopt:
  // as the terminal type tells (key_table.h).
  std::optional<bool> delIsBackspace;
  bool pagesOn = true; // other callers may page the user
  // The row's change mark: moved by every change of the row, by whatever writer (read only).
  int64_t changes = 0;
  bool fullScreenEditor = true; // false: the line editor, as the user chose
  bool hotKeys = true;  // a one-key answer takes effect without Enter
  bool linesFromTerminal = true; // the window's height when the link reports it, else screenLines
};

// The lines the user's screens have on a window `windowRows` high (0: the link does not tell).
inline int ScreenRows(const UserRow &user, int windowRows) {
  return user.linesFromTerminal && windowRows > 0 ? windowRows : user.screenLines;
}

// One area set as a run found it and as it left it.
struct SetChange {
  AreaSetBytes before{};
  AreaSetBytes after{};
  bool Changed() const { return before != after; }
};

// `stored` with the bits that differ between change.before and change.after set as in
// change.after.
AreaSetBytes MergeChangedBits(const AreaSetBytes &stored, const SetChange &change);

struct AreaRow {
  int number = 0;
  std::string name; // UTF-8, representable in code page 437
  std::array<uint16_t, 3> access{};
};

struct AreaHoldsMessages : BoardError {
  using BoardError::BoardError;
};

class MessageStore;
class LoginRecords;
class OfflineRecords;

// What a transaction reads and then writes, named before it starts, so a store that locks
// rows holds those from the first read to the commit and nothing between can change them.
struct Changing {
  std::optional<int64_t> user; // the user's row and what is theirs (pointers, password)
  std::optional<int> area;     // the area's row
  static Changing User(int64_t id) { return {id, std::nullopt}; }
  static Changing Area(int number) { return {std::nullopt, number}; }
  static Changing NewRows() { return {}; } // rows it adds only: nothing read needs holding
};

class Store {
public:
  virtual ~Store() = default;

  virtual std::optional<UserRow> FindUser(const std::string &name) const = 0; // without regard to case
  virtual std::vector<UserRow> Users() const = 0;                              // by name
  // The user's change mark (UserRow::changes) alone, cheap enough to look at every key; nullopt: no such user.
  virtual std::optional<int64_t> UserChanges(int64_t userId) const = 0;
  // BoardError when the name is taken.
  virtual void AddUser(const UserRow &user, const std::optional<std::string> &passwordHash) = 0;
  virtual void UpdateUser(const UserRow &user) = 0; // everything but the name and the password
  virtual bool RemoveUser(int64_t userId) = 0;
  virtual void RenameUser(int64_t userId, const std::string &name) = 0; // BoardError when the name is taken
  virtual std::optional<std::string> PasswordHash(int64_t userId) const = 0; // nullopt: the user has none
  virtual void SetCurrentArea(int64_t userId, int area) = 0;                 // and nothing else of the row
  virtual void SetPasswordHash(int64_t userId, const std::string &hash) = 0;
  // Applies the bits that differ between each pair's `before` and `after` to the row as it
  // is stored now, in one transaction, and leaves every other bit as it is there; so a
  // sysop's change, a bulk command or another node made meanwhile survives. Nothing is
  // written when no bit changed. False when the user is no longer there.
  virtual bool StoreChangedSets(int64_t userId, const SetChange &mailCheck, const SetChange &combined) = 0;

  virtual std::vector<AreaRow> Areas() const = 0; // by number
  virtual void AddArea(const AreaRow &area) = 0;  // BoardError when the number is taken
  virtual bool UpdateArea(const AreaRow &area) = 0; // the name and the access words; false: no such area
  // False when there is no such area. Throws AreaHoldsMessages unless withMessages, which
  // removes the area's messages, pointers and drafts with it.
  virtual bool RemoveArea(int number, bool withMessages = false) = 0;

  virtual MessageStore &Messages() = 0;
  virtual LoginRecords &Logins() = 0; // failed logins and bans (login_records.h)
  virtual OfflineRecords &Offline() = 0; // replies taken and answers waiting (offline_records.h)

  // A read-then-write that nothing else may come between for what `what` names. Not
  // nested; a method that keeps its own transaction (StoreChangedSets, RemoveArea, the
  // message posts) is not called inside one. Use StoreTransaction.
  virtual void Begin(const Changing &what) = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;

  // Moves on whenever the areas may have changed, here or elsewhere; a cache compares two.
  virtual int64_t AreasVersion() = 0;

  // A check of the whole store; throws BoardError naming the first fault.
  virtual void CheckIntact() const = 0;
};

// Begin ... Commit; rolled back unless Commit ran.
class StoreTransaction {
public:
  StoreTransaction(Store &store, const Changing &what) : store_(store) { store_.Begin(what); }
  ~StoreTransaction() {
    if (!done_) store_.Rollback();
  }
  StoreTransaction(const StoreTransaction &) = delete;
  StoreTransaction &operator=(const StoreTransaction &) = delete;
  void Commit() {
    store_.Commit();
    done_ = true;
  }

private:
  Store &store_;
  bool done_ = false;
};

} // namespace board
