// The board's data in board.db: the users and the message areas.
//
//   users   id, name (unique without regard to case), password_hash (libsodium's
//           crypt-style text, NULL = none), level, access_flags, ini_key, screen_lines,
//           terminal_flags, current_area, mail_check and combined (125-byte area sets),
//           charset ('utf8', or 'cp437' for a terminal that takes code page 437 as it is),
//           backspace ('del' or 'bs': what the user's Backspace key sends; NULL: by the terminal type)
//   areas   number 1..1000, name, access_first, access_second, access_third, last_number
//   messages, lastread, offline_pointers, drafts: see message_store.h
//
// The schema's version is SQLite's user_version; Open migrates an older file step by step.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/common/error.h"
#include "board/data/sqlite.h"
#include "host/binding.h"

namespace board {

using AreaSetBytes = std::array<uint8_t, AREA_SET_SIZE>;

inline constexpr uint32_t kTerminalAnsi = 0x0002; // the bit `user set --ansi` sets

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
};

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

class Store {
public:
  static constexpr int kSchemaVersion = 4;

  static Store Create(const std::filesystem::path &file); // a new board.db, schema made
  static Store Open(const std::filesystem::path &file);   // an existing one, migrated

  std::optional<UserRow> FindUser(const std::string &name) const;
  std::vector<UserRow> Users() const;
  void AddUser(const UserRow &user, const std::optional<std::string> &passwordHash);
  void UpdateUser(const UserRow &user);                          // everything but the name and the password
  bool RemoveUser(int64_t userId);
  void RenameUser(int64_t userId, const std::string &name); // BoardError when the name is taken
  std::optional<std::string> PasswordHash(int64_t userId) const; // nullopt: the user has none
  void SetCurrentArea(int64_t userId, int area);                 // and nothing else of the row
  void SetPasswordHash(int64_t userId, const std::string &hash);
  // Applies the bits that differ between each pair's `before` and `after` to the row as it
  // is in board.db now, in one transaction, and leaves every other bit as it is there; so
  // a sysop's change, a bulk command or another node made meanwhile survives. Nothing is
  // written when no bit changed. False when the user is no longer there.
  bool StoreChangedSets(int64_t userId, const SetChange &mailCheck, const SetChange &combined);

  std::vector<AreaRow> Areas() const; // by number
  void AddArea(const AreaRow &area);
  bool UpdateArea(const AreaRow &area); // the name and the access words; false: no such area
  // False when there is no such area. Throws AreaHoldsMessages unless withMessages, which
  // removes the area's messages, pointers and drafts with it.
  bool RemoveArea(int number, bool withMessages = false);

  // SQLite's quick_check over the whole file; throws BoardError naming the first fault.
  void CheckIntact() const;

  sql::Database &Database() { return db_; }

private:
  explicit Store(sql::Database db) : db_(std::move(db)) {}
  void Migrate();

  sql::Database db_;
};

} // namespace board
