// The host's services as a module calls them: the slot table filled by board, over a
// Session whose caller's link is scripted here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/data/area_list.h"
#include "board/plugin/session.h"
#include "board/plugin/slots.h"
#include "host/binding.h"

namespace {

namespace fs = std::filesystem;

// Calls the host's services through the slot table, as a module would, and checks what they
// return, print, log or leave on disk. The fixture fills the table, then Start builds a scripted
// link, a log, a session and its Running object. The functions taken from the table get no session
// argument, so a test calls Start before it calls a slot. Input goes in through the link or a
// stored keystroke, and comes out as a polled character or as a key handed to the installed hook.
class ScriptedLink : public board::CallerLink {
public:
  // Zero rows stands for a terminal that reports no size; the session then takes the user's own
  // screen lines.
  explicit ScriptedLink(bool remote, int rows = 0) : remote_(remote), rows_(rows) {}
  void Type(std::string_view bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void Close() { closed_ = true; }
  std::string written;

  // Ignores the timeout and gives one byte a call, so an escape sequence reaches the session in
  // pieces that it has to join itself.
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds) override {
    if (bytes_.empty()) return std::nullopt; // the script never waits
    uint8_t byte = bytes_.front();
    bytes_.pop_front();
    return byte;
  }
  void Write(std::string_view bytes) override { written += bytes; }
  int WindowRows() const override { return rows_; }
  bool Remote() const override { return remote_; }
  // Bytes typed before Close() are still delivered: the link counts as closed once the queue is
  // empty too.
  bool Closed() const override { return closed_ && bytes_.empty(); }

private:
  std::deque<uint8_t> bytes_;
  bool remote_;
  int rows_;
  bool closed_ = false;
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The key hook as a module installs it: every key it is handed, and which it takes.
struct HookRecord {
  std::vector<uint16_t> keys;
  // Becomes the filter's return value: 1 takes the key, 0 refuses it. The key is recorded either
  // way.
  bool take = true;
};
// The context is cast without a check, so the pointer given at install must be a HookRecord that
// lives as long as keys can arrive.
int RecordingFilter(void *context, uint16_t key) {
  auto *record = static_cast<HookRecord *>(context);
  record->keys.push_back(key);
  return record->take ? 1 : 0;
}

class SessionTest : public testing::Test {
protected:
  // mkdtemp writes the unique name over the X's, hence a writable array and not a literal. The
  // table is filled before any session exists.
  SessionTest() {
    char pattern[] = "/tmp/board-session-XXXXXX";
    directory = mkdtemp(pattern);
    board::FillServiceSlots(slots.data());
  }
  // This body runs before the members are destroyed, so the directory goes while the log and
  // session still exist.
  ~SessionTest() override { fs::remove_all(directory); }

  // Set `rows` before calling this, since the link copies it here. setup.node is read for the log
  // before setup is moved into the session. Bytes may be typed into the link after the start, as
  // the session reads from this same object.
  board::Session &Start(bool remote, board::SessionSetup setup = {}) {
    link = std::make_unique<ScriptedLink>(remote, rows);
    log = std::make_unique<board::BoardLog>(directory / "board.log", setup.node);
    if (setup.systemDirectory.empty()) setup.systemDirectory = directory.string() + "/";
    session = std::make_unique<board::Session>(*link, *log, std::move(setup));
    running = std::make_unique<board::Session::Running>(*session);
    return *session;
  }

  // The table holds bare pointers, so the compiler cannot check that the function type belongs to
  // the slot number; each call has to pair them correctly.
  template <class Slot> Slot At(int slot) { return reinterpret_cast<Slot>(slots[static_cast<size_t>(slot)]); }
  int Poll() { return At<SlotPollCharacter>(SLOT_POLL_CHARACTER)(); }
  // Tells where the character from the latest poll came from, 1 for the caller's link and 0 for
  // local, so ask it straight after Poll().
  int Remote() { return At<SlotLastRemote>(SLOT_LAST_REMOTE)(); }

