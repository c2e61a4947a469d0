// The store in a PostgreSQL database, which several board directories (several machines)
// may share. The tables are SQLite's (sqlite_store.h) with PostgreSQL's types: BYTEA for
// the 125-byte sets, BIGINT for the times, names unique by lower(name). The schema's
// version is the one row of board_schema, which also counts the changes to the areas.
// One connection per process; each statement text is prepared once on it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "board/data/login_records.h"
#include "board/data/message_store.h"
#include "board/data/offline_records.h"
#include "board/data/postgresql/pg.h"
#include "board/data/store.h"

namespace board {

class FtnStore;

class PgMessageStore final : public MessageStore {
public:
  explicit PgMessageStore(const pg::Connection &db) : db_(db) {}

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

  int64_t LastPostedId() const { return lastPostedId_; } // the row of this connection's last post; 0 before one

private:
  int Insert(const NewMessage &message);
  const pg::Connection &db_;
  int64_t lastPostedId_ = 0;
};

class PgLoginRecords final : public LoginRecords {
public:
  explicit PgLoginRecords(const pg::Connection &db) : db_(db) {}

  std::optional<int64_t> BannedUntil(const std::string &source, int64_t now) override;
  int RecentAccountFailures(const std::string &account, int64_t now) override;
  void Failed(const std::string &source, const std::string &account, int64_t now) override;
  void Succeeded(const std::string &account) override;
  std::vector<SourceBan> Sources(int64_t now) override;
  std::vector<AccountFailures> Accounts(int64_t now) override;
  bool Clear(const std::string &source) override;
  SignUpCounts SignUpsSince(const std::string &source, const std::string &network, int64_t since) override;
  void SignedUp(const std::string &source, const std::string &network, int64_t now) override;
  std::vector<Failure> FailuresSince(int64_t since) override;
  std::vector<SignUp> SignUps(int64_t since) override;

private:
  const pg::Connection &db_;
};

class PgOfflineRecords final : public OfflineRecords {
public:
  explicit PgOfflineRecords(const pg::Connection &db) : db_(db) {}

  bool ReplyTaken(int64_t userId, std::string_view identity, int64_t now) override;
  void RememberReplies(int64_t userId, const std::vector<std::string> &identities, int64_t now) override;
  std::vector<TakenReply> TakenReplies(int64_t userId, int64_t now) override;
  void AddNotice(int64_t userId, const OfflineNotice &notice) override;
  std::vector<OfflineNotice> Notices(int64_t userId) override;
  void DropNotices(int64_t userId, int64_t lastId) override;

private:
  const pg::Connection &db_;
};

class PgStore final : public Store {
public:
  static constexpr int kSchemaVersion = 16;

  // An older schema is migrated only when asked (Migrated): the other machines on the
  // database may still be older boards, so a node does not change it under them.
  enum class Schema {
    Made,     // on an empty database: the schema is made; refused when it holds a board or other tables
    Existing, // a board's database of this schema version
    Either,   // made when the database is empty, else as Existing (a second machine joining)
    Migrated, // a board's database, migrated when older
  };
  static std::unique_ptr<PgStore> Open(const std::string &url, const std::optional<std::string> &password,
                                       Schema schema = Schema::Existing);
  // A new board on an empty database holding everything `from` holds (users, areas, sets,
  // messages, pointers, drafts, bans and recent failed logins, offline mail's notices and taken REP replies, the
  // sign-ups the budgets count, the network records): the schema and the rows in one transaction.
  static std::unique_ptr<PgStore> CopyOf(const std::string &url, const std::optional<std::string> &password,
                                         Store &from);
  bool Made() const { return made_; } // Open made the schema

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
  const PgMessageStore &PgMessages() const { return messages_; }
  // The connection, for the network records that go in the same transactions (ftn_store.h).
  const pg::Connection &Connection() const { return db_; }
  LoginRecords &Logins() override { return logins_; }
  OfflineRecords &Offline() override { return offline_; }

  void Begin(const Changing &what) override;
  void Commit() override;
  void Rollback() noexcept override;
  int64_t AreasVersion() override;
  void CheckIntact() const override;

private:
  PgStore(const std::string &url, const std::optional<std::string> &password)
      : db_(url, password), messages_(db_), logins_(db_), offline_(db_) {}
  static std::unique_ptr<PgStore> OpenWith(const std::string &url, const std::optional<std::string> &password,
                                           Schema schema, Store *copied);
  int Version() const; // 0: no board here
  void CopyRows(Store &from);
  void CopyNetworkRecords(const FtnStore &network, const std::map<int64_t, int64_t> &messageIds);
  void Migrate(int from);

  pg::Connection db_;
  bool made_ = false;
  PgMessageStore messages_;
  PgLoginRecords logins_;
  PgOfflineRecords offline_;
};

} // namespace board
