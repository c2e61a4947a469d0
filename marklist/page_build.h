// One picker page: the readable, accessible areas from the scan position on, with their
// selected and forced flags; forced areas are switched on as their page is built.
#pragma once

#include "marklist/picker_state.h"

namespace marklist {

// The start of a page: a fresh number field and the page's first area.
void StartPageBuild(PickerState &state);

// The scan: fills pageEntries from nextArea on, sets lastIndex, advances nextArea and sets
// the bits of forced areas in the edited set.
void ScanPage(PickerState &state);

// Both, for a page with nothing drawn in between.
void BuildPage(PickerState &state);

// Whether the area's number stands between two commas in the forced list.
bool IsForced(const char *forcedList, int area);

} // namespace marklist
