// Which connections the listener takes before any process is made for them, as sshd's
// MaxStartups and PerSourceMaxStartups do: a cap on connections not yet logged in, a cap
// per source (an IPv4 address, or an IPv6 /64), and between `dropFrom` and the cap a
// share of newcomers refused at random, rising from `dropRate` percent to all. Refusals
// are counted for one summary line a minute, never logged one by one.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "board/node/admit.h"

namespace board {

struct AdmissionLimits {
  int loginsAtOnce = 4;    // connections not yet logged in
  int perSource = 3;       // of those, from one source
  int dropFrom = 4;        // from this many on, newcomers are refused at random...
  int dropRate = 30;       // ...this share (percent) of them at first, rising to all at the cap
  // A browser fetches the page and its files over several connections at once before its
  // WebSocket logs in; those web requests are counted apart, under caps of their own.
  int requestsAtOnce = 64;
  int requestsPerSource = 8;
};

// The source a connection counts against: "v4:ADDRESS" or "v6:PREFIX/64" (an IPv4 address
// mapped into IPv6 counts as IPv4).
std::string SourceKey(const sockaddr *address, socklen_t length);

class Admission {
public:
  using Clock = std::chrono::steady_clock;
  // `random` returns a number from 0 to 99 (a test gives its own).
  explicit Admission(AdmissionLimits limits, std::function<int()> random = {});

  // Counts the connection in when it is taken; a refusal is only counted for the summary.
  Admit Consider(const std::string &source, Clock::time_point now);
  // The connection from `source` logged in or ended: it no longer counts.
  void Leave(const std::string &source);
  // A connection taken before, that left for a while (an account's delay), counts again.
  void Rejoin(const std::string &source) { logins_.Add(source); }
  // The same for a web request, until its WebSocket asks to log in (Consider) or it ends.
  Admit ConsiderRequest(const std::string &source, Clock::time_point now);
  void LeaveRequest(const std::string &source);
  // A refusal made elsewhere, for the summary.
  void Refused(const std::string &source, Admit why, Clock::time_point now);

  int Waiting() const { return logins_.all; }
  // Every place is taken, `source` has one of its own left, and it was refused fewer than
  // kRefusalsRemembered times within kRefusalMemory: a newcomer an idler may make room for.
  // A source that calls again as fast as it is turned away (a script holding places) makes
  // room for nobody.
  bool MayMakeRoomFor(const std::string &source, Clock::time_point now) const;
  // The same for a web request.
  bool MayMakeRoomForRequest(const std::string &source, Clock::time_point now) const;
  static constexpr std::chrono::seconds kRefusalMemory{60};
  static constexpr int kRefusalsRemembered = 1;
  int FromSource(const std::string &source) const;

  // Once a minute at most, when there were refusals: "refused N connection(s) from M
  // source(s) in the last minute (...)"; nullopt otherwise.
  std::optional<std::string> Summary(Clock::time_point now);
  // When Summary next has something to say; nullopt when it has nothing.
  std::optional<Clock::time_point> NextSummary() const;

private:

  AdmissionLimits limits_;
  std::function<int()> random_;
  struct Counts {
    int all = 0;
    std::map<std::string, int> perSource;
    int From(const std::string &source) const;
    void Add(const std::string &source);
    void Remove(const std::string &source);
  };
  Counts logins_, requests_;
  // The refusals since the last summary.
  std::optional<Clock::time_point> firstRefusal_;
  long refused_ = 0;
  long bySource_ = 0, byCap_ = 0, byDrop_ = 0, byBan_ = 0;
  std::set<std::string> refusedSources_;
  struct Refusals {
    Clock::time_point since; // the first of `count`, within kRefusalMemory
    int count = 0;
  };
  std::map<std::string, Refusals> lastRefused_; // at most kSummarySources
  bool RecentlyRefused(const std::string &source, Clock::time_point now) const;
};

} // namespace board
