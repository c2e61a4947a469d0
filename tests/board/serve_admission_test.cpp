// The listener's admission on its own: the caps on connections logging in, per source and
// in all, the random drop between its start and the cap, the source of IPv4 and IPv6
// addresses, and the one summary line a minute.
#include "board/listener/admission.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

namespace {

using board::Admission;
using board::Admit;
using namespace std::chrono_literals;

std::string Source(const char *address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (std::strchr(address, ':') != nullptr) {
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(storage);
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, address, &v6.sin6_addr);
    length = sizeof v6;
  } else {
    auto &v4 = reinterpret_cast<sockaddr_in &>(storage);
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, address, &v4.sin_addr);
    length = sizeof v4;
  }
  return board::SourceKey(reinterpret_cast<sockaddr *>(&storage), length);
}

TEST(SourceKey, IPv6CountsPerSlash64AndMappedIPv4AsIPv4) {
  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1", true},
      {"10.0.0.1", "10.0.0.2", false},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"::ffff:10.0.0.1", "10.0.0.1", true},
  };
  // The two /64 cases differ on either side of the boundary: 2001:db8:1:2 is shared by the first
  // pair, while 1:2 against 1:3 differs in the fourth group, still inside the prefix.
  for (const Case &c : cases) EXPECT_EQ(Source(c.a) == Source(c.b), c.same) << c.a << " " << c.b;
  EXPECT_EQ(Source("2001:db8:1:2::1"), "v6:2001:db8:1:2::/64");
}

TEST(Admission, ASourceAtItsCapIsRefusedWhileOthersGetIn) {
  // With dropFrom equal to loginsAtOnce there is no range left for the random drop, so every
  // answer here is certain.
  Admission admission({.loginsAtOnce = 10, .perSource = 3, .dropFrom = 10, .dropRate = 30});
  const auto now = Admission::Clock::now();
  // Each Yes also takes a place, so three calls bring this source to its cap of 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(admission.Consider("v4:10.0.0.1", now), Admit::Yes);
  EXPECT_EQ(admission.Consider("v4:10.0.0.1", now), Admit::SourceFull);
  EXPECT_EQ(admission.Consider("v4:10.0.0.2", now), Admit::Yes);
  admission.Leave("v4:10.0.0.1"); // one logged in: its place is free
  EXPECT_EQ(admission.Consider("v4:10.0.0.1", now), Admit::Yes);
  EXPECT_EQ(admission.Waiting(), 4);
  admission.Leave("v4:10.0.0.9"); // never counted: changes nothing
  EXPECT_EQ(admission.Waiting(), 4);
}

TEST(Admission, OnlyANewcomerNotJustRefusedMayHaveAnIdlersPlaceAtTheCap) {
  Admission admission({.loginsAtOnce = 2, .perSource = 2, .dropFrom = 2, .dropRate = 30});
  const auto now = Admission::Clock::now();
  EXPECT_EQ(admission.Consider("v4:10.0.0.1", now), Admit::Yes);
  EXPECT_FALSE(admission.MayMakeRoomFor("v4:10.0.0.2", now)) << "a place is free: no one need go";
  EXPECT_EQ(admission.Consider("v4:10.0.0.1", now), Admit::Yes);
  EXPECT_TRUE(admission.MayMakeRoomFor("v4:10.0.0.2", now));
  EXPECT_FALSE(admission.MayMakeRoomFor("v4:10.0.0.1", now)) << "a source at its own cap";
  EXPECT_EQ(admission.Consider("v4:10.0.0.2", now), Admit::LoginsFull);
  EXPECT_FALSE(admission.MayMakeRoomFor("v4:10.0.0.2", now)) << "just refused";
  // The memory's end is exclusive: one second short of kRefusalMemory the source is still held
  // back, and at exactly that age it is a newcomer again.
  EXPECT_FALSE(admission.MayMakeRoomFor("v4:10.0.0.2", now + Admission::kRefusalMemory - std::chrono::seconds(1)));
  EXPECT_TRUE(admission.MayMakeRoomFor("v4:10.0.0.2", now + Admission::kRefusalMemory));
  EXPECT_TRUE(admission.MayMakeRoomFor("v4:10.0.0.3", now));
  // A place given back for an account's delay, and taken again after it.
  admission.Leave("v4:10.0.0.1");
  EXPECT_EQ(admission.Consider("v4:10.0.0.3", now), Admit::Yes);
  admission.Rejoin("v4:10.0.0.1");
  EXPECT_EQ(admission.Waiting(), 3);
}