  fs::path directory;
  std::array<void *, HOST_SERVICE_SLOTS> slots{};
  int rows = 0;
  // Declared in the order Start builds them. Destruction runs backwards, so Running ends before
  // its session, and the session before the log and link it was given.
  std::unique_ptr<ScriptedLink> link;
  std::unique_ptr<board::BoardLog> log;
  std::unique_ptr<board::Session> session;
  std::unique_ptr<board::Session::Running> running;
};

TEST_F(SessionTest, EverySlotOfTheBindingIsFilledAndNoOther) {
  std::vector<int> bound;
  binding::ForEachSlot([&](int number, const char *) { bound.push_back(number); });
  for (int slot = 0; slot < HOST_SERVICE_SLOTS; ++slot) {
    // Checks both directions: a slot in the binding must have a function, and a slot outside it
    // must stay null.
    bool listed = std::find(bound.begin(), bound.end(), slot) != bound.end();
    EXPECT_EQ(slots[static_cast<size_t>(slot)] != nullptr, listed) << "slot " << slot;
  }
}

TEST_F(SessionTest, UserAndConfigurationRecordsCarryTheRowTheTerminalAndTheNodeCount) {
  board::SessionSetup setup;
  setup.nodeCount = 6;
  setup.user.iniKey = -3;
  setup.user.screenLines = 30;
  setup.user.terminalFlags = 0x0002 | 0x0100;
  setup.user.currentArea = 777;
  setup.user.mailCheck = board::ParseAreaList("1,9,1000");
  setup.user.combined = board::ParseAreaList("8");
  setup.terminal.ansi = false; // --plain
  rows = 40;
  board::Session &s = Start(true, setup);
  const uint8_t *user = s.UserRecord();
  // Words in the record are low byte first. -3 as a 16-bit two's complement value is 65536 - 3 =
  // 0xFFFD.
  EXPECT_EQ(user[USER_INI_KEY] | user[USER_INI_KEY + 1] << 8, 0xFFFD);
  EXPECT_EQ(user[USER_SCREEN_LINES] | user[USER_SCREEN_LINES + 1] << 8, 40) << "the terminal's size wins";
  EXPECT_EQ(user[USER_FLAGS] | user[USER_FLAGS + 1] << 8, 0x0100) << "a plain caller takes no cursor positioning";
  // Area n is bit (n - 1) % 8 of byte (n - 1) / 8. Area 1 gives byte 0, 0x01; area 9 gives byte 1,
  // 0x01; area 1000 gives 999 / 8 = 124 and bit 7, so 0x80.
  EXPECT_EQ(user[USER_MAIL_CHECK_SET], 0x01);
  EXPECT_EQ(user[USER_MAIL_CHECK_SET + 1], 0x01);
  EXPECT_EQ(user[USER_MAIL_CHECK_SET + 124], 0x80);
  EXPECT_EQ(user[USER_COMBINED_SET], 0x80);
  EXPECT_EQ(user[USER_CURRENT_AREA] | user[USER_CURRENT_AREA + 1] << 8, 777);
  EXPECT_EQ(s.ConfigRecord()[CONFIG_NODE_COUNT], 6);
}

TEST_F(SessionTest, ScreenLinesComeFromTheUserWhenTheTerminalHasNoSize) {
  board::SessionSetup setup;
  setup.user.screenLines = 30;
  const uint8_t *user = Start(true, setup).UserRecord();
  EXPECT_EQ(user[USER_SCREEN_LINES], 30);
  EXPECT_EQ(user[USER_FLAGS], 0x02);
}

TEST_F(SessionTest, RemoteBytesReachTheModuleUndecodedAsRemoteCharacters) {
  Start(true);
  link->Type("\x1b[Ax");
  // A remote arrow key is not folded into one key: its three bytes come out as three characters,
  // and the module has to decode them.
  for (int expected : {0x1B, int{'['}, int{'A'}, int{'x'}}) {
    EXPECT_EQ(Poll(), expected);
    EXPECT_EQ(Remote(), 1);
  }
  EXPECT_EQ(Poll(), 0);
}

TEST_F(SessionTest, ConsoleKeysGoToTheHookInTurnAndCharactersStayLocal) {
  Start(false);
  HookRecord hook;
  At<SlotInstallHook>(SLOT_INSTALL_HOOK)(KEY_HOOK_TYPE, RecordingFilter, &hook);
  // Five inputs in one burst: the character 5, Down, the character 6, Delete and Backspace. The
  // test checks that keys and characters keep this order although they leave by different ways.
  link->Type("5\x1b[B6\x1b[3~\x7f");
  EXPECT_EQ(Poll(), '5');
  EXPECT_EQ(Remote(), 0);
  EXPECT_TRUE(hook.keys.empty()) << "no key is handed before the character typed ahead of it";
  // How many polls pass before the key is handed over is left open; the bound makes a lost key
  // fail the test and not hang it.
  int polls = 0;
  while (hook.keys.empty() && polls++ < 10) EXPECT_EQ(Poll(), 0);
  // Hook keys carry the PC scan code in the high byte and zero in the low byte: Down is 0x50,
  // Delete 0x53.
  EXPECT_EQ(hook.keys, std::vector<uint16_t>{0x5000});
  EXPECT_EQ(Poll(), '6') << "the poll that handed the key returned 0, so the module reads the key first";
  while (hook.keys.size() < 2 && polls++ < 20) EXPECT_EQ(Poll(), 0);
  EXPECT_EQ(hook.keys, (std::vector<uint16_t>{0x5000, 0x5300}));
  EXPECT_EQ(Poll(), 0x08) << "the Backspace key's DEL is the PC's backspace";
  EXPECT_EQ(Remote(), 0);
}

TEST_F(SessionTest, AConsoleKeyTheHookRefusesOrNoHookTakesIsDropped) {
  Start(false);
  HookRecord hook;
  hook.take = false;
  At<SlotInstallHook>(SLOT_INSTALL_HOOK)(KEY_HOOK_TYPE, RecordingFilter, &hook);
  link->Type("\x1b[Aa");
  int character = 0;
  // Stops at the first nonzero character, so a refused arrow key leaking through as ESC would be
  // caught here.
  for (int polls = 0; character == 0 && polls < 10; ++polls) character = Poll();
  EXPECT_EQ(character, 'a');
  EXPECT_EQ(hook.keys, std::vector<uint16_t>{0x4800});

  At<SlotRemoveHook>(SLOT_REMOVE_HOOK)(KEY_HOOK_TYPE, RecordingFilter, &hook);
  EXPECT_FALSE(session->HookInstalled());
  // This is F1 in its ESC O form. With the hook gone it vanishes, and the record still holds just
  // the earlier Up.
  link->Type("\x1bOPb");
  character = 0;
  for (int polls = 0; character == 0 && polls < 10; ++polls) character = Poll();
  EXPECT_EQ(character, 'b');
  EXPECT_EQ(hook.keys.size(), 1u);
}

TEST_F(SessionTest, RemovingNeedsTheSameFilterAndContext) {
  Start(true);
  HookRecord hook, other;
  At<SlotInstallHook>(SLOT_INSTALL_HOOK)(KEY_HOOK_TYPE, RecordingFilter, &hook);
  // The first two removals each differ in one point, the context and then the hook type, and must
  // leave the hook in place.
  At<SlotRemoveHook>(SLOT_REMOVE_HOOK)(KEY_HOOK_TYPE, RecordingFilter, &other);
  At<SlotRemoveHook>(SLOT_REMOVE_HOOK)(5, RecordingFilter, &hook);
  EXPECT_TRUE(session->HookInstalled());
  At<SlotRemoveHook>(SLOT_REMOVE_HOOK)(KEY_HOOK_TYPE, RecordingFilter, &hook);
  EXPECT_FALSE(session->HookInstalled());
}

TEST_F(SessionTest, AClosedLinkGivesEscSoTheModuleLeaves) {
  Start(true);
  link->Close();
  EXPECT_EQ(Poll(), 0x1B);
  EXPECT_EQ(Remote(), 0);
  EXPECT_EQ(At<SlotWaitCharacter>(SLOT_WAIT_CHARACTER)(), 0x1B);
  // The default is yes, yet a closed link answers no: a caller who hung up has not agreed to
  // anything.
  EXPECT_EQ(At<SlotYesNo>(SLOT_YES_NO)(1), 0);
}

TEST_F(SessionTest, WaitCharacterSkipsHookKeysAndReturnsTheNextCharacter) {
  Start(false);
  HookRecord hook;
  At<SlotInstallHook>(SLOT_INSTALL_HOOK)(KEY_HOOK_TYPE, RecordingFilter, &hook);
  link->Type("\x1b[Dq");
  // Unlike a poll, which returns 0 when it hands a key to the hook, the wait goes on until there
  // is a character.
  EXPECT_EQ(At<SlotWaitCharacter>(SLOT_WAIT_CHARACTER)(), 'q');
  EXPECT_EQ(hook.keys, std::vector<uint16_t>{0x4B00});
}

struct YesNoCase {
  const char *typed;
  // The answer Enter gives: nonzero prompts with [Y/n], zero with [y/N].
  int value;
  int answer;
  const char *shown;
};

class YesNoTest : public SessionTest, public testing::WithParamInterface<YesNoCase> {};

TEST_P(YesNoTest, TakesYNOrEnterAndEchoesTheAnswer) {
  Start(true);
  link->Type(GetParam().typed);
  EXPECT_EQ(At<SlotYesNo>(SLOT_YES_NO)(GetParam().value), GetParam().answer);
  EXPECT_EQ(link->written, GetParam().shown);
}

// In the fifth case x, the three bytes of the arrow key and q are passed over without an echo, and
// Enter then takes the default, so the n is not reached. An ESC that was typed is thus no answer,
// unlike the one a closed link gives.
INSTANTIATE_TEST_SUITE_P(Answers, YesNoTest,
                         testing::Values(YesNoCase{"y", 1, 1, "[Y/n] Yes"}, YesNoCase{"N", 1, 0, "[Y/n] No"},
                                         YesNoCase{"\r", 1, 1, "[Y/n] Yes"}, YesNoCase{"\r", 0, 0, "[y/N] No"},
                                         YesNoCase{"x\x1b[Aq\rn", 1, 1, "[Y/n] Yes"},
                                         YesNoCase{"Yn", 1, 1, "[Y/n] Yes"}));

TEST_F(SessionTest, StoredKeystrokesArriveAsLocalKeysUntilTheBiosBufferIsFull) {
  Start(true);
  auto interrupt = At<SlotInterrupt>(SLOT_INTERRUPT);
  Registers registers{};
  // AH = 05h stores a keystroke. AL starts as FFh so that the zero expected below must have been
  // written by the call.
  registers.ax = 0x05FF;
  registers.cx = 'k';
  interrupt(0x16, &registers, &registers);
  EXPECT_EQ(registers.ax, 0x0500) << "AL = 00h: stored";
  EXPECT_EQ(registers.cx, 'k');
  // With the first k this makes 15 stored keys. AX is set again on each pass because the call
  // returns its result in AL.
  for (int i = 1; i < 15; ++i) {
    registers.ax = 0x0500;
    interrupt(0x16, &registers, &registers);
    EXPECT_EQ(registers.ax & 0xFF, 0);
  }
  registers.ax = 0x0500;
  interrupt(0x16, &registers, &registers);
  EXPECT_EQ(registers.ax & 0xFF, 1) << "AL = 01h: the buffer holds 15 keys";
  EXPECT_EQ(Poll(), 'k');
  EXPECT_EQ(Remote(), 0);
}

TEST_F(SessionTest, AStoredExtendedKeyGoesToTheHookBeforeTheCharacterStoredAfterIt) {
  Start(true);
  HookRecord hook;
  At<SlotInstallHook>(SLOT_INSTALL_HOOK)(KEY_HOOK_TYPE, RecordingFilter, &hook);
  // The key travels in CX, with the scan code in CH and the character in CL.
  Registers f1{0x0500, 0, 0x3B00, 0, 0, 0, 0}; // CL = 0: scan code only
  Registers a{0x0500, 0, 'a', 0, 0, 0, 0};
  At<SlotInterrupt>(SLOT_INTERRUPT)(0x16, &f1, &f1);
  At<SlotInterrupt>(SLOT_INTERRUPT)(0x16, &a, &a);
  EXPECT_EQ(Poll(), 0) << "the poll that hands the key to the hook gives no character";
  EXPECT_EQ(hook.keys, std::vector<uint16_t>{0x3B00});
  EXPECT_EQ(Poll(), 'a');
}

TEST_F(SessionTest, EveryOtherInterruptLeavesTheRegistersAsTheyCame) {
  Start(true);
  // Different values in the registers would expose a swapped or dropped one, and the zeroed `out`
  // shows that they really are copied.
  const Registers in{0x1600, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x0202};
  for (int number : {0x2F, 0x21, 0x15, 0x16}) {
    Registers given = in;
    if (number == 0x16) given.ax = 0x0100; // INT 16h, but not AH = 05h
    Registers out{};
    At<SlotInterrupt>(SLOT_INTERRUPT)(number, &given, &out);
    EXPECT_EQ(std::memcmp(&out, &given, sizeof out), 0) << "INT " << std::hex << number;
  }
  EXPECT_EQ(Poll(), 0);
}

TEST_F(SessionTest, TheSetDateCallIsRefusedAsDosRefusesAnImpossibleDate) {
  Start(true);
  // AH = 2Bh sets the date, with the year in CX and the month in DH. Here that is year 17477 and
  // month 83, so AL comes back as FFh while AH, CX and DX stay.
  Registers desqviewCheck{0x2B01, 0, 0x4445, 0x5351, 0, 0, 0};
  At<SlotInterrupt>(SLOT_INTERRUPT)(0x21, &desqviewCheck, &desqviewCheck);
  EXPECT_EQ(desqviewCheck.ax, 0x2BFF);
  EXPECT_EQ(desqviewCheck.cx, 0x4445);
  EXPECT_EQ(desqviewCheck.dx, 0x5351);
}

TEST_F(SessionTest, AreaRecordsHoldNameAndAccessWordsAndTheCountIsTheHighestNumber) {
  board::SessionSetup setup;
  setup.areas = {{3, "Café Talk", {20, 0x0101, 0x8000}}, {12, std::string(200, 'N'), {}}};
  Start(true, setup);
  auto read = At<SlotReadArea>(SLOT_READ_AREA);
  std::array<uint8_t, AREA_RECORD_SIZE> record;
  // A filler other than zero reveals bytes the host did not write.
  record.fill(0xEE);
  ASSERT_EQ(read(3, record.data()), 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(record.data() + AREA_NAME), "Caf\x82 Talk") << "in code page 437";
  EXPECT_EQ(record[AREA_ACCESS_FIRST], 20);
  EXPECT_EQ(record[AREA_ACCESS_SECOND] | record[AREA_ACCESS_SECOND + 1] << 8, 0x0101);
  EXPECT_EQ(record[AREA_ACCESS_THIRD] | record[AREA_ACCESS_THIRD + 1] << 8, 0x8000);
  EXPECT_EQ(record[0], 0);
  EXPECT_EQ(record[AREA_RECORD_SIZE - 1], 0) << "the host fills the whole record";

  ASSERT_EQ(read(12, record.data()), 1);
  size_t length = strnlen(reinterpret_cast<const char *>(record.data() + AREA_NAME), AREA_RECORD_SIZE - AREA_NAME);
  EXPECT_EQ(length, size_t{AREA_ACCESS_FIRST - AREA_NAME - 1}) << "a long name stops before the access words";
  // The same buffer still held 20 from area 3, so the zero proves that the second read overwrote
  // it.
  EXPECT_EQ(record[AREA_ACCESS_FIRST], 0);

  // Number 4 lies in the gap between the two areas: reading it fails, though it is below the count
  // of 12.
  EXPECT_EQ(read(4, record.data()), 0);
  EXPECT_EQ(At<SlotAreaCount>(SLOT_AREA_COUNT)(), 12);
}

struct AccessCase {
  int level;
  uint32_t flags;
  // The lowest level allowed, then the mask for the low 16 flag bits, then the mask for the high
  // 16.
  std::array<uint16_t, 3> words;
  int allowed;
};

class AccessTest : public SessionTest, public testing::WithParamInterface<AccessCase> {};

TEST_P(AccessTest, LevelAtLeastTheFirstWordAndEveryFlagOfBothMasks) {
  board::SessionSetup setup;
  setup.user.level = GetParam().level;
  setup.user.accessFlags = GetParam().flags;
  Start(true, setup);
  const auto &w = GetParam().words;
  EXPECT_EQ(At<SlotAccessTest>(SLOT_ACCESS_TEST)(w[0], w[1], w[2]), GetParam().allowed);
}

// Flag 0x00010000 satisfies a third word of 0x0001 because that word is compared with the upper
// half; flag 0x0001 does not. Flags 0x0002 against mask 0x0003 fail, as one wanted bit is missing.
INSTANTIATE_TEST_SUITE_P(Words, AccessTest,
                         testing::Values(AccessCase{20, 0, {0, 0, 0}, 1}, AccessCase{20, 0, {20, 0, 0}, 1},
                                         AccessCase{20, 0, {21, 0, 0}, 0}, AccessCase{255, 0x0003, {10, 0x0001, 0}, 1},
                                         AccessCase{255, 0x0002, {10, 0x0003, 0}, 0},
                                         AccessCase{255, 0x00010000, {0, 0, 0x0001}, 1},
                                         AccessCase{255, 0x0001, {0, 0, 0x0001}, 0},
                                         AccessCase{65535, 0xFFFFFFFF, {65535, 0xFFFF, 0xFFFF}, 1}));

class IniTest : public SessionTest {
protected:
  IniTest() {
    ini = directory / "marklist.ini";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // slot reads it.
    std::ofstream(ini) << "; forced areas\n\n[Forced areas]\n  0 = 1,58\nKey=  early  \n"
                          "# another comment\n[Other]\n1   =   1,5,36   \nkey = late\nnoequals\n";
    Start(true);
  }
  int Read(const char *key, char *buffer, int capacity) {
    return At<SlotReadIni>(SLOT_READ_INI)(ini.c_str(), key, buffer, capacity);
  }
  fs::path ini;
};

TEST_F(IniTest, ReadsKeyValueLinesAcrossSectionsAndComments) {
  char buffer[64];
  ASSERT_EQ(Read("1", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "1,5,36");
  ASSERT_EQ(Read("0", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "1,58");
  ASSERT_EQ(Read("KEY", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "early") << "keys match without regard to case; the first wins";
  EXPECT_EQ(Read("2", buffer, sizeof buffer), 0);
  EXPECT_EQ(Read("noequals", buffer, sizeof buffer), 0);
  EXPECT_EQ(At<SlotReadIni>(SLOT_READ_INI)((directory / "none.ini").c_str(), "1", buffer, sizeof buffer), 0);
}

TEST_F(IniTest, NeverWritesMoreThanTheCapacityWithItsTerminator) {
  struct Case {
    int capacity;
    int found;
  };
  // The value 1,5,36 has 6 characters and needs 7 with its terminator. Capacity 6 is therefore
  // refused outright, not filled with a shortened value.
  for (Case c : {Case{7, 1}, Case{6, 0}, Case{1, 0}, Case{0, 0}, Case{-5, 0}}) {
    std::array<char, 16> buffer;
    buffer.fill('#');
    EXPECT_EQ(Read("1", buffer.data(), c.capacity), c.found) << "capacity " << c.capacity;
    if (c.found) {
      EXPECT_STREQ(buffer.data(), "1,5,36");
    }
    // After a refusal not even a terminator is written, so a caller must look at the result before
    // using the buffer.
    int untouched = c.found ? 7 : 0;
    for (size_t i = static_cast<size_t>(untouched); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << i;
  }
  EXPECT_NE(ReadFile(directory / "board.log").find("longer than the module's room"), std::string::npos);
}

TEST_F(SessionTest, LogLinesHoldDateTimeNodeAndLevelAndTakeArgumentsAsData) {
  board::SessionSetup setup;
  setup.node = 3;
  Start(true, setup);
  auto logSlot = At<SlotLog>(SLOT_LOG);
  // The percent signs sit in the argument, not the format, and must reach the log as plain text.
  logSlot(0, "MARKLIST: Undefined parameter, %s", "%s%n%x");
  // The line break becomes a space, which keeps one entry on one line of the log.
  logSlot(2, "two\nlines %d", 7);
  std::string text = ReadFile(directory / "board.log");
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  ASSERT_EQ(lines.size(), 2u);
  // 2025-03-14 21:07:55 node 3 [level 0] text
  ASSERT_GT(lines[0].size(), 20u);
  EXPECT_TRUE(std::isdigit(lines[0][0]) && lines[0][4] == '-' && lines[0][7] == '-' && lines[0][10] == ' ' &&
              lines[0][13] == ':' && lines[0][16] == ':')
      << lines[0];
  // The date and time take 10 + 1 + 8 = 19 characters; the rest is fixed and can be compared
  // exactly.
  EXPECT_EQ(lines[0].substr(19), " node 3 [level 0] MARKLIST: Undefined parameter, %s%n%x");
  EXPECT_EQ(lines[1].substr(19), " node 3 [level 2] two lines 7");
}

TEST_F(SessionTest, TextServicesKeepTheirCMeaningsWithTheSafeCopyAndCaseFreeCompare) {
  Start(true);
  char buffer[8];
  // Returns the 5 characters the full text needs, while room for 4 holds three digits and the
  // terminator.
  EXPECT_EQ(At<SlotFormat>(SLOT_FORMAT)(buffer, 4, "%d", 12345), 5);
  EXPECT_STREQ(buffer, "123");
  At<SlotCopyText>(SLOT_COPY_TEXT)(buffer, 5, "abcdefgh");
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(At<SlotCompareTexts>(SLOT_COMPARE_TEXTS)("/m", "/M"), 0);
  EXPECT_NE(At<SlotCompareTexts>(SLOT_COMPARE_TEXTS)("/m", "/N"), 0);
  EXPECT_EQ(At<SlotUpperCase>(SLOT_UPPER_CASE)('q'), 'Q');
  EXPECT_EQ(At<SlotUpperCase>(SLOT_UPPER_CASE)(0x82), 0x82);
  EXPECT_EQ(At<SlotDecimal>(SLOT_DECIMAL)("-42x"), -42);
  // A writable array, since splitting puts terminators into the text. Empty fields are skipped,
  // and a null first argument goes on from the last token.
  char tokens[] = ",5,,9,";
  auto next = At<SlotNextToken>(SLOT_NEXT_TOKEN);
  EXPECT_STREQ(next(tokens, ","), "5");
  EXPECT_STREQ(next(nullptr, ","), "9");
  EXPECT_EQ(next(nullptr, ","), nullptr);
}

TEST_F(SessionTest, FileServicesWorkOnRealFilesAndRefuseHandlesTheyDidNotOpen) {
  Start(true);
  fs::path file = directory / "ZEPHYR.ON";
  auto open = At<SlotOpenFile>(SLOT_OPEN_FILE);
  EXPECT_EQ(At<SlotFileTest>(SLOT_FILE_TEST)(file.c_str(), 0), -1);
  void *handle = open(file.c_str(), "wb");
  ASSERT_NE(handle, nullptr);
  // The result counts items, not bytes: two items of three bytes give 2.
  EXPECT_EQ(At<SlotWrite>(SLOT_WRITE)("abcdef", 3, 2, handle), 2u);
  // The offset counts from the start of the file, so the X replaces the b.
  EXPECT_EQ(At<SlotSeek>(SLOT_SEEK)(handle, 1), 0);
  EXPECT_EQ(At<SlotWrite>(SLOT_WRITE)("X", 1, 1, handle), 1u);
  EXPECT_EQ(At<SlotClose>(SLOT_CLOSE)(handle), 0);
  EXPECT_EQ(ReadFile(file), "aXcdef");
  EXPECT_EQ(At<SlotFileTest>(SLOT_FILE_TEST)(file.c_str(), 0), 0);
  EXPECT_EQ(open(file.c_str(), "wx"), nullptr) << "\"x\" refuses a file that is there";

  int local = 0;
  // A pointer that the open service did not hand out is turned down with each call's own failure
  // value.
  EXPECT_EQ(At<SlotSeek>(SLOT_SEEK)(&local, 0), -1);
  EXPECT_EQ(At<SlotWrite>(SLOT_WRITE)("X", 1, 1, &local), 0u);
  EXPECT_EQ(At<SlotClose>(SLOT_CLOSE)(handle), EOF) << "closed already";
  EXPECT_EQ(session->OpenFiles(), 0);
}

} // namespace
