// Multitasker detection and the time-slice release that every idle wait calls.
#pragma once

#include <cstdint>

namespace toolkit {

// The environments, by the number that MultitaskerKind holds.
inline constexpr uint8_t MULTITASKER_NONE = 0;
inline constexpr uint8_t MULTITASKER_WINDOWS = 1; // Windows in enhanced mode, 3.0 or later
inline constexpr uint8_t MULTITASKER_OS2_20 = 2;  // OS/2 2.0: DOS version 20.00 to 20.09
inline constexpr uint8_t MULTITASKER_OS2_21 = 3;  // OS/2 2.1 or later: DOS version 20.10 and above
inline constexpr uint8_t MULTITASKER_DESQVIEW = 4;

extern uint8_t MultitaskerKind; // 0 = none found, or detection not run

// The name of the environment found ("" when none); a constant text.
const char *DetectMultitasker();
// Gives the rest of the time slice back in the way of the environment found; nothing for 0.
void ReleaseTimeSlice();

// Sets MultitaskerKind back to 0; a module calls it at entry.
void ResetMultitasker();

} // namespace toolkit
