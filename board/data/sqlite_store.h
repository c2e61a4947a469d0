// The store in one SQLite file, board.db:
//
//   users   id, name (unique without regard to case), password_hash (libsodium's
//           crypt-style text, NULL = none), level, access_flags, ini_key, screen_lines,
//           terminal_flags, current_area, mail_check and combined (125-byte area sets),
//           charset ('utf8', or 'cp437' for a terminal that takes code page 437 as it is),
//           backspace ('del' or 'bs': what the user's Backspace key sends; NULL: by the terminal type)
//           changes (the row's change mark, moved by the trigger users_changes at every update)
//   areas   number 1..1000, name, access_first, access_second, access_third, last_number
//   messages          id, area, number (1, 2, ... within the area, never reused), from_name,
//                     to_name (a user's name or "All"), subject, posted (Unix seconds, UTC),
//                     body (UTF-8, lines ended by "\n"), reply_to (0 = none), private,
//                     received (the addressee has been shown it)
//   lastread          user_id, area -> the last number the user read there
//   offline_pointers  user_id, area -> the last number packed into the user's offline mail
//   drafts            id, user_id, node (the one that wrote it last) -> a message a caller was
//                     writing when the call ended or the post was put off
//   login_failures, login_bans   (sqlite_login_records.h)
//   ftn_areas, ftn_links, ftn_messages, ftn_runs   (sqlite_ftn_store.h)
//   rep_replies, qwk_notices     (sqlite_offline_records.h)
//
// The schema's version is SQLite's user_version; Open migrates an older file step by step.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "board/data/message_store.h"
#include "board/data/sqlite.h"
#include "board/data/sqlite_login_records.h"
#include "board/data/sqlite_offline_records.h"
#include "board/data/store.h"

namespace board {

class SqliteMessageStore final : public MessageStore {
public:
  explicit SqliteMessageStore(sql::Database &db) : db_(db) {}

  int Post(const NewMessage &message) override;
  std::vector<int> PostBatch(const std::vector<NewMessage> &messages) override;
  size_t PostEach(const std::function<bool(NewMessage &)> &next) override;
  int PostDraft(int64_t draftId, const NewMessage &message) override;
  bool HasMessageId(int area, const std::string &messageId) const override;

  std::optional<MessageRow> Find(int area, int number) const override;
  bool Remove(int area, int number) override;
  int Count(int area) const override;
  int HighestNumber(int area) const override;
  int LastNumber(int area) const override;
  std::vector<MessageRow> After(int area, int after, std::string_view userName, size_t limit) const override;
  std::vector<MessageRow> Search(const std::vector<int> &areas, std::string_view words, std::string_view userName,
                                 size_t limit) const override;
  std::optional<MessageRow> Before(int area, int before, std::string_view userName) const override;
  std::vector<MessageRow> List(int area) const override;

  std::vector<AreaMailCount> UnreceivedCounts(std::string_view userName) const override;
  std::vector<MessageRow> Unreceived(int area, std::string_view userName) const override;
  void MarkReceived(int64_t messageId) override;

  int LastRead(int64_t userId, int area) const override;
  void SetLastRead(int64_t userId, int area, int number) override;
  int OfflinePointer(int64_t userId, int area) const override;
  void SetOfflinePointer(int64_t userId, int area, int number) override;

  std::vector<Draft> Drafts(int64_t userId) const override;
  void StoreDraft(int64_t userId, Draft &draft) override;
  bool TakeDraft(int64_t draftId, int node) override;
  void DropDraft(int64_t draftId) override;

private:
  int Insert(const NewMessage &message, std::map<int, int> *numbers = nullptr);
  void StoreNumbers(const std::map<int, int> &numbers);
  sql::Database &db_;
  std::optional<sql::Statement> number_; // prepared once: an import posts thousands a second
  std::optional<sql::Statement> insert_;
  bool bulkCache_ = false;
};

class SqliteStore final : public Store {
public:
  static constexpr int kSchemaVersion = 16;

  static std::unique_ptr<SqliteStore> Create(const std::filesystem::path &file); // a new board.db, schema made
  static std::unique_ptr<SqliteStore> Open(const std::filesystem::path &file);   // an existing one, migrated

  std::optional<UserRow> FindUser(const std::string &name) const override;
  std::vector<UserRow> Users() const override;
  std::optional<int64_t> UserChanges(int64_t userId) const override;
  void AddUser(const UserRow &user, const std::optional<std::string> &passwordHash) override;
  void UpdateUser(const UserRow &user) override;
  bool RemoveUser(int64_t userId) override;
  void RenameUser(int64_t userId, const std::string &name) override;
  std::optional<std::string> PasswordHash(int64_t userId) const override;
  void SetCurrentArea(int64_t userId, int area) override;
  void SetPasswordHash(int64_t userId, const std::string &hash) override;
  bool StoreChangedSets(int64_t userId, const SetChange &mailCheck, const SetChange &combined) override;

  std::vector<AreaRow> Areas() const override;
  void AddArea(const AreaRow &area) override;
  bool UpdateArea(const AreaRow &area) override;
  bool RemoveArea(int number, bool withMessages = false) override;

  MessageStore &Messages() override { return messages_; }
  LoginRecords &Logins() override { return logins_; }
  // The connection, for the network records that go in the same transactions (ftn_store.h).
  sql::Database &Connection() { return db_; }
  // Holds at most `pages` pages of board.db in this connection's cache (a node's: the pages
  // it reads once are read again from the system's cache rather than kept for each caller).
  void LimitCache(int pages);
  OfflineRecords &Offline() override { return offline_; }

  void Begin(const Changing &what) override;
  void Commit() override;
  void Rollback() noexcept override;
  int64_t AreasVersion() override;
  void CheckIntact() const override;

private:
  explicit SqliteStore(sql::Database db) : db_(std::move(db)), messages_(db_), logins_(db_), offline_(db_) {}
  void Migrate();

  sql::Database db_;
  SqliteMessageStore messages_;
  SqliteLoginRecords logins_;
  SqliteOfflineRecords offline_;
  std::optional<sql::Statement> dataVersion_;
  std::pair<int64_t, int64_t> seen_{-1, -1}; // data_version and the own change count, as AreasVersion last read them
  int64_t areasVersion_ = 0;
};

} // namespace board
