// The service slot table: one C function per slot of the binding, each a few lines over
// the running Session.
#pragma once

namespace board {

// Writes every slot of the table: the binding's services, null everywhere else.
void FillServiceSlots(void **slots);

} // namespace board
