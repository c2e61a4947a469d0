// What the caller sees of a picker page: the page in two columns under the title box, the
// legend and help line, and the single-cell rewrites the key handlers use.
#pragma once

#include "marklist/picker_state.h"

namespace marklist {

// Every filled cell, then the legend rule and the help line; no bar. A cursor past the
// page's last cell is dropped.
void DrawPage(PickerState &state);

// Cell k in its plain form, in place.
void DrawCell(const PickerState &state, int k);

// Cell k as the cursor bar, in place.
void DrawCursorBar(const PickerState &state, int k);

// The mark column of cell k, from the edited set: the check mark or a blank.
void DrawCellMark(const PickerState &state, int k);

// Screen position of cell k (column, row from 1).
int CellColumn(const PickerState &state, int k);
int CellRow(const PickerState &state, int k);

} // namespace marklist
