// Multitasker detection and the time-slice release that every idle wait calls.
#pragma once

#include <cstdint>

namespace toolkit {

extern uint8_t MultitaskerKind; // 0 = none found, or detection not run

const char *DetectMultitasker();
void ReleaseTimeSlice();

// Sets MultitaskerKind back to 0; a module calls it at entry.
void ResetMultitasker();

} // namespace toolkit
