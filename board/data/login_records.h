// Failed logins and the bans they lead to, kept with the board's data so every node and
// every transport (telnet, SSH, the web) sees the same figures:
//
//   - a source (an IPv4 address, or an IPv6 /64) with kSourceFailures failures within
//     kFailureWindow is refused for kFirstBan; each further failure from it while its
//     record is fresh (its last failure within kLongestBan) doubles that, up to kLongestBan;
//   - an account's failures within kFailureWindow, from anywhere, make each of its next
//     attempts wait AccountDelay first, whatever the password; a name that is no user
//     counts the same, and a success clears the account's count.
//
// Times are seconds since 1970, given by the caller so the rules can be tried at any hour.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace board {

inline constexpr int kSourceFailures = 5;
inline constexpr std::chrono::seconds kFailureWindow{600};
inline constexpr std::chrono::seconds kFirstBan{60};
inline constexpr std::chrono::seconds kLongestBan{3600};
inline constexpr std::chrono::milliseconds kLongestAccountDelay{30'000};
inline constexpr std::chrono::seconds kLongestSignUpPeriod{7 * 24 * 3600};

// How long the source is refused at its `strikes`th ban (1 for the first).
std::chrono::seconds BanLength(int strikes);
// How long an attempt on an account waits with `failures` recent failures against it.
std::chrono::milliseconds AccountDelay(int failures);

struct SourceBan {
  std::string source;
  int64_t until = 0;       // refused before this
  int strikes = 0;         // bans so far in a row
  int64_t lastFailure = 0;
  int recentFailures = 0;  // within kFailureWindow
};

struct AccountFailures {
  std::string account; // as typed at the last failure
  int recentFailures = 0;
  int64_t lastFailure = 0;
};

class LoginRecords {
public:
  virtual ~LoginRecords() = default;

  // When the source's ban ends; nullopt when it is not banned at `now`.
  virtual std::optional<int64_t> BannedUntil(const std::string &source, int64_t now) = 0;
  // The account's failures within kFailureWindow before `now`.
  virtual int RecentAccountFailures(const std::string &account, int64_t now) = 0;
  // One failed login from `source` for the name `account`; bans the source as the rules say.
  virtual void Failed(const std::string &source, const std::string &account, int64_t now) = 0;
  // A login that succeeded: the account's failures are forgotten (the source's are not).
  virtual void Succeeded(const std::string &account) = 0;

  // Every source with a ban record or a recent failure, and every account with recent failures.
  virtual std::vector<SourceBan> Sources(int64_t now) = 0;
  virtual std::vector<AccountFailures> Accounts(int64_t now) = 0;
  // Lifts the source's ban and forgets its failures; false when there was nothing to lift.
  virtual bool Clear(const std::string &source) = 0;

  // Sign-ups at the login prompt: those from `source` and those from its `network` (an
  // IPv4 /24; an IPv6 source is its /64 already) since `since`.
  struct SignUpCounts {
    int source = 0, network = 0;
  };
  virtual SignUpCounts SignUpsSince(const std::string &source, const std::string &network, int64_t since) = 0;
  // One sign-up; those older than kLongestSignUpPeriod are forgotten.
  virtual void SignedUp(const std::string &source, const std::string &network, int64_t now) = 0;
  // Every failed login after `since`, oldest first, for a copy of the store.
  struct Failure {
    std::string source, account;
    int64_t at = 0;
    bool forgiven = false; // a later success of the account
  };
  virtual std::vector<Failure> FailuresSince(int64_t since) = 0;
  // Every sign-up after `since`, oldest first, for a copy of the store.
  struct SignUp {
    std::string source, network;
    int64_t at = 0;
  };
  virtual std::vector<SignUp> SignUps(int64_t since) = 0;
};

} // namespace board
