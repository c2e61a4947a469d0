/*
 * Decides whether a new connection may take a place, and remembers who was turned away. Logins and
 * web requests are held in two separate counts, each with a total and a figure per source; a Yes
 * adds to one, and the matching leave call must take it off again. Refusals of both kinds flow
 * into Refused, which feeds the periodic summary line and a shorter memory per source that decides
 * for whom room may be made. Nothing here locks, so calls must not overlap between threads.
 */
#include "board/listener/admission.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace board {

namespace {

// Sources told apart in one minute's summary; beyond that they are counted as "at least".
constexpr size_t kSummarySources = 65536;
constexpr auto kSummaryEvery = std::chrono::minutes(1);

int DefaultRandom() {
  // Seeded once, on the first call, and shared by every Admission without a generator of its own.
  static std::minstd_rand generator{std::random_device{}()};
  return static_cast<int>(generator() % 100);
}

} // namespace

std::string SourceKey(const sockaddr *address, socklen_t length) {
  char text[INET6_ADDRSTRLEN] = {};
  // The length is checked before the cast, so a short address is not read past its end; it falls
  // through to "other", and all such connections share one source's quota.
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text, sizeof text);
    return std::string("v4:") + text;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    in6_addr bytes = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
    // This must come before the /64 cut below: mapped addresses differ only in their last four
    // bytes, so the cut would make one source of them all.
    if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
      in_addr v4{};
      std::memcpy(&v4, bytes.s6_addr + 12, 4);
      inet_ntop(AF_INET, &v4, text, sizeof text);
      return std::string("v4:") + text;
    }
    // One site usually holds a whole /64: counting addresses would let it in 2^64 times.
    std::memset(bytes.s6_addr + 8, 0, 8);
    inet_ntop(AF_INET6, &bytes, text, sizeof text);
    return std::string("v6:") + text + "/64";
  }
  return "other";
}

Admission::Admission(AdmissionLimits limits, std::function<int()> random)
    : limits_(limits), random_(random ? std::move(random) : std::function<int()>(DefaultRandom)) {}

int Admission::Counts::From(const std::string &source) const {
  auto found = perSource.find(source);
  return found == perSource.end() ? 0 : found->second;
}

// Keeps `all` equal to the sum of perSource. Remove erases a source that reaches zero, so the map
// holds only sources with a connection counted.
void Admission::Counts::Add(const std::string &source) {
  ++all;
  ++perSource[source];
}

void Admission::Counts::Remove(const std::string &source) {
  auto found = perSource.find(source);
  // An unknown source changes nothing, so the counts cannot go below zero. Leaving twice for one
  // connection would still take away the place of another from the same source.
  if (found == perSource.end()) return;
  --all;
  if (--found->second == 0) perSource.erase(found);
}

int Admission::FromSource(const std::string &source) const { return logins_.From(source); }

Admit Admission::Consider(const std::string &source, Clock::time_point now) {
  Admit answer = Admit::Yes;
  const int waiting = logins_.all;
  // At least, not equal: Rejoin adds without asking and can carry the count past the cap.
  if (waiting >= limits_.loginsAtOnce) {
    answer = Admit::LoginsFull;
  } else if (FromSource(source) >= limits_.perSource) {
    answer = Admit::SourceFull;
  } else if (waiting >= limits_.dropFrom) {
    // From dropRate percent at dropFrom to 100 percent at the cap, in a straight line.
    const int span = limits_.loginsAtOnce - limits_.dropFrom;
    // With a cap of 10, dropFrom 5, dropRate 30 and 7 waiting, the share is 30 + 70 * 2 / 5 = 58,
    // so random numbers 0 to 57 refuse. With the default limits dropFrom equals the cap, and the
    // cap test above answers first.
    const int share = span <= 0 ? 100 : limits_.dropRate + (100 - limits_.dropRate) * (waiting - limits_.dropFrom) / span;
    if (random_() < share) answer = Admit::Dropped;
  }
  if (answer != Admit::Yes) {
    Refused(source, answer, now);
    return answer;
  }
  logins_.Add(source);
  return Admit::Yes;
}

void Admission::Leave(const std::string &source) { logins_.Remove(source); }

