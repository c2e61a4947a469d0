/*
 * Records failed logins and sign-ups in PostgreSQL and turns a source's repeated failures into
 * bans that lengthen with its strikes. Failed does the main work: it prunes old failures, adds the
 * new one, counts the source's recent ones and writes the ban that BannedUntil later reads.
 * Failures are counted by source for bans and by account for RecentAccountFailures, and a
 * successful login clears just the account's side. The current time is passed in by the caller, so
 * calls that belong together should use the same value.
 */
#include "board/data/postgresql/pg_store.h"

namespace board {
namespace {

// The window leaves out its own start: readers take failures later than this and Failed deletes
// those at or before it, so the two agree on the boundary.
int64_t WindowStart(int64_t now) { return now - kFailureWindow.count(); }

} // namespace

// A ban whose end equals now is already over. Its row stays in the table, because Failed still
// needs the strikes.
std::optional<int64_t> PgLoginRecords::BannedUntil(const std::string &source, int64_t now) {
  pg::Result ban =
      db_.Run("SELECT until FROM login_bans WHERE source = $1 AND until > $2", {pg::Value(source), pg::Value(now)});
  if (ban.Rows() == 0) return std::nullopt;
  return ban.Integer(0, 0);
}

int PgLoginRecords::RecentAccountFailures(const std::string &account, int64_t now) {
  return static_cast<int>(db_.Run("SELECT count(*) FROM login_failures WHERE board_fold(account) = board_fold($1) AND at > $2 "
                                  "AND NOT forgiven",
                                  {pg::Value(account), pg::Value(WindowStart(now))})
                              .Integer(0, 0));
}

// Prune, insert, count and ban form one transaction, and the lock below is held until it ends. The
// insert has to come before the count, so that the failure being reported is included.
void PgLoginRecords::Failed(const std::string &source, const std::string &account, int64_t now) {
  pg::Transaction transaction(db_);
  // Two machines counting one source's failures at once: one after the other, so neither
  // misses the other's strike.
  db_.Run("SELECT pg_advisory_xact_lock(hashtext($1))", {pg::Value(source)});
  // Clears expired failures of all sources, not just this one, which keeps the table down to about
  // one window.
  db_.Run("DELETE FROM login_failures WHERE at <= $1", {pg::Value(WindowStart(now))});
  db_.Run("INSERT INTO login_failures(source, account, at) VALUES ($1, $2, $3)",
          {pg::Value(source), pg::Value(account), pg::Value(now)});
  // Forgiven failures count here too: logging in to one account does not wipe out a source's
  // failures.
  const int64_t recent = db_.Run("SELECT count(*) FROM login_failures WHERE source = $1 AND at > $2",
                                 {pg::Value(source), pg::Value(WindowStart(now))})
                             .Integer(0, 0);
  pg::Result record = db_.Run("SELECT strikes, last_failure FROM login_bans WHERE source = $1", {pg::Value(source)});
  int strikes = 0;
  // Strikes lapse once the last recorded failure is more than kLongestBan ago; strikes then stays
  // 0 and the source needs the full count again.
  if (record.Rows() == 1 && record.Integer(0, 1) >= now - kLongestBan.count())
    strikes = static_cast<int>(record.Integer(0, 0));
  // A source already banned once goes on doubling; one that was not needs the whole count.
  if (strikes > 0 || recent >= kSourceFailures) {
    // A source reaching kSourceFailures for the first time goes from 0 to 1. Its next failure
    // finds 1 stored and goes to 2 at once, even if it is the only one left in the window.
    ++strikes;
    db_.Run("INSERT INTO login_bans(source, until, strikes, last_failure) VALUES ($1, $2, $3, $4) "
            "ON CONFLICT (source) DO UPDATE SET until = $2, strikes = $3, last_failure = $4",
            {pg::Value(source), pg::Value(now + BanLength(strikes).count()), pg::Value(int64_t{strikes}),
             pg::Value(now)});
  }
  transaction.Commit();
}

// Marks the failures instead of deleting them, so the source's count in Failed and the list from
// FailuresSince keep them.
void PgLoginRecords::Succeeded(const std::string &account) {
  db_.Run("UPDATE login_failures SET forgiven = true WHERE board_fold(account) = board_fold($1) AND NOT forgiven",
          {pg::Value(account)});
}

std::vector<SourceBan> PgLoginRecords::Sources(int64_t now) {
  // The UNION lists a source once even if it has both a ban and failures, and the left joins fill
  // in whichever side exists. A source with two recent failures and no ban gets until 0, strikes 0
  // and recent 2. Bans that have run out are listed too, with an end in the past.
  pg::Result all = db_.Run(R"sql(
SELECT s.source, coalesce(b.until, 0), coalesce(b.strikes, 0),
       greatest(coalesce(b.last_failure, 0), coalesce(f.last, 0)), coalesce(f.recent, 0)
FROM (SELECT source FROM login_bans UNION SELECT source FROM login_failures WHERE at > $1) AS s
LEFT JOIN login_bans AS b USING (source)
LEFT JOIN (SELECT source, count(*) AS recent, max(at) AS last FROM login_failures WHERE at > $1 GROUP BY source) AS f
  USING (source)
ORDER BY s.source COLLATE "C")sql",
                           {pg::Value(WindowStart(now))});
  std::vector<SourceBan> sources;
  for (int row = 0; row < all.Rows(); ++row)
    sources.push_back({all.Text(row, 0), all.Integer(row, 1), static_cast<int>(all.Integer(row, 2)),
                       all.Integer(row, 3), static_cast<int>(all.Integer(row, 4))});
  return sources;
}

