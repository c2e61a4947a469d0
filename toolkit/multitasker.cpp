#include "toolkit/multitasker.h"

namespace toolkit {

uint8_t MultitaskerKind;

void ResetMultitasker() { MultitaskerKind = 0; }

} // namespace toolkit
