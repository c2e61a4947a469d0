// A module that counts its uses in a module-wide variable and says which build it is: a
// host that loads it afresh for every use shows "use 1" each time.
#include <cstdint>

#include "host/binding.h"

#ifndef COUNTING_MODULE_BUILD
#define COUNTING_MODULE_BUILD "first"
#endif

namespace {
int uses = 0;
}

extern "C" {
__attribute__((visibility("default"))) uintptr_t hostVariableBlock[HOST_VARIABLE_CELLS];
__attribute__((visibility("default"))) void *hostServiceSlots[HOST_SERVICE_SLOTS];

__attribute__((visibility("default"))) int ModuleMain(int, char **) {
  ++uses;
  reinterpret_cast<SlotPrint>(hostServiceSlots[SLOT_PRINT])(COUNTING_MODULE_BUILD " build, use %d\n", uses);
  return 0;
}
}
