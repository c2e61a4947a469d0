/*
 * Runs the module's entry point with a bulk word such as on, off or force against a fake host and
 * checks which stored area set changes. Each table row supplies the arguments, the forced list and
 * the starting areas, which are written into both sets before the run. Afterwards the test
 * compares both sets, the rest of the user record and the single log line with the row.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/fake_host.h"

namespace {

using Set = std::array<uint8_t, AREA_SET_SIZE>;

// Area n is bit (n - 1) % 8 of byte (n - 1) / 8: area 4 sets 0x08 in byte 0, area 9 sets 0x01 in
// byte 1. Areas count from 1, and nothing here checks the range.
Set SetOf(const std::vector<int> &areas) {
  Set set{};
  for (int area : areas) set[(area - 1) / 8] |= static_cast<uint8_t>(1 << ((area - 1) % 8));
  return set;
}

Set All() {
  Set set;
  set.fill(0xFF);
  return set;
}

struct BulkCase {
  std::vector<std::string> arguments;
  std::optional<std::string> iniValue; // the caller's forced list value
  // Equal starting sets make a write to the wrong one show up.
  std::vector<int> before;             // both sets start with these areas
  bool mailCheckChanges;               // which set the result lands in
  std::optional<Set> after;            // nullopt = neither set changes
  std::string logLine;
};

class BulkModeTest : public testing::TestWithParam<BulkCase> {};

TEST_P(BulkModeTest, ChangesOneSetAndLogsOneLine) {
  const BulkCase &c = GetParam();
  fake::FakeHost host;
  host.SetIniKey(7);
  // The "7" has to match the key set above; with nullopt the key is missing from the ini rather
  // than empty.
  if (c.iniValue) host.ini[{host.IniPath(), "7"}] = *c.iniValue;
  Set before = SetOf(c.before);
  std::copy(before.begin(), before.end(), host.MailCheckSet());
  std::copy(before.begin(), before.end(), host.CombinedSet());
  // Copied after the sets are seeded, so only what the module changes can differ.
  auto userBefore = host.user;

  EXPECT_EQ(host.Run(ModuleMain, c.arguments), 0);

  Set mail, combined;
  std::copy_n(host.MailCheckSet(), AREA_SET_SIZE, mail.begin());
  std::copy_n(host.CombinedSet(), AREA_SET_SIZE, combined.begin());
  Set changed = c.mailCheckChanges ? mail : combined;
  Set untouched = c.mailCheckChanges ? combined : mail;
  EXPECT_EQ(changed, c.after.value_or(before));
  EXPECT_EQ(untouched, before);
  // Nothing outside the two sets moves.
  for (int i = 0; i < USER_RECORD_SIZE; ++i) {
    // One range covers both sets, which needs the mail-check set to come first in the record.
    if (i >= USER_MAIL_CHECK_SET && i < USER_COMBINED_SET + AREA_SET_SIZE) continue;
    ASSERT_EQ(host.user[i], userBefore[i]) << "user record byte " << i;
  }
  // An ASSERT, because log[0] below needs an entry to exist.
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].level, 0);
  EXPECT_EQ(host.log[0].text, c.logLine);
  EXPECT_TRUE(host.output.empty());
  EXPECT_TRUE(host.hookCalls.empty());
  EXPECT_TRUE(host.opens.empty());
}

const char *kOn = "MARKLIST: All Message areas enabled";
const char *kOff = "MARKLIST: All Message areas disabled";
const char *kForce = "MARKLIST: All Forced Message areas enabled";

// "on" ignores the forced list, "off" leaves just the forced areas and "force" adds them to what
// was set. An unknown second argument such as /X still means the combined set, while an unknown
// first word changes nothing and is logged as typed, percent signs included.
INSTANTIATE_TEST_SUITE_P(
    Words, BulkModeTest,
    testing::Values(
        BulkCase{{"on"}, "4,9", {1}, false, All(), kOn},
        BulkCase{{"on", "/M"}, std::nullopt, {}, true, All(), kOn},
        BulkCase{{"on", "/X"}, std::nullopt, {}, false, All(), kOn},
        BulkCase{{"off"}, "4,9", {1, 2, 500}, false, SetOf({4, 9}), kOff},
        BulkCase{{"off", "/M"}, std::nullopt, {1, 2}, true, Set{}, kOff},
        BulkCase{{"force"}, "4,9", {1, 2}, false, SetOf({1, 2, 4, 9}), kForce},
        BulkCase{{"force", "/M"}, "4,9", {4, 9}, true, SetOf({4, 9}), kForce},
        BulkCase{{"force"}, std::nullopt, {3}, false, SetOf({3}), kForce},
        // Pieces read as numbers: a blank before a number still counts, junk and areas
        // outside 1..1000 name nothing.
        BulkCase{{"force"}, "3, 7,x,,0,-4,1000,1001,99999", {}, false, SetOf({3, 7, 1000}), kForce},
        BulkCase{{"off"}, std::string(253, '1'), {5}, false, Set{}, kOff},
        BulkCase{{"/M", "on"}, "4", {1}, false, std::nullopt, "MARKLIST: Undefined parameter, /M"},
        BulkCase{{"toggle"}, "4", {1}, false, std::nullopt, "MARKLIST: Undefined parameter, toggle"},
        BulkCase{{"%s%n"}, "4", {1}, false, std::nullopt, "MARKLIST: Undefined parameter, %s%n"}));

} // namespace
