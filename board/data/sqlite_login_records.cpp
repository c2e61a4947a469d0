/*
 * Counts failed logins, turns them into bans of a source, and counts sign-ups, all in board.db.
 * Failed does the main work: it adds the failure, counts the source's recent ones and writes the
 * ban that BannedUntil later reads. Succeeded marks an account's failures forgiven, which takes
 * them out of the per-account counts but not out of the per-source ones. The clock is not read
 * here: callers pass in the time, and every window is worked out from it.
 */
#include "board/data/sqlite_login_records.h"

#include <sqlite3.h>

namespace board {

namespace {

// The edge itself is outside the window: the counts take at > this and Failed deletes at <= this,
// so no row is both counted and dropped.
int64_t WindowStart(int64_t now) { return now - kFailureWindow.count(); }

} // namespace

// The ban ends at `until` itself: with until = 1000, a call at 999 returns 1000 and a call at 1000
// returns nothing. The ended row stays in the table, because Failed still needs its strikes.
std::optional<int64_t> SqliteLoginRecords::BannedUntil(const std::string &source, int64_t now) {
  sql::Statement ban(db_, "SELECT until FROM login_bans WHERE source = ?1 AND until > ?2");
  ban.Bind(1, source).Bind(2, now);
  if (!ban.Step()) return std::nullopt;
  return ban.Integer(0);
}

int SqliteLoginRecords::RecentAccountFailures(const std::string &account, int64_t now) {
  // The account column is declared COLLATE NOCASE, so this plain = already ignores ASCII case.
  sql::Statement count(db_, "SELECT count(*) FROM login_failures WHERE account = ?1 AND at > ?2 AND NOT forgiven");
  count.Bind(1, account).Bind(2, WindowStart(now));
  return count.Step() ? static_cast<int>(count.Integer(0)) : 0;
}

void SqliteLoginRecords::Failed(const std::string &source, const std::string &account, int64_t now) {
  sql::Transaction transaction(db_);
  sql::Statement forget(db_, "DELETE FROM login_failures WHERE at <= ?1");
  forget.Bind(1, WindowStart(now)).Run();
  sql::Statement add(db_, "INSERT INTO login_failures(source, account, at) VALUES (?1, ?2, ?3)");
  add.Bind(1, source).Bind(2, account).Bind(3, now).Run();

  // Counted after the insert, so the failure being recorded is part of `recent`. There is no test
  // of `forgiven`: logging in to one account does not clear the source.
  sql::Statement count(db_, "SELECT count(*) FROM login_failures WHERE source = ?1 AND at > ?2");
  count.Bind(1, source).Bind(2, WindowStart(now));
  const int64_t recent = count.Step() ? count.Integer(0) : 0;
  sql::Statement record(db_, "SELECT strikes, last_failure FROM login_bans WHERE source = ?1");
  record.Bind(1, source);
  int strikes = 0;
  // Strikes count on only if the last recorded failure is at most kLongestBan old; otherwise the
  // source starts again from 0.
  if (record.Step() && record.Integer(1) >= now - kLongestBan.count()) strikes = static_cast<int>(record.Integer(0));
  record.Reset();
  // A source already banned once goes on doubling; one that was not needs the whole count.
  if (strikes > 0 || recent >= kSourceFailures) {
    ++strikes;
    // With 2 strikes still remembered, one more failure makes 3, and `until` becomes now plus
    // BanLength(3), replacing the earlier end.
    sql::Statement ban(db_, "INSERT INTO login_bans(source, until, strikes, last_failure) VALUES (?1, ?2, ?3, ?4) "
                            "ON CONFLICT(source) DO UPDATE SET until = ?2, strikes = ?3, last_failure = ?4");
    ban.Bind(1, source).Bind(2, now + BanLength(strikes).count()).Bind(3, strikes).Bind(4, now).Run();
  }
  transaction.Commit();
}

void SqliteLoginRecords::Succeeded(const std::string &account) {
  sql::Statement forget(db_, "UPDATE login_failures SET forgiven = 1 WHERE account = ?1 AND NOT forgiven");
  forget.Bind(1, account).Run();
}

// The UNION names each source once, whether it has a ban, recent failures or both. Either join may
// find nothing, and SQLite's two-argument max gives NULL if one side is NULL, hence the coalesce
// calls. A source with no ban and failures at 100 and 140 gives until 0, strikes 0, last 140 and
// recent 2.
std::vector<SourceBan> SqliteLoginRecords::Sources(int64_t now) {
  sql::Statement all(db_, R"sql(
SELECT source, coalesce(b.until, 0), coalesce(b.strikes, 0),
       max(coalesce(b.last_failure, 0), coalesce(f.last, 0)), coalesce(f.recent, 0)
FROM (SELECT source FROM login_bans UNION SELECT source FROM login_failures WHERE at > ?1) AS s
LEFT JOIN login_bans AS b USING (source)
LEFT JOIN (SELECT source, count(*) AS recent, max(at) AS last FROM login_failures WHERE at > ?1 GROUP BY source) AS f
  USING (source)
ORDER BY source)sql");
  all.Bind(1, WindowStart(now));
  std::vector<SourceBan> sources;
  while (all.Step()) {
    sources.push_back({all.Text(0), all.Integer(1), static_cast<int>(all.Integer(2)), all.Integer(3),
                       static_cast<int>(all.Integer(4))});
  }
  return sources;
}

std::vector<AccountFailures> SqliteLoginRecords::Accounts(int64_t now) {
  sql::Statement all(db_, "SELECT account, count(*), max(at) FROM login_failures WHERE at > ?1 AND NOT forgiven "
                          "GROUP BY account COLLATE NOCASE ORDER BY account COLLATE NOCASE");
  all.Bind(1, WindowStart(now));
  std::vector<AccountFailures> accounts;
  while (all.Step()) accounts.push_back({all.Text(0), static_cast<int>(all.Integer(1)), all.Integer(2)});
  return accounts;
}

bool SqliteLoginRecords::Clear(const std::string &source) {
  sql::Transaction transaction(db_);
  sql::Statement ban(db_, "DELETE FROM login_bans WHERE source = ?1");
  ban.Bind(1, source).Run();
  // sqlite3_changes tells of the latest statement alone, so it is read after each DELETE and added
  // up.
  int changed = sqlite3_changes(db_.Handle());
  sql::Statement failures(db_, "DELETE FROM login_failures WHERE source = ?1");
  failures.Bind(1, source).Run();
  changed += sqlite3_changes(db_.Handle());
  transaction.Commit();
  return changed > 0;
}

// One pass over the network's rows gives both counts. Rows from A, A and B in one network, asked
// for A, give 2 and 3.
LoginRecords::SignUpCounts SqliteLoginRecords::SignUpsSince(const std::string &source, const std::string &network,
                                                             int64_t since) {
  sql::Statement count(db_, "SELECT count(*) FILTER (WHERE source = ?1), count(*) FROM sign_ups "
                            "WHERE network = ?2 AND at > ?3");
  count.Bind(1, source).Bind(2, network).Bind(3, since);
  if (!count.Step()) return {};
  return {static_cast<int>(count.Integer(0)), static_cast<int>(count.Integer(1))};
}

void SqliteLoginRecords::SignedUp(const std::string &source, const std::string &network, int64_t now) {
  sql::Transaction transaction(db_);
  sql::Statement forget(db_, "DELETE FROM sign_ups WHERE at <= ?1");
  forget.Bind(1, now - kLongestSignUpPeriod.count()).Run();
  sql::Statement add(db_, "INSERT INTO sign_ups(source, network, at) VALUES (?1, ?2, ?3)");
  add.Bind(1, source).Bind(2, network).Bind(3, now).Run();
  transaction.Commit();
}

std::vector<LoginRecords::Failure> SqliteLoginRecords::FailuresSince(int64_t since) {
  // The rowid orders failures of the same second as they were added.
  sql::Statement all(db_, "SELECT source, account, at, forgiven FROM login_failures WHERE at > ?1 ORDER BY at, rowid");
  all.Bind(1, since);
  std::vector<Failure> failures;
  while (all.Step()) failures.push_back({all.Text(0), all.Text(1), all.Integer(2), all.Integer(3) != 0});
  return failures;
}

std::vector<LoginRecords::SignUp> SqliteLoginRecords::SignUps(int64_t since) {
  sql::Statement all(db_, "SELECT source, network, at FROM sign_ups WHERE at > ?1 ORDER BY at, rowid");
  all.Bind(1, since);
  std::vector<SignUp> signUps;
  while (all.Step()) signUps.push_back({all.Text(0), all.Text(1), all.Integer(2)});
  return signUps;
}

} // namespace board
