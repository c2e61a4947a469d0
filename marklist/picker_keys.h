// The caller's work on one picker page: the cursor bar, the number field and the toggle.
#pragma once

#include <cstdint>

#include "marklist/picker_state.h"

namespace marklist {

// The keys a page waits for: digits, blank, backspace, carriage return and escape (any
// extended key comes through as well).
inline constexpr char kPickerKeys[] = "0123456789 \x08\r\x1b";
inline constexpr char kAreaNumPlaceholder[] = "AreaNum";

// Reads keys until Enter or Esc, or until a flip asks for the page to be built again
// (nextArea back at pageFirstArea, key 13). Returns with key 13 or 27.
void PickerKeyLoop(PickerState &state);

// Runs the handler the key table names for state.key (not for Enter and Esc).
void HandlePickerKey(PickerState &state);

void MoveDown(PickerState &state);
void MoveUp(PickerState &state);
void MoveLeft(PickerState &state);
void MoveRight(PickerState &state);
void ToggleArea(PickerState &state);
void EraseDigit(PickerState &state);
void EnterDigit(PickerState &state);

} // namespace marklist
