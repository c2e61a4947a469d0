/*
 * Checks that detection asks its questions in a fixed order and stops at the first environment
 * that answers, and that a release then uses the way belonging to that environment. A recording
 * machine takes the place of the real one: it notes each interrupt or halt as the module issued it
 * and only then fills in an answer. Tests compare these records with complete expected lists, so
 * an extra, missing or reordered request fails. The detected kind is kept in a global between
 * calls, so the fixture resets it before and after each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/machine.h"
#include "toolkit/multitasker.h"

namespace {

using namespace toolkit;

// One thing the module asked of the machine: an interrupt with the registers it passed, or
// a HLT with the registers in force and the two bytes after it.
struct Operation {
  bool halt;
  uint8_t number; // interrupts only
  Registers registers;
  // These stay zero for interrupts, and since the comparison includes them, a record and its
  // expected value agree.
  uint8_t first = 0, second = 0; // halts only
};

bool operator==(const Operation &a, const Operation &b) {
  const Registers &x = a.registers, &y = b.registers;
  return a.halt == b.halt && a.number == b.number && a.first == b.first && a.second == b.second && x.ax == y.ax &&
         x.bx == y.bx && x.cx == y.cx && x.dx == y.dx && x.si == y.si && x.di == y.di && x.flags == y.flags;
}

// SI and DI, and for interrupts the flags, are compared but not printed, so two operations that
// look the same in a failure message may differ there.
void PrintTo(const Operation &o, std::ostream *out) {
  char text[96];
  const Registers &r = o.registers;
  if (o.halt) {
    std::snprintf(text, sizeof text, "HLT %02X %02X (AX=%04X DX=%04X FL=%04X)", o.first, o.second, r.ax, r.dx, r.flags);
  } else {
    std::snprintf(text, sizeof text, "INT %02Xh AX=%04X BX=%04X CX=%04X DX=%04X", o.number, r.ax, r.bx, r.cx, r.dx);
  }
  *out << text;
}

// Registers that are not named are zero, so an expected interrupt also states that the module
// passes zero in BX, SI, DI and the flags.
Operation Int(uint8_t number, uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
  Registers registers{};
  registers.ax = ax;
  registers.cx = cx;
  registers.dx = dx;
  return {false, number, registers};
}

Operation IdleHalt() {
  Registers registers{};
  // HLT waits for an interrupt, so halting with interrupts disabled would leave the processor
  // stopped.
  registers.flags = FLAG_INTERRUPTS_ENABLED;
  return {true, 0, registers, 0x35, 0xCA};
}

const Operation WINDOWS_CHECK = Int(0x2F, 0x1600);
const Operation DOS_VERSION = Int(0x21, 0x3000);
const Operation DESQVIEW_CHECK = Int(0x21, 0x2B01, 0x4445, 0x5351);
const Operation MULTIPLEX_RELEASE = Int(0x2F, 0x1680);
const std::vector<Operation> DESQVIEW_RELEASE = {Int(0x15, 0x101A), Int(0x15, 0x1000), Int(0x15, 0x1025)};
// The version is asked twice because each of the two OS/2 tests asks for itself: 20.9 is settled
// by the first question and 20.10 only by the second. Constants in one source file are initialised
// from top to bottom, so this list must stay below those it is built from.
const std::vector<Operation> ALL_TESTS = {WINDOWS_CHECK, DOS_VERSION, DOS_VERSION, DESQVIEW_CHECK};

// What a machine answers to the three presence questions; everything else comes back
// unchanged.
struct Answers {
  // The defaults describe a machine on which nothing is found, so a test changes only the answers
  // it cares about.
  uint8_t windowsAl = 0x00;
  uint8_t dosMajor = 6, dosMinor = 22;
  uint8_t desqviewAl = 0xFF;
};

// Records every operation; answers as `answers`, or as the toolkit's plain DOS without them.
struct RecordingMachine {
  std::optional<Answers> answers;
  std::vector<Operation> operations;
  // Holds the address of this very object, so a copied machine would go on recording into the
  // first one.
  MachineEnvironment environment{this, Interrupt, Halt};

  static void SetAl(Registers &registers, uint8_t al) {
    registers.ax = static_cast<uint16_t>((registers.ax & 0xFF00) | al);
  }
  static void Interrupt(void *context, uint8_t number, Registers &registers) {
    auto &machine = *static_cast<RecordingMachine *>(context);
    // Recorded before any answer is written, because the answer overwrites AX and the record must
    // show what the module passed.
    machine.operations.push_back({false, number, registers});
    if (!machine.answers) {
      // The plain DOS handler receives its own context and not the one of this machine.
      PlainDosMachine.interrupt(PlainDosMachine.context, number, registers);
      return;
    }
    const Answers &a = *machine.answers;
    if (number == 0x2F && registers.ax == 0x1600) SetAl(registers, a.windowsAl);
    // The major version goes in AL and the minor in AH, so 20.10 is returned as 0x0A14.
    if (number == 0x21 && registers.ax >> 8 == 0x30) registers.ax = static_cast<uint16_t>(a.dosMinor << 8 | a.dosMajor);
    if (number == 0x21 && registers.ax == 0x2B01) SetAl(registers, a.desqviewAl);
  }
  static void Halt(void *context, const Registers &registers, uint8_t first, uint8_t second) {
    static_cast<RecordingMachine *>(context)->operations.push_back({true, 0, registers, first, second});
  }
};

class MultitaskerTest : public testing::Test {
protected:
  void SetUp() override {
    ResetMultitasker();
    previous_ = SetMachineEnvironment(&machine.environment);
  }
  void TearDown() override {
    // The environment points into the fixture, so it must be replaced before the fixture is
    // destroyed.
    SetMachineEnvironment(previous_);
    ResetMultitasker();
  }
  RecordingMachine machine;
  const MachineEnvironment *previous_ = nullptr;
};

struct DetectCase {
  std::string name;
  std::optional<Answers> machine; // nullopt = plain DOS as the toolkit models it
  uint8_t kind;
  std::string text;
  std::vector<Operation> detection; // the interrupts of one detection, in order
  std::vector<Operation> release;   // one ReleaseTimeSlice afterwards
};

class DetectTest : public MultitaskerTest, public testing::WithParamInterface<DetectCase> {};

TEST_P(DetectTest, FindsTheFirstEnvironmentAndReleasesItsWay) {
  const DetectCase &c = GetParam();
  machine.answers = c.machine;
  const char *name = DetectMultitasker();
  EXPECT_EQ(std::string(name), c.text);
  EXPECT_EQ(MultitaskerKind, c.kind);
  EXPECT_EQ(machine.operations, c.detection);

  // Dropping the detection records leaves only what the release itself does.
  machine.operations.clear();
  ReleaseTimeSlice();
  EXPECT_EQ(machine.operations, c.release);

  // A stored kind answers from the table; none found means the tests run again.
  machine.operations.clear();
  const char *again = DetectMultitasker();
  EXPECT_EQ(std::string(again), c.text);
  EXPECT_EQ(MultitaskerKind, c.kind);
  if (c.kind != 0) {
    // Compares the two pointers and not the text, so the second call must give back the same
    // stored string.
    EXPECT_EQ(again, name);
    EXPECT_TRUE(machine.operations.empty());
  } else {
    // Kind 0 also means not yet detected, so a machine without a multitasker is asked all the
    // questions again on each call.
    EXPECT_EQ(machine.operations, ALL_TESTS);
  }
}

Answers Windows(uint8_t al) { return {al, 6, 22, 0xFF}; }
Answers Dos(uint8_t major, uint8_t minor) { return {0x00, major, minor, 0xFF}; }

// The AL values lie on both sides of the exceptions: 01, 02, 80 and FF are not Windows, while 03,
// 7F, 81 and FE are. For the version, 20.0 to 20.9 give kind 2, which releases by interrupt, and
// 20.10 upwards gives kind 3, which halts. The major number counts first, so 21.0 is kind 3 in
// spite of its minor 0, and 19.99 is not OS/2.
INSTANTIATE_TEST_SUITE_P(
    Environments, DetectTest,
    testing::Values(
        DetectCase{"PlainDos", std::nullopt, 0, "", ALL_TESTS, {}},
        DetectCase{"WindowsAl03", Windows(0x03), 1, "Win3", {WINDOWS_CHECK}, {MULTIPLEX_RELEASE}},
        DetectCase{"WindowsAl7F", Windows(0x7F), 1, "Win3", {WINDOWS_CHECK}, {MULTIPLEX_RELEASE}},
        DetectCase{"WindowsAl81", Windows(0x81), 1, "Win3", {WINDOWS_CHECK}, {MULTIPLEX_RELEASE}},
        DetectCase{"WindowsAlFE", Windows(0xFE), 1, "Win3", {WINDOWS_CHECK}, {MULTIPLEX_RELEASE}},
        DetectCase{"Al01IsNotWindows", Windows(0x01), 0, "", ALL_TESTS, {}},
        DetectCase{"Al02IsNotWindows", Windows(0x02), 0, "", ALL_TESTS, {}},
        DetectCase{"Al80IsNotWindows", Windows(0x80), 0, "", ALL_TESTS, {}},
        DetectCase{"AlFFIsNotWindows", Windows(0xFF), 0, "", ALL_TESTS, {}},
        DetectCase{
            "WindowsBeforeDesqview", Answers{0x03, 6, 22, 0x00}, 1, "Win3", {WINDOWS_CHECK}, {MULTIPLEX_RELEASE}},
        DetectCase{"Os2Version2000", Dos(20, 0), 2, "OS/2", {WINDOWS_CHECK, DOS_VERSION}, {MULTIPLEX_RELEASE}},
        DetectCase{"Os2Version2009", Dos(20, 9), 2, "OS/2", {WINDOWS_CHECK, DOS_VERSION}, {MULTIPLEX_RELEASE}},
        DetectCase{"Os2Version2010", Dos(20, 10), 3, "OS/2", {WINDOWS_CHECK, DOS_VERSION, DOS_VERSION}, {IdleHalt()}},
        DetectCase{"Os2Version2030", Dos(20, 30), 3, "OS/2", {WINDOWS_CHECK, DOS_VERSION, DOS_VERSION}, {IdleHalt()}},
        DetectCase{"MajorAbove20", Dos(21, 0), 3, "OS/2", {WINDOWS_CHECK, DOS_VERSION, DOS_VERSION}, {IdleHalt()}},
        DetectCase{"Major30Minor99", Dos(30, 99), 3, "OS/2", {WINDOWS_CHECK, DOS_VERSION, DOS_VERSION}, {IdleHalt()}},
        DetectCase{"Os2Version1x", Dos(10, 10), 0, "", ALL_TESTS, {}},
        DetectCase{"Version19Minor99", Dos(19, 99), 0, "", ALL_TESTS, {}},
        DetectCase{"Desqview", Answers{0x00, 6, 22, 0x00}, 4, "DV", ALL_TESTS, DESQVIEW_RELEASE},
        DetectCase{"DesqviewUnderOs2Version1x", Answers{0x00, 10, 0, 0x01}, 4, "DV", ALL_TESTS, DESQVIEW_RELEASE}),
    [](const auto &info) { return info.param.name; });

TEST_F(MultitaskerTest, ReleaseBeforeDetectionDoesNothing) {
  // The release goes by the stored kind alone, so even a machine that would answer every question
  // gets no request.
  machine.answers = Answers{0x03, 20, 10, 0x00}; // everything present, nothing detected yet
  ReleaseTimeSlice();
  ReleaseTimeSlice();
  EXPECT_TRUE(machine.operations.empty());
}

TEST_F(MultitaskerTest, ResetForgetsTheKind) {
  machine.answers = Dos(20, 10);
  EXPECT_STREQ(DetectMultitasker(), "OS/2");
  ResetMultitasker();
  machine.operations.clear();
  // The machine would still answer as OS/2, so the silence here comes from the forgotten kind.
  ReleaseTimeSlice();
  EXPECT_TRUE(machine.operations.empty());
}

TEST_F(MultitaskerTest, PlainDosIsInForceWithoutAnEnvironment) {
  // Returns the environment that was in force until now. The fixture puts back the one from before
  // the test, so null can be left in place here.
  EXPECT_EQ(SetMachineEnvironment(nullptr), &machine.environment);
  EXPECT_STREQ(DetectMultitasker(), "");
  EXPECT_EQ(MultitaskerKind, 0);
  Registers version{};
  version.ax = 0x3000;
  IssueInterrupt(0x21, version);
  // 22 << 8 | 6 is 0x1606, which is version 6.22 with the minor number in the high byte.
  EXPECT_EQ(version.ax, 22 << 8 | 6);
  // The recording machine is no longer in force, so neither the detection nor the direct interrupt
  // may reach it.
  EXPECT_TRUE(machine.operations.empty());
}

} // namespace
