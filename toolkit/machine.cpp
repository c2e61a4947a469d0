#include "toolkit/machine.h"

namespace toolkit {
namespace {

constexpr uint8_t DOS_MAJOR_VERSION = 6;
constexpr uint8_t DOS_MINOR_VERSION = 22;

uint8_t High(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t Low(uint16_t value) { return static_cast<uint8_t>(value); }
void SetAl(Registers &registers, uint8_t al) { registers.ax = static_cast<uint16_t>((registers.ax & 0xFF00) | al); }

// DOS set date: CX = year, DH = month, DL = day; AL = 00h when taken, FFh when not valid.
void SetDate(Registers &registers) {
  uint8_t month = High(registers.dx);
  uint8_t day = Low(registers.dx);
  bool valid = registers.cx >= 1980 && registers.cx <= 2099 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
  SetAl(registers, valid ? 0x00 : 0xFF);
}

// Interrupts with no handler (Windows and DESQview absent, no BIOS multitasking services)
// come back with the registers unchanged, so INT 2Fh AX = 1600h keeps AL = 00h.
void PlainDosInterrupt(void *, uint8_t number, Registers &registers) {
  if (number != 0x21) return;
  switch (High(registers.ax)) {
  case 0x30:
    registers.ax = static_cast<uint16_t>(DOS_MINOR_VERSION << 8 | DOS_MAJOR_VERSION);
    registers.bx = 0;
    registers.cx = 0;
    break;
  case 0x2B:
    SetDate(registers);
    break;
  default:
    break;
  }
}

// HLT resumes with the next hardware interrupt; nothing traps it.
void PlainDosHalt(void *, const Registers &, uint8_t, uint8_t) {}

const MachineEnvironment *machineEnvironment = nullptr; // nullptr = plain DOS

const MachineEnvironment &Machine() { return machineEnvironment != nullptr ? *machineEnvironment : PlainDosMachine; }

} // namespace

const MachineEnvironment PlainDosMachine = {nullptr, PlainDosInterrupt, PlainDosHalt};

const MachineEnvironment *SetMachineEnvironment(const MachineEnvironment *environment) {
  const MachineEnvironment *previous = machineEnvironment;
  machineEnvironment = environment;
  return previous;
}

void IssueInterrupt(uint8_t number, Registers &registers) {
  const MachineEnvironment &machine = Machine();
  if (machine.interrupt != nullptr) machine.interrupt(machine.context, number, registers);
}

void HaltFollowedBy(const Registers &registers, uint8_t first, uint8_t second) {
  const MachineEnvironment &machine = Machine();
  if (machine.halt != nullptr) machine.halt(machine.context, registers, first, second);
}

} // namespace toolkit
