/*
 * Runs the key routines against a scripted host and checks both the keys they return and the log
 * of host calls made on the way. The fixture installs a machine that reports Windows, so a
 * time-slice release appears in that log as a mark between the slot numbers. Decoding cases call
 * PollKey directly, filter cases pass keys through the one-key pending slot, and wait cases
 * compare whole call sequences, some against a stepping clock. The pending slot and the detected
 * multitasker are global state, so both are reset around the tests that use the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/fake_host.h"
#include "toolkit/keys.h"
#include "toolkit/machine.h"
#include "toolkit/multitasker.h"

namespace {

using namespace toolkit;

// Slot numbers as they appear in the call log, and the mark of a time-slice release.
constexpr int POLL = SLOT_POLL_CHARACTER;
constexpr int REMOTE = SLOT_LAST_REMOTE;
constexpr int WAIT = SLOT_WAIT_CHARACTER;
constexpr int CLOCK = SLOT_TIME;
constexpr int UPPER = SLOT_UPPER_CASE;
constexpr int FIND = SLOT_FIND_CHARACTER;
// Slot numbers index hostServiceSlots, so a negative value cannot be taken for one.
constexpr int RELEASE = -1;

// Windows in enhanced mode, whose time-slice releases go into the fake host's call log, so
// that the log shows where a key routine gave time away.
void WindowsInterrupt(void *, uint8_t number, Registers &registers) {
  if (number != 0x2F) return;
  // The answer 0x1603 puts 3 in AL, which detection takes as Windows. That choice makes later
  // releases arrive here as AX 0x1680.
  if (registers.ax == 0x1600) registers.ax = 0x1603;
  if (registers.ax == 0x1680) fake::FakeHost::Current().slotCalls.push_back(RELEASE);
}
// The halt entry can be null because the release used under Windows is an interrupt and not a HLT.
const MachineEnvironment WINDOWS = {nullptr, WindowsInterrupt, nullptr};

class KeysTest : public testing::Test {
protected:
  void SetUp() override {
    ResetKeyState();
    // Detection answers from a stored kind without asking the machine, so the reset has to come
    // before it, and so does the new environment. Without a detected kind a release does nothing
    // and the log would hold no marks.
    ResetMultitasker();
    previous_ = SetMachineEnvironment(&WINDOWS);
    ASSERT_STREQ(DetectMultitasker(), "Win3");
  }
  void TearDown() override {
    SetMachineEnvironment(previous_);
    ResetMultitasker();
    ResetKeyState();
  }

  // The characters the module has not read, in order (empty polls left out).
  std::string Unread() {
    // Drains the script by polling the fake directly, past PollKey and its decoding, so call it
    // only when nothing more is to be read.
    std::string bytes;
    while (host.InputLeft()) {
      int character = host.Poll();
      if (character != 0) bytes += static_cast<char>(character);
    }
    return bytes;
  }

  fake::FakeHost host;
  const MachineEnvironment *previous_ = nullptr;
};

// --- Decoding ------------------------------------------------------------------------------

struct Input {
  std::string bytes;
  bool remote = true;
  int idle = 0; // instead of bytes: that many empty polls
};
Input Remote(std::string bytes) { return {std::move(bytes), true, 0}; }
Input Local(std::string bytes) { return {std::move(bytes), false, 0}; }
Input Idle(int polls) { return {"", false, polls}; }

// The number of expected keys is also the number of PollKey calls. A final 0 in the list checks
// that nothing more was waiting.
struct DecodeCase {
  std::string name;
  std::vector<Input> script;
  std::vector<uint16_t> keys; // PollKey's results, call after call
  std::string unread;         // what is left of the script afterwards
  int polls;                  // SLOT_POLL_CHARACTER calls in all
  int waits;                  // SLOT_WAIT_CHARACTER calls in all
};

class DecodeTest : public KeysTest, public testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, GivesTheKeysAndConsumesTheSequence) {
  const DecodeCase &c = GetParam();
  for (const Input &input : c.script) {
    // A positive idle count wins over the bytes, which are then not typed at all.
    if (input.idle > 0) {
      host.Idle(input.idle);
    } else {
      host.Type(input.bytes, input.remote);
    }
  }
  std::vector<uint16_t> keys;
  int polls = 0, waits = 0;
  for (size_t call = 0; call < c.keys.size(); ++call) {
    // Emptied before each call so that entries 0 and 1 are the first two requests of that call.
    // The totals are added up separately for the same reason.
    host.slotCalls.clear();
    keys.push_back(PollKey());
    // One remote question per call, right after its first poll, and none for what follows
    // an ESC; no time is released inside a call.
    ASSERT_GE(host.slotCalls.size(), 2u) << "call " << call;
    EXPECT_EQ(host.slotCalls[0], POLL) << "call " << call;
    EXPECT_EQ(host.slotCalls[1], REMOTE) << "call " << call;
    // After the first two requests only polls and waits may follow, so a second remote question or
    // a release fails here.
    for (size_t i = 2; i < host.slotCalls.size(); ++i) {
      int slot = host.slotCalls[i];
      EXPECT_TRUE(slot == POLL || slot == WAIT) << "call " << call << " asked slot " << slot;
    }
    polls += host.Calls(POLL);
    waits += host.Calls(WAIT);
  }
  EXPECT_EQ(keys, c.keys);
  EXPECT_EQ(polls, c.polls);
  EXPECT_EQ(waits, c.waits);
  EXPECT_EQ(Unread(), c.unread);
  // An exhausted script supplies an ESC of its own, which could pass for a decoded one.
  EXPECT_FALSE(host.exhausted);
}

constexpr uint16_t ESC = 0x1B;

// A complete sequence costs two polls, for the ESC and the second character, and one wait for the
// third, so six cursor keys make 12 polls and 6 waits. After a remote ESC up to 1000 further polls
// look for the second character. With 999 empty ones the bracket comes on the thousandth and gives
// KEY_UP after 1001 polls and one wait. With 1000 empty ones the ESC stands alone, also after 1001
// polls, and the bracket and A stay unread.
INSTANTIATE_TEST_SUITE_P(
    Sequences, DecodeTest,
    testing::Values(
        DecodeCase{"CsiCursorKeys",
                   {Remote("\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[K")},
                   {KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT, KEY_HOME, KEY_END},
                   "",
                   12,
                   6},
        DecodeCase{"Ss3FunctionKeys", {Remote("\x1bOP\x1bOQ\x1bOR\x1bOS")}, {KEY_F1, KEY_F2, KEY_F3, KEY_F4}, "", 8, 4},
        DecodeCase{"UnknownCsiIsOneEscAndGone", {Remote("\x1b[Zq")}, {ESC, 'q'}, "", 3, 1},
        DecodeCase{"CsiLettersOutsideTheList",
                   {Remote("\x1b[E\x1b[F\x1b[G\x1b[I\x1b[J")},
                   {ESC, ESC, ESC, ESC, ESC},
                   "",
                   10,
                   5},
        DecodeCase{"UnknownSs3IsOneEsc", {Remote("\x1bOA\x1bOp")}, {ESC, ESC}, "", 4, 2},
        DecodeCase{"OtherSecondCharacterIsLost", {Remote("\x1bxy")}, {ESC, 'y'}, "", 3, 0},
        DecodeCase{"EscEscIsOneEsc", {Remote("\x1b\x1b")}, {ESC, 0}, "", 3, 0},
        DecodeCase{"EscAloneAfterThousandEmptyPolls", {Remote("\x1b"), Idle(1000), Remote("[A")}, {ESC}, "[A", 1001, 0},
        DecodeCase{
            "SecondCharacterOnTheThousandthPoll", {Remote("\x1b"), Idle(999), Remote("[A")}, {KEY_UP}, "", 1001, 1},
        DecodeCase{"CsiWaitsForTheThirdCharacter", {Remote("\x1b["), Idle(50), Remote("A")}, {KEY_UP}, "", 2, 1},
        DecodeCase{"Ss3WaitsForTheThirdCharacter", {Remote("\x1bO"), Idle(50), Remote("S")}, {KEY_F4}, "", 2, 1},
        DecodeCase{"AfterTheEscOnlyTheRemoteEscCounts", {Remote("\x1b"), Local("[A")}, {KEY_UP}, "", 2, 1},
        DecodeCase{"RemoteDelAndE0", {Remote("\x7f\xe0")}, {KEY_DEL, KEY_INS}, "", 2, 0},
        DecodeCase{"LocalDelAndE0Untranslated", {Local("\x7f\xe0")}, {0x7F, 0xE0}, "", 2, 0},
        DecodeCase{"LocalEscAtOnce", {Local("\x1b[A")}, {ESC}, "[A", 1, 0},
        DecodeCase{
            "HighCharactersAreCharacters", {Remote("\x80\xb3\xff"), Local("\xfb")}, {0x80, 0xB3, 0xFF, 0xFB}, "", 4, 0},
        DecodeCase{"NothingWaiting", {Idle(1), Remote("a")}, {0, 'a'}, "", 2, 0}),
    [](const auto &info) { return info.param.name; });

// A host may hand characters back sign-extended; the poll is a byte all the same.
TEST_F(KeysTest, PolledCharacterIsTakenAsAByte) {
  // As a 16-bit value -5 is 0xFFFB, whose high byte would make it look like an extended key. Only
  // the low byte 0xFB may come through. The unary plus turns the lambda into a plain function
  // pointer, which the cast needs.
  hostServiceSlots[SLOT_POLL_CHARACTER] = reinterpret_cast<void *>(+[]() -> int { return -0x05; });
  EXPECT_EQ(PollKey(), 0xFB);
}

// --- The pending slot and the filters ------------------------------------------------------

TEST_F(KeysTest, FilterKeyComesFirstOnceAndWithoutAskingTheHost) {
  // The fake needs an installed filter before it can hand over a key.
  HookCursorKeys(1);
  host.HookKey(KEY_PGUP); // not one the filter takes: recorded all the same
  host.TypeLocal("a");
  EXPECT_EQ(PollKey(), 0); // the poll during which the host handed the key over
  host.slotCalls.clear();
  EXPECT_EQ(PollKey(), KEY_PGUP);
  // The slot is looked at before the host, so a recorded key is returned without any poll.
  EXPECT_TRUE(host.slotCalls.empty());
  EXPECT_EQ(PollKey(), 'a');
  EXPECT_EQ(PendingKeyFlag, 0);
}

// The slot holds one key, so F2 overwrites F1. The sequence being decoded still finishes first,
// since the slot is read only when the next PollKey starts.
TEST_F(KeysTest, LaterFilterKeyReplacesTheEarlier) {
  HookCursorKeys(1);
  host.Type("\x1b[");
  host.HookKey(KEY_F1); // handed over while the sequence waits for its third character
  host.HookKey(KEY_F2);
  host.Type("A");
  EXPECT_EQ(PollKey(), KEY_UP);
  EXPECT_EQ(PollKey(), KEY_F2);
  EXPECT_EQ(PollKey(), 0);
}

// The filters touch only the pending slot, so this runs without a host. Each candidate is
// recorded, and the return value alone tells whether the filter takes it.
TEST(KeyFilterTest, RecordsEveryKeyAndTakesOnlyItsList) {
  const std::vector<uint16_t> cursorKeys = {KEY_F1,   KEY_F2,    KEY_F3,  KEY_F4,   KEY_HOME, KEY_UP,
                                            KEY_LEFT, KEY_RIGHT, KEY_END, KEY_DOWN, KEY_INS,  KEY_DEL};
  const std::vector<uint16_t> pageKeys = {KEY_F1,   KEY_F2,   KEY_F3,        KEY_F4,        KEY_HOME, KEY_UP,
                                          KEY_PGUP, KEY_LEFT, KEY_RIGHT,     KEY_END,       KEY_DOWN, KEY_PGDN,
                                          KEY_INS,  KEY_DEL,  KEY_CTRL_LEFT, KEY_CTRL_RIGHT};
  const std::vector<uint16_t> others = {0, 'a', 0x1B, 0xFF, 0x1C0D, 0x4400, 0x5400, 0x7700, 0x8500};
  struct Filter {
    KeyFilter filter;
    const std::vector<uint16_t> &taken;
  };
  for (const Filter &f : {Filter{CursorKeyFilter, cursorKeys}, Filter{CursorPageKeyFilter, pageKeys}}) {
    // Starting from the longer list gives the cursor filter the two page keys and the two
    // control-arrow keys as keys it must refuse.
    std::vector<uint16_t> candidates = pageKeys;
    candidates.insert(candidates.end(), others.begin(), others.end());
    for (uint16_t key : candidates) {
      // Resetting for each candidate means that a flag of 1 was set by this very call.
      ResetKeyState();
      bool listed = std::find(f.taken.begin(), f.taken.end(), key) != f.taken.end();
      EXPECT_EQ(f.filter(nullptr, key), listed ? 1 : 0) << std::hex << key;
      EXPECT_EQ(PendingKeyFlag, 1);
      EXPECT_EQ(PendingKey, key);
    }
  }
  // No fixture cleans up after a plain TEST, and a recorded key would be the first one the next
  // reader gets.
  ResetKeyState();
}

// The hook slot takes a plain function pointer, which cannot capture anything, so the spy reports
// through this global.
uint8_t flagAtInstall;
// Notes the flag at the moment of installation and then logs the call and passes it on to the
// fake, so that hookCalls and installedFilter are still filled in.
void InstallSpy(int type, KeyFilter filter, void *context) {
  flagAtInstall = PendingKeyFlag;
  fake::FakeHost &host = fake::FakeHost::Current();
  host.slotCalls.push_back(SLOT_INSTALL_HOOK);
  host.Hook(true, type, filter, context);
}

struct HookCase {
  const char *name;
  void (*hook)(uint8_t);
  KeyFilter filter;
};

class HookTest : public KeysTest, public testing::WithParamInterface<HookCase> {};

TEST_P(HookTest, InstallingEmptiesTheSlotFirstAndRemovingKeepsIt) {
  const HookCase &c = GetParam();
  hostServiceSlots[SLOT_INSTALL_HOOK] = reinterpret_cast<void *>(InstallSpy);
  c.filter(nullptr, KEY_F3); // left from an earlier use
  // Set to 1 beforehand so that a 0 afterwards shows both that the spy ran and that the slot was
  // already empty.
  flagAtInstall = 1;
  // A value other than 1 shows that any such nonzero argument installs and only zero removes.
  c.hook(2);
  EXPECT_EQ(flagAtInstall, 0);
  ASSERT_EQ(host.hookCalls.size(), 1u);
  EXPECT_TRUE(host.hookCalls[0].install);
  EXPECT_EQ(host.hookCalls[0].type, 6);
  EXPECT_EQ(host.hookCalls[0].filter, c.filter);
  host.TypeLocal("z");
  EXPECT_EQ(PollKey(), 'z'); // the stale key is gone

  host.HookKey(KEY_DEL);
  EXPECT_EQ(PollKey(), 0);
  c.hook(0);
  ASSERT_EQ(host.hookCalls.size(), 2u);
  EXPECT_FALSE(host.hookCalls[1].install);
  EXPECT_EQ(host.hookCalls[1].type, 6);
  EXPECT_EQ(host.hookCalls[1].filter, c.filter);
  // The context given at removal must be the one given at installation.
  EXPECT_EQ(host.hookCalls[1].context, host.hookCalls[0].context);
  EXPECT_EQ(host.installedFilter, nullptr);
  host.slotCalls.clear();
  EXPECT_EQ(PollKey(), KEY_DEL); // recorded before the removal, still delivered
  EXPECT_TRUE(host.slotCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(Hooks, HookTest,
                         testing::Values(HookCase{"CursorKeys", HookCursorKeys, CursorKeyFilter},
                                         HookCase{"CursorPageKeys", HookCursorPageKeys, CursorPageKeyFilter}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Waits ---------------------------------------------------------------------------------

TEST_F(KeysTest, WaitKeyReleasesTimeAfterEveryEmptyPoll) {
  host.Idle(2);
  host.TypeLocal("k");
  EXPECT_EQ(WaitKey(), 'k');
  // A release follows each empty poll but not the one that yields the key.
  EXPECT_EQ(host.slotCalls, (std::vector<int>{POLL, REMOTE, RELEASE, POLL, REMOTE, RELEASE, POLL, REMOTE}));
}

TEST_F(KeysTest, WaitKeyTimedReadsTheClockBeforeEveryPoll) {
  host.clock = 100;
  host.Idle(2);
  host.TypeLocal("k");
  EXPECT_EQ(WaitKeyTimed(5), 'k');
  // The first of the two leading clock readings sets the deadline and the second is the check
  // before the first poll.
  EXPECT_EQ(host.slotCalls,
            (std::vector<int>{CLOCK, CLOCK, POLL, REMOTE, RELEASE, CLOCK, POLL, REMOTE, RELEASE, CLOCK, POLL, REMOTE}));
}

TEST_F(KeysTest, WaitKeyTimedEndsAtTheDeadlineSetOnce) {
  host.clock = 100;
  host.clockStep = 1; // deadline 103; polls at 101 and 102
  host.Idle(50);
  EXPECT_EQ(WaitKeyTimed(3), 0);
  // The four readings are 100, 101, 102 and 103. The last one reaches the deadline, so no poll
  // follows it. A deadline worked out anew on each turn would keep moving ahead of the clock.
  EXPECT_EQ(host.slotCalls,
            (std::vector<int>{CLOCK, CLOCK, POLL, REMOTE, RELEASE, CLOCK, POLL, REMOTE, RELEASE, CLOCK}));
}

TEST_F(KeysTest, TimeOutOfZeroOrLessPollsNothing) {
  for (uint32_t clock : {0u, 3u, 100000u}) {
    // A negative time with a small clock puts the deadline below zero: 3 - 5 as an unsigned 32-bit
    // number is 4294967294, and a wait that compared against it would go on polling.
    for (int16_t seconds : {int16_t{0}, int16_t{-1}, int16_t{-5}, int16_t{-32768}}) {
      host.clock = clock;
      host.slotCalls.clear();
      EXPECT_EQ(WaitKeyTimed(seconds), 0) << clock << " " << seconds;
      // ESC is in the set so that a wait that polled would end on the exhausted script's ESC.
      EXPECT_EQ(WaitKeyInTimed("YN\x1b", seconds), 0) << clock << " " << seconds;
      // Each of the two waits reads the clock twice, once for the deadline and once to find it
      // already reached.
      EXPECT_EQ(host.slotCalls, (std::vector<int>{CLOCK, CLOCK, CLOCK, CLOCK})) << clock << " " << seconds;
    }
  }
}

TEST_F(KeysTest, WaitKeyInUpperCasesAndLooksUpThroughTheHost) {
  host.TypeLocal("y");
  EXPECT_EQ(WaitKeyIn("YN"), 'Y');
  EXPECT_EQ(host.slotCalls, (std::vector<int>{POLL, REMOTE, UPPER, FIND}));
}

TEST_F(KeysTest, WaitKeyInDropsKeysOutsideTheSetAndGoesOn) {
  host.TypeLocal("x");
  host.Idle(1);
  host.TypeLocal("n");
  EXPECT_EQ(WaitKeyIn("YN"), 'N');
  // A key outside the set is followed by a release just as an empty poll is, but the empty poll
  // skips the upper-casing and the lookup.
  EXPECT_EQ(host.slotCalls,
            (std::vector<int>{POLL, REMOTE, UPPER, FIND, RELEASE, POLL, REMOTE, RELEASE, POLL, REMOTE, UPPER, FIND}));
}

// The key is upper-cased before the lookup while the set is used as given, so y becomes Y and is
// not found in it. Letters in a set must be capitals.
TEST_F(KeysTest, WaitKeyInNeverMatchesALowerCaseLetterOfTheSet) {
  host.TypeLocal("yn\xfb\r");
  EXPECT_EQ(WaitKeyIn("yn\r"), '\r');
  EXPECT_EQ(host.Calls(UPPER), 4);
}

TEST_F(KeysTest, WaitKeyInGivesExtendedKeysWhateverTheSet) {
  HookCursorKeys(1);
  host.Type("\x1b[A");
  host.HookKey(KEY_PGDN);
  // Installing the hook may already have logged a call, which is not part of what is counted here.
  host.slotCalls.clear();
  EXPECT_EQ(WaitKeyIn("YN"), KEY_UP);
  // An extended key ends the wait even with an empty set, and neither upper-casing nor lookup is
  // asked for it.
  EXPECT_EQ(WaitKeyIn(""), KEY_PGDN);
  EXPECT_EQ(host.Calls(UPPER), 0);
  EXPECT_EQ(host.Calls(FIND), 0);
}

TEST_F(KeysTest, WaitKeyInWithThePickerSet) {
  const char *picker = "0123456789 \x08\r\x1b";
  host.Type("a7");
  // Typed locally because a local ESC is returned at once. A remote one would take the ESC after
  // it as its second character, and the two would become one key.
  host.TypeLocal("\x1b");
  host.Type("\x1b[Z\x08 \r");
  std::vector<uint16_t> keys;
  for (int i = 0; i < 6; ++i) keys.push_back(WaitKeyIn(picker));
  // The a is dropped. The first 0x1B is the local ESC and the second is what the unknown bracket
  // sequence decodes to.
  EXPECT_EQ(keys, (std::vector<uint16_t>{'7', 0x1B, 0x1B, 0x08, ' ', '\r'}));
  EXPECT_FALSE(host.InputLeft());
}

TEST_F(KeysTest, DroppedKeysNeitherEndNorExtendATimedWait) {
  host.clock = 100;
  host.clockStep = 1;
  host.TypeLocal("abcdef");
  EXPECT_EQ(WaitKeyInTimed("Y", 3), 0);
  // The deadline is 103, so a and b are read at 101 and 102 and dropped, and the reading of 103
  // ends the wait with four characters still unread.
  EXPECT_EQ(host.slotCalls, (std::vector<int>{CLOCK, CLOCK, POLL, REMOTE, UPPER, FIND, RELEASE, CLOCK, POLL, REMOTE,
                                              UPPER, FIND, RELEASE, CLOCK}));
  EXPECT_EQ(Unread(), "cdef");
}

TEST_F(KeysTest, WaitKeyInTimedGivesAKeyOfTheSetOrAnExtendedKeyInTime) {
  host.clock = 100;
  host.clockStep = 1;
  host.TypeLocal("ay");
  host.Type("\x1b[B");
  EXPECT_EQ(WaitKeyInTimed("Y", 3), 'Y');
  // This wait sets a deadline of its own, and the whole three-character sequence is decoded within
  // a single poll of the wait.
  EXPECT_EQ(WaitKeyInTimed("Y", 3), KEY_DOWN);
}

// --- Stuffing the BIOS keyboard buffer -----------------------------------------------------

TEST_F(KeysTest, StuffKeyStoresThroughInt16AndGivesBackAl) {
  // AL is 1 in this answer, and that byte alone is what StuffKey returns.
  host.interruptHandler = [](int, Registers &registers) { registers.ax = 0x0501; };
  EXPECT_EQ(StuffKey('A'), 1);
  host.interruptHandler = nullptr; // AL = 0: stored
  EXPECT_EQ(StuffKey(0xE9), 0);
  ASSERT_EQ(host.interrupts.size(), 2u);
  for (const auto &call : host.interrupts) {
    EXPECT_EQ(call.number, 0x16);
    EXPECT_EQ(call.in.ax >> 8, 0x05);
  }
  EXPECT_EQ(host.interrupts[0].in.cx, 0x0041);
  // The character is widened without its sign: 0xE9 must arrive as 0x00E9 and not as 0xFFE9, which
  // would put 0xFF in CH.
  EXPECT_EQ(host.interrupts[1].in.cx, 0x00E9);
  EXPECT_EQ(host.slotCalls, (std::vector<int>{SLOT_INTERRUPT, SLOT_INTERRUPT}));
}

TEST_F(KeysTest, StuffKeysTriesEveryCharacterAfterARefusal) {
  int stored = 0;
  host.interruptHandler = [&stored](int, Registers &registers) {
    // The a is stored and fills the buffer, so b and 0xFC are refused with AL = 1, yet all three
    // must have been tried.
    bool full = stored == 1; // room for one key only
    if (!full) stored++;
    registers.ax = static_cast<uint16_t>((registers.ax & 0xFF00) | (full ? 1 : 0));
  };
  StuffKeys("ab\xfc");
  std::vector<uint16_t> characters;
  for (const auto &call : host.interrupts) characters.push_back(call.in.cx);
  EXPECT_EQ(characters, (std::vector<uint16_t>{'a', 'b', 0xFC}));
  host.interrupts.clear();
  StuffKeys("");
  EXPECT_TRUE(host.interrupts.empty());
}

} // namespace