TEST(Admission, TheLoginCapRefusesEveryoneAndTheDropRisesTowardsIt) {
  int roll = 0;
  // dropFrom 2, cap 6: 30 % refused at 2 waiting, then 47, 65, 82 %, all at 6.
  Admission admission({.loginsAtOnce = 6, .perSource = 100, .dropFrom = 2, .dropRate = 30}, [&] { return roll; });
  const auto now = Admission::Clock::now();
  struct Step {
    int roll;
    Admit expected;
  } steps[] = {
      {0, Admit::Yes},      {0, Admit::Yes},      // below dropFrom: never dropped
      {29, Admit::Dropped}, {30, Admit::Yes},     // 2 waiting: 30 %
      {46, Admit::Dropped}, {47, Admit::Yes},     // 3 waiting: 47 %
      {64, Admit::Dropped}, {65, Admit::Yes},     // 4 waiting: 65 %
      {81, Admit::Dropped}, {82, Admit::Yes},     // 5 waiting: 82 %
      {99, Admit::LoginsFull},                    // 6 waiting: the cap
  };
  for (const Step &step : steps) {
    // The lambda reads roll by reference, so it has to be set before Consider. A dropped step
    // takes no place, which is why both steps of a pair meet the same number waiting.
    roll = step.roll;
    EXPECT_EQ(admission.Consider("v4:10.0.0.1", now), step.expected) << "roll " << step.roll;
  }
}

TEST(Admission, WebRequestsHaveCapsOfTheirOwnAndCountAsLoginsOnlyWhenTheyAsk) {
  Admission admission({.loginsAtOnce = 2, .perSource = 1, .requestsAtOnce = 3, .requestsPerSource = 2});
  const auto now = Admission::Clock::now();
  EXPECT_EQ(admission.ConsiderRequest("v4:10.0.0.1", now), Admit::Yes);
  EXPECT_EQ(admission.ConsiderRequest("v4:10.0.0.1", now), Admit::Yes);
  EXPECT_EQ(admission.ConsiderRequest("v4:10.0.0.1", now), Admit::SourceFull);
  EXPECT_EQ(admission.ConsiderRequest("v4:10.0.0.2", now), Admit::Yes);
  EXPECT_EQ(admission.ConsiderRequest("v4:10.0.0.3", now), Admit::LoginsFull);
  EXPECT_EQ(admission.Waiting(), 0) << "requests are no logins";
  // A request's WebSocket asks to log in: the login caps judge it.
  EXPECT_EQ(admission.Consider("v4:10.0.0.1", now), Admit::Yes);
  admission.LeaveRequest("v4:10.0.0.1");
  // Giving back the request leaves the login taken above in place, so the source is still at its
  // login cap of 1.
  EXPECT_EQ(admission.Consider("v4:10.0.0.1", now), Admit::SourceFull);
  EXPECT_EQ(admission.Waiting(), 1);
  EXPECT_EQ(admission.ConsiderRequest("v4:10.0.0.3", now), Admit::Yes) << "the request's place was given back";
}

TEST(Admission, RefusalsAreSummedUpOnceAMinute) {
  Admission admission({.loginsAtOnce = 1, .perSource = 1, .dropFrom = 1, .dropRate = 0});
  const auto start = Admission::Clock::now();
  EXPECT_EQ(admission.Consider("v4:10.0.0.1", start), Admit::Yes);
  EXPECT_FALSE(admission.NextSummary());
  for (int i = 0; i < 500; ++i) admission.Consider(i % 2 ? "v4:10.0.0.2" : "v4:10.0.0.3", start + 1s);
  // The minute runs from the first refusal, at start + 1s, and not from the admission's creation
  // or its first Yes.
  EXPECT_EQ(admission.NextSummary(), start + 61s);
  EXPECT_FALSE(admission.Summary(start + 60s));
  EXPECT_EQ(admission.Summary(start + 61s),
            "refused 500 connection(s) from 2 source(s) in the last minute (0 over the per-source cap, 500 over "
            "the login cap, 0 dropped at random, 0 banned for failed logins)");
  // Summary clears the counts it reports, so a later call has nothing to say and no next time is
  // set.
  EXPECT_FALSE(admission.Summary(start + 200s)) << "nothing refused since";
  EXPECT_FALSE(admission.NextSummary());
}

} // namespace
