// The machine under DOS: software interrupts and the halt instruction. Module code reaches
// them only through here, and every call goes to the machine environment in force, so a
// test (or another platform) can stand in for DOS, the BIOS and the multitaskers.
#pragma once

#include <cstdint>

#include "host/binding.h"

namespace toolkit {

inline constexpr uint16_t FLAG_INTERRUPTS_ENABLED = 0x0200; // IF of the flags register

struct MachineEnvironment {
  void *context; // handed back to both routines
  // Runs software interrupt `number` with the block's registers and writes the registers
  // that come back into the block.
  void (*interrupt)(void *context, uint8_t number, Registers &registers);
  // Executes HLT with the registers in force; `first` and `second` are the two bytes laid in
  // the code right after it, where execution resumes.
  void (*halt)(void *context, const Registers &registers, uint8_t first, uint8_t second);
};

// Plain DOS on a PC: no Windows, no DESQview, DOS version 6.22.
extern const MachineEnvironment PlainDosMachine;

// Puts `environment` in force (nullptr = plain DOS) and returns the one that was.
const MachineEnvironment *SetMachineEnvironment(const MachineEnvironment *environment);

void IssueInterrupt(uint8_t number, Registers &registers);
void HaltFollowedBy(const Registers &registers, uint8_t first, uint8_t second);

} // namespace toolkit