// Like Consider but without the random share: requests are taken until a cap is met. LoginsFull
// here means that the request cap is reached.
Admit Admission::ConsiderRequest(const std::string &source, Clock::time_point now) {
  Admit answer = Admit::Yes;
  if (requests_.all >= limits_.requestsAtOnce) {
    answer = Admit::LoginsFull;
  } else if (requests_.From(source) >= limits_.requestsPerSource) {
    answer = Admit::SourceFull;
  }
  if (answer != Admit::Yes) {
    Refused(source, answer, now);
    return answer;
  }
  requests_.Add(source);
  return Admit::Yes;
}

void Admission::LeaveRequest(const std::string &source) { requests_.Remove(source); }

bool Admission::RecentlyRefused(const std::string &source, Clock::time_point now) const {
  // The window runs from the first refusal counted, not the latest: refusals at 0 and 50 seconds
  // are both forgotten at 60.
  auto found = lastRefused_.find(source);
  return found != lastRefused_.end() && now - found->second.since < kRefusalMemory &&
         found->second.count >= kRefusalsRemembered;
}

bool Admission::MayMakeRoomFor(const std::string &source, Clock::time_point now) const {
  // Ask before Consider: a refusal there is recorded at once, and as one is enough to be
  // remembered, this would then answer false. Web and login refusals share that memory, so either
  // kind counts against the other.
  return logins_.all >= limits_.loginsAtOnce && FromSource(source) < limits_.perSource && !RecentlyRefused(source, now);
}

bool Admission::MayMakeRoomForRequest(const std::string &source, Clock::time_point now) const {
  return requests_.all >= limits_.requestsAtOnce && requests_.From(source) < limits_.requestsPerSource &&
         !RecentlyRefused(source, now);
}

void Admission::Refused(const std::string &source, Admit why, Clock::time_point now) {
  // Keeps the map bounded: expired entries go first, and only when that frees nothing is the whole
  // memory dropped.
  if (lastRefused_.size() >= kSummarySources) {
    std::erase_if(lastRefused_, [&](const auto &entry) { return now - entry.second.since >= kRefusalMemory; });
    if (lastRefused_.size() >= kSummarySources) lastRefused_.clear(); // a flood from everywhere: start afresh
  }
  Refusals &refusals = lastRefused_[source];
  // A source's first refusal, or the first after its window ran out, opens a new window; the
  // increment below then makes the count 1.
  if (refusals.count == 0 || now - refusals.since >= kRefusalMemory) refusals = {now, 0};
  ++refusals.count;
  if (!firstRefusal_) firstRefusal_ = now;
  ++refused_;
  (why == Admit::SourceFull ? bySource_ : why == Admit::LoginsFull ? byCap_ : why == Admit::Banned ? byBan_ : byDrop_) += 1;
  // Once full, the set stops growing while refused_ goes on counting, which is why the summary
  // then says "at least".
  if (refusedSources_.size() < kSummarySources) refusedSources_.insert(source);
}

std::optional<Admission::Clock::time_point> Admission::NextSummary() const {
  if (!firstRefusal_) return std::nullopt;
  // The same sum Summary tests, so a caller that wakes exactly at this time gets its line.
  return *firstRefusal_ + kSummaryEvery;
}

std::optional<std::string> Admission::Summary(Clock::time_point now) {
  if (!firstRefusal_ || now < *firstRefusal_ + kSummaryEvery) return std::nullopt;
  char line[256];
  std::snprintf(line, sizeof line,
                "refused %ld connection(s) from %s%zu source(s) in the last minute (%ld over the per-source cap, "
                "%ld over the login cap, %ld dropped at random, %ld banned for failed logins)",
                refused_, refusedSources_.size() >= kSummarySources ? "at least " : "", refusedSources_.size(),
                bySource_, byCap_, byDrop_, byBan_);
  // Clearing this stops the timer until the next refusal starts a new minute. lastRefused_ is left
  // alone, because its windows run per source and not per summary.
  firstRefusal_.reset();
  refused_ = bySource_ = byCap_ = byDrop_ = byBan_ = 0;
  refusedSources_.clear();
  return std::string(line);
}

} // namespace board
