// The failed-login records on a board.db of their own, with the clock given: when a source
// is banned and for how long, an account's delay, what a success and a lift forget; and
// the login check that every transport uses on top of them.
#include <gtest/gtest.h>

#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/data/login_records.h"
#include "board/data/password.h"
#include "tests/support/store_under_test.h"
#include "board/serve/check_login.h"

namespace {

namespace fs = std::filesystem;
using namespace board;
using std::chrono::milliseconds;

class LoginRecordsTest : public testing::TestWithParam<support::Backend> {
protected:
  LoginRecordsTest() { records = &store->Logins(); }
  // Seconds the source is still banned at `now` (0: not banned).
  int64_t BanLeft(const std::string &source, int64_t now) {
    const std::optional<int64_t> until = records->BannedUntil(source, now);
    return until ? *until - now : 0;
  }

  support::StoreUnderTest store{GetParam()};
  LoginRecords *records = nullptr;
  static constexpr int64_t kStart = 1'800'000'000;
};

INSTANTIATE_TEST_SUITE_P(Backends, LoginRecordsTest, testing::ValuesIn(support::kBackends), support::BackendName);

TEST_P(LoginRecordsTest, TheFifthFailureWithinTheWindowBansTheSourceAndEachFurtherOneDoublesTheBan) {
  const std::string source = "v4:127.0.0.2";
  int64_t now = kStart;
  for (int i = 1; i < kSourceFailures; ++i) {
    records->Failed(source, "guess" + std::to_string(i), now++);
    EXPECT_EQ(BanLeft(source, now), 0) << i;
  }
  records->Failed(source, "guess5", now);
  EXPECT_EQ(BanLeft(source, now), 60);
  EXPECT_EQ(BanLeft("v4:127.0.0.3", now), 0); // another source is not touched

  // Each failure once the ban is over (the caller is refused before it) doubles it, up to the hour.
  std::vector<int64_t> lengths;
  for (int i = 0; i < 8; ++i) {
    now = *records->BannedUntil(source, now);
    EXPECT_EQ(BanLeft(source, now), 0);
    records->Failed(source, "guess", now);
    lengths.push_back(BanLeft(source, now));
  }
  EXPECT_EQ(lengths, (std::vector<int64_t>{120, 240, 480, 960, 1920, 3600, 3600, 3600}));

  // An hour with no failure after the ban: the source starts afresh and needs the whole count again.
  now = *records->BannedUntil(source, now) + kLongestBan.count() + 1;
  records->Failed(source, "guess", now);
  EXPECT_EQ(BanLeft(source, now), 0);
}

TEST_P(LoginRecordsTest, FailuresOutsideTheWindowDoNotCountTowardsABan) {
  const std::string source = "v6:2001:db8::/64";
  for (int i = 0; i < 10; ++i) records->Failed(source, "x", kStart + i * (kFailureWindow.count() / 4 + 1));
  EXPECT_EQ(BanLeft(source, kStart + 10 * (kFailureWindow.count() / 4 + 1)), 0);
}

TEST_P(LoginRecordsTest, AnAccountsDelayGrowsFromAnySourceAndASuccessClearsItButNotTheSourcesCount) {
  EXPECT_EQ(AccountDelay(0), milliseconds(0));
  EXPECT_EQ(AccountDelay(1), milliseconds(250));
  EXPECT_EQ(AccountDelay(4), milliseconds(2000));
  EXPECT_EQ(AccountDelay(100), kLongestAccountDelay); // slow, never locked out for good

  for (int i = 0; i < 4; ++i) records->Failed("v4:10.0.0." + std::to_string(i), i % 2 ? "demo" : "DEMO", kStart);
  EXPECT_EQ(records->RecentAccountFailures("Demo", kStart + 1), 4);
  EXPECT_EQ(records->RecentAccountFailures("Demo", kStart + kFailureWindow.count() + 1), 0);
  records->Failed("v4:10.0.0.9", "Demo", kStart);
  records->Succeeded("demo");
  EXPECT_EQ(records->RecentAccountFailures("Demo", kStart + 1), 0);
  // The source's failures still stand: a login of one's own does not reset a guesser's count.
  const std::vector<SourceBan> sources = records->Sources(kStart + 1);
  ASSERT_EQ(sources.size(), 5u);
  EXPECT_EQ(sources.back().source, "v4:10.0.0.9");
  EXPECT_EQ(sources.back().recentFailures, 1);
}

TEST_P(LoginRecordsTest, ClearLiftsABanAndForgetsTheSourcesFailures) {
  for (int i = 0; i < kSourceFailures; ++i) records->Failed("v4:127.0.0.2", "x", kStart);
  ASSERT_GT(BanLeft("v4:127.0.0.2", kStart), 0);
  EXPECT_TRUE(records->Clear("v4:127.0.0.2"));
  EXPECT_EQ(BanLeft("v4:127.0.0.2", kStart), 0);
  EXPECT_TRUE(records->Sources(kStart).empty());
  EXPECT_FALSE(records->Clear("v4:127.0.0.2"));
  // Once cleared, the count starts from nothing.
  records->Failed("v4:127.0.0.2", "x", kStart);
  EXPECT_EQ(BanLeft("v4:127.0.0.2", kStart), 0);
}

// The check every login uses: a banned source is refused before any hash (even with the
// right password), the account's delay is waited whatever the password, outcomes are recorded.
TEST_P(LoginRecordsTest, TheLoginCheckRefusesABannedSourceWaitsTheAccountsDelayAndRecordsEachOutcome) {
  std::string password = "right-one";
  UserRow user;
  user.name = "Demo";
  store->AddUser(user, HashPassword(password));
  const std::string decoy = DecoyHash();
  int64_t now = kStart;
  std::vector<milliseconds> waits;
  std::vector<std::string> notes;
  int hashes = 0;
  LoginCheck check{*store,
                   decoy,
                   {[&] { return ++hashes, true; }, {}},
                   "v4:127.0.0.2",
                   [&](milliseconds delay) { return waits.push_back(delay), true; },
                   [&](const std::string &line) { notes.push_back(line); },
                   [&] { return now; }};
  auto attempt = [&](const std::string &name, const std::string &typed) {
    std::string given = typed, stored;
    return CheckLogin(check, name, given, stored);
  };

  EXPECT_EQ(attempt("Demo", "wrong"), PasswordCheck::WrongPassword);
  EXPECT_EQ(attempt("demo", "right-one"), PasswordCheck::Match);
  EXPECT_EQ(waits, std::vector<milliseconds>{milliseconds(250)}); // the match waited as a guess would
  EXPECT_EQ(records->RecentAccountFailures("Demo", now), 0);

  for (int i = 0; i < kSourceFailures - 1; ++i) EXPECT_EQ(attempt("nobody" + std::to_string(i), "x"), PasswordCheck::NoSuchUser);
  EXPECT_EQ(notes, std::vector<std::string>{"banned for 60 s after failed logins"});
  const int hashed = hashes;
  EXPECT_EQ(attempt("Demo", "right-one"), PasswordCheck::Refused);
  EXPECT_EQ(hashes, hashed); // nothing was checked, so nothing was learned
  now += 61;
  EXPECT_EQ(attempt("Demo", "right-one"), PasswordCheck::Match);
}

// A hash made at an older board's figures still checks, and is made afresh at today's on
// the next successful login; a failed one leaves it as it was.
TEST_P(LoginRecordsTest, AnOlderHashStillChecksAndIsMadeAfreshAtTheNextLogin) {
  char old[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str(old, "right-one", 9, crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
  ASSERT_TRUE(NeedsRehash(old));
  UserRow user;
  user.name = "Old";
  store->AddUser(user, std::string(old));
  const int64_t id = store->FindUser("Old")->id;
  const std::string decoy = DecoyHash();
  LoginCheck check{*store, decoy, {}, {}, {}, {}, {}};
  std::string wrong = "wrong", right = "right-one", stored;
  EXPECT_EQ(CheckLogin(check, "Old", wrong, stored), PasswordCheck::WrongPassword);
  EXPECT_EQ(store->PasswordHash(id), std::string(old));
  EXPECT_EQ(CheckLogin(check, "Old", right, stored), PasswordCheck::Match);
  const std::string fresh = *store->PasswordHash(id);
  EXPECT_NE(fresh, std::string(old));
  EXPECT_FALSE(NeedsRehash(fresh));
  right = "right-one";
  EXPECT_TRUE(PasswordMatches(fresh, right));
}

} // namespace
