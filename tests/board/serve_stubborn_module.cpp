// A module that will not let its caller go: it checks area 7 for new mail, says so, and
// then polls for keys for ever, whatever it is given (Esc included). The server's test of
// a module that does not return after a hang-up runs it.
#include <cstdint>

#include "host/binding.h"

extern "C" {
__attribute__((visibility("default"))) uintptr_t hostVariableBlock[HOST_VARIABLE_CELLS];
__attribute__((visibility("default"))) void *hostServiceSlots[HOST_SERVICE_SLOTS];

__attribute__((visibility("default"))) int ModuleMain(int, char **) {
  auto *user = reinterpret_cast<uint8_t *>(hostVariableBlock[CELL_USER_RECORD]);
  user[USER_MAIL_CHECK_SET] |= 1u << 6; // area 7
  reinterpret_cast<SlotPrint>(hostServiceSlots[SLOT_PRINT])("Holding on to you.\n");
  auto poll = reinterpret_cast<SlotPollCharacter>(hostServiceSlots[SLOT_POLL_CHARACTER]);
  for (;;) poll();
}
}
