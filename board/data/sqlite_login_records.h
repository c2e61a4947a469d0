// LoginRecords in board.db:
//
//   login_failures  source, account (the name as typed, compared without regard to case), at,
//                   forgiven (the account logged in since: the failure counts for the source only)
//   login_bans      source -> until, strikes, last_failure
//   sign_ups        source, network, at: the login prompt's sign-ups of the last week
//
// Failures older than kFailureWindow are dropped as new ones come, so the table holds at
// most what that window brings.
#pragma once

#include "board/data/login_records.h"
#include "board/data/sqlite.h"

namespace board {

class SqliteLoginRecords final : public LoginRecords {
public:
  explicit SqliteLoginRecords(sql::Database &db) : db_(db) {}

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
  sql::Database &db_;
};

} // namespace board