std::vector<AccountFailures> PgLoginRecords::Accounts(int64_t now) {
  // Spellings that fold to the same account are one group, shown as it was spelled in the latest
  // failure.
  pg::Result all = db_.Run("SELECT (array_agg(account ORDER BY at DESC))[1], count(*), max(at) FROM login_failures "
                           "WHERE at > $1 AND NOT forgiven GROUP BY board_fold(account) ORDER BY board_fold(account) COLLATE \"C\"",
                           {pg::Value(WindowStart(now))});
  std::vector<AccountFailures> accounts;
  for (int row = 0; row < all.Rows(); ++row)
    accounts.push_back({all.Text(row, 0), static_cast<int>(all.Integer(row, 1)), all.Integer(row, 2)});
  return accounts;
}

// Both tables have to be cleared: a remaining ban row would keep its strikes, and remaining
// failures would count towards a new ban. The result is true if either one held a row for the
// source.
bool PgLoginRecords::Clear(const std::string &source) {
  pg::Transaction transaction(db_);
  int64_t changed = db_.Run("DELETE FROM login_bans WHERE source = $1", {pg::Value(source)}).Affected();
  changed += db_.Run("DELETE FROM login_failures WHERE source = $1", {pg::Value(source)}).Affected();
  transaction.Commit();
  return changed > 0;
}

LoginRecords::SignUpCounts PgLoginRecords::SignUpsSince(const std::string &source, const std::string &network,
                                                         int64_t since) {
  // The second count covers the whole network and includes the source's own sign-ups.
  pg::Result count = db_.Run("SELECT count(*) FILTER (WHERE source = $1), count(*) FROM sign_ups "
                             "WHERE network = $2 AND at > $3",
                             {pg::Value(source), pg::Value(network), pg::Value(since)});
  return {static_cast<int>(count.Integer(0, 0)), static_cast<int>(count.Integer(0, 1))};
}

void PgLoginRecords::SignedUp(const std::string &source, const std::string &network, int64_t now) {
  pg::Transaction transaction(db_);
  // Rows past the longest period are dropped here, so SignUpsSince can give full counts only for a
  // since within that period.
  db_.Run("DELETE FROM sign_ups WHERE at <= $1", {pg::Value(now - kLongestSignUpPeriod.count())});
  db_.Run("INSERT INTO sign_ups(source, network, at) VALUES ($1, $2, $3)",
          {pg::Value(source), pg::Value(network), pg::Value(now)});
  transaction.Commit();
}

// Includes forgiven failures. Failed deletes what has left the window, so an earlier since finds
// no more than what remains.
std::vector<LoginRecords::Failure> PgLoginRecords::FailuresSince(int64_t since) {
  pg::Result all =
      db_.Run("SELECT source, account, at, forgiven FROM login_failures WHERE at > $1 ORDER BY at", {pg::Value(since)});
  std::vector<Failure> failures;
  for (int row = 0; row < all.Rows(); ++row)
    failures.push_back({all.Text(row, 0), all.Text(row, 1), all.Integer(row, 2), all.Boolean(row, 3)});
  return failures;
}

std::vector<LoginRecords::SignUp> PgLoginRecords::SignUps(int64_t since) {
  pg::Result all = db_.Run("SELECT source, network, at FROM sign_ups WHERE at > $1 ORDER BY at", {pg::Value(since)});
  std::vector<SignUp> signUps;
  for (int row = 0; row < all.Rows(); ++row) signUps.push_back({all.Text(row, 0), all.Text(row, 1), all.Integer(row, 2)});
  return signUps;
}

} // namespace board
