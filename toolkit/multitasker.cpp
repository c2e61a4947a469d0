#include "toolkit/multitasker.h"

#include "toolkit/machine.h"

namespace toolkit {

uint8_t MultitaskerKind;

namespace {

constexpr uint8_t INT_DOS = 0x21;
constexpr uint8_t INT_MULTIPLEX = 0x2F;
constexpr uint8_t INT_SYSTEM_SERVICES = 0x15;

constexpr uint16_t WINDOWS_INSTALLATION_CHECK = 0x1600;
constexpr uint16_t RELEASE_TIME_SLICE = 0x1680;
constexpr uint16_t GET_DOS_VERSION = 0x3000;
constexpr uint16_t DESQVIEW_SET_DATE = 0x2B01;
constexpr uint16_t DESQVIEW_DATE_CX = 0x4445;        // "DE"
constexpr uint16_t DESQVIEW_DATE_DX = 0x5351;        // "SQ"
constexpr uint16_t DESQVIEW_BEGIN_CRITICAL = 0x101A; // onto DESQview's stack
constexpr uint16_t DESQVIEW_PAUSE = 0x1000;
constexpr uint16_t DESQVIEW_END_CRITICAL = 0x1025; // back onto the caller's stack

constexpr uint8_t OS2_DOS_MAJOR = 20;
constexpr uint8_t OS2_21_DOS_MINOR = 10;
// What OS/2's DOS sessions recognise after a HLT as "give the time slice away".
constexpr uint8_t OS2_IDLE_SIGNATURE[2] = {0x35, 0xCA};

uint8_t Al(const Registers &registers) { return static_cast<uint8_t>(registers.ax); }
uint8_t Ah(const Registers &registers) { return static_cast<uint8_t>(registers.ax >> 8); }

Registers Ask(uint8_t number, uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
  Registers registers{};
  registers.ax = ax;
  registers.cx = cx;
  registers.dx = dx;
  IssueInterrupt(number, registers);
  return registers;
}

bool WindowsPresent() {
  uint8_t al = Al(Ask(INT_MULTIPLEX, WINDOWS_INSTALLATION_CHECK));
  // 00h and 80h: no enhanced mode; 01h, FFh: Windows/386 2.x; 02h: not a valid answer.
  return al >= 0x03 && al != 0x80 && al != 0xFF;
}

bool Os2Version20Present() {
  Registers version = Ask(INT_DOS, GET_DOS_VERSION);
  return Al(version) == OS2_DOS_MAJOR && Ah(version) < OS2_21_DOS_MINOR;
}

bool Os2Version21Present() {
  Registers version = Ask(INT_DOS, GET_DOS_VERSION);
  return Al(version) > OS2_DOS_MAJOR || (Al(version) == OS2_DOS_MAJOR && Ah(version) >= OS2_21_DOS_MINOR);
}

// Plain DOS refuses the impossible date with AL = FFh; DESQview answers anything else.
bool DesqviewPresent() { return Al(Ask(INT_DOS, DESQVIEW_SET_DATE, DESQVIEW_DATE_CX, DESQVIEW_DATE_DX)) != 0xFF; }

void ReleaseNothing() {}

void ReleaseThroughMultiplex() { Ask(INT_MULTIPLEX, RELEASE_TIME_SLICE); }

void ReleaseThroughIdleHalt() {
  Registers registers{};
  registers.ax = 0;
  registers.dx = 0;
  registers.flags = FLAG_INTERRUPTS_ENABLED;
  HaltFollowedBy(registers, OS2_IDLE_SIGNATURE[0], OS2_IDLE_SIGNATURE[1]);
}

void ReleaseThroughDesqviewPause() {
  Ask(INT_SYSTEM_SERVICES, DESQVIEW_BEGIN_CRITICAL);
  Ask(INT_SYSTEM_SERVICES, DESQVIEW_PAUSE);
  Ask(INT_SYSTEM_SERVICES, DESQVIEW_END_CRITICAL);
}

struct Environment {
  const char *name;
  bool (*present)();
  void (*release)();
};

// Indexed by MultitaskerKind; detection tries rows 1 to 4 in this order.
constexpr Environment ENVIRONMENTS[] = {
    {"", nullptr, ReleaseNothing},
    {"Win3", WindowsPresent, ReleaseThroughMultiplex},
    {"OS/2", Os2Version20Present, ReleaseThroughMultiplex},
    {"OS/2", Os2Version21Present, ReleaseThroughIdleHalt},
    {"DV", DesqviewPresent, ReleaseThroughDesqviewPause},
};
constexpr uint8_t ENVIRONMENT_COUNT = sizeof ENVIRONMENTS / sizeof ENVIRONMENTS[0];

// A kind outside the table (set from outside) counts as none.
const Environment &Selected() {
  return ENVIRONMENTS[MultitaskerKind < ENVIRONMENT_COUNT ? MultitaskerKind : MULTITASKER_NONE];
}

} // namespace

const char *DetectMultitasker() {
  for (uint8_t kind = 1; MultitaskerKind == MULTITASKER_NONE && kind < ENVIRONMENT_COUNT; ++kind) {
    if (ENVIRONMENTS[kind].present()) MultitaskerKind = kind;
  }
  return Selected().name;
}

void ReleaseTimeSlice() { Selected().release(); }

void ResetMultitasker() { MultitaskerKind = MULTITASKER_NONE; }

} // namespace toolkit
