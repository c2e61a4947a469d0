/*
 * Draws the picker's cells, either as a whole page printed line by line or one at a time at a
 * computed screen position. The single-cell routines save the cursor, move, print and restore it,
 * so output continues where it was. They ignore a cell index outside the page, and they rely on
 * the page having been printed from kFirstCellRow down.
 */
#include "marklist/picker_screen.h"

#include "toolkit/frame.h"

namespace marklist {
namespace {

constexpr char kOneCellLine[] = "\x03%4d %s \x06%-30.30s\n";
// Names are padded and cut to 30 characters, so the second column lines up and a redrawn cell
// fully covers its old text.
constexpr char kTwoCellLine[] = "\x03%4d %s \x06%-30.30s   \x03%4d %s \x06%-30.30s\n";
constexpr char kBarNumber[] = "%4d ";
constexpr char kBarName[] = " %-30.30s\n";
constexpr char kSaveCursor[] = "\x1b[s";
constexpr char kRestoreCursor[] = "\x1b[u";
constexpr char kMarkStart[] = "\x1b[s\x02";
constexpr char kMarkEnd[] = "\x07\x1b[u";

constexpr char kMarkForced[] = "\x01!";
constexpr char kMarkSelected[] = "\x02\xfb";
constexpr char kMarkNone[] = " ";

constexpr int kCheckMark = 0xFB;
// The number's four digits and one blank come before it.
constexpr int kMarkOffset = 5; // the mark's column inside a cell

constexpr int kBarNumberAttribute = 0x1E;
constexpr int kBarForcedAttribute = 0x1C;
constexpr int kBarMarkAttribute = 0x1A;
constexpr int kBarNameAttribute = 0x1B;
constexpr int kAfterBarAttribute = 0x0F;

// Forced is tested first because ScanPage can leave selected at 0 for a forced area.
const char *CellMark(const AreaEntry &entry) {
  if (entry.forced != 0) return kMarkForced;
  if (entry.selected != 0) return kMarkSelected;
  return kMarkNone;
}

// Tests against the page's capacity, not lastIndex, so a blanked cell passes; cursor value -1 does
// not.
bool OnPage(const PickerState &state, int k) { return k >= 0 && k < PageCapacity(state); }

} // namespace

// Cells are numbered down each column: with 19 rows, cell 20 has 20 / 19 = 1 and 20 % 19 = 1, the
// second column's second row.
int CellColumn(const PickerState &state, int k) { return 1 + kColumnWidth * (k / Rows(state)); }
int CellRow(const PickerState &state, int k) { return k % Rows(state) + kFirstCellRow; }

void DrawPage(PickerState &state) {
  const int rows = Rows(state);
  // Cells are filled in order without gaps, so the first empty left cell ends the page.
  for (int r = 0; r < rows && state.pageEntries[r].areaNumber > 0; ++r) {
    const AreaEntry &left = state.pageEntries[r];
    const AreaEntry &right = state.pageEntries[r + rows];
    if (right.areaNumber > 0) {
      host::Print(kTwoCellLine, static_cast<int>(left.areaNumber), CellMark(left), left.name,
                  static_cast<int>(right.areaNumber), CellMark(right), right.name);
    } else {
      host::Print(kOneCellLine, static_cast<int>(left.areaNumber), CellMark(left), left.name);
    }
  }
  toolkit::DrawLegend(0);
  // The bar's index survives from the page before; a shorter page may no longer have that cell.
  if (state.cursor > state.lastIndex) state.cursor = -1;
}

void DrawCell(const PickerState &state, int k) {
  if (!OnPage(state, k)) return;
  const AreaEntry &entry = state.pageEntries[k];
  host::Print(kSaveCursor);
  host::MoveCursor(CellColumn(state, k), CellRow(state, k));
  host::Print(kOneCellLine, static_cast<int>(entry.areaNumber), CellMark(entry), entry.name);
  host::Print(kRestoreCursor);
}

// Prints the same layout as a plain cell, but in three pieces because number, mark and name each
// need their own colour. DrawCell later puts the plain look back.
void DrawCursorBar(const PickerState &state, int k) {
  if (!OnPage(state, k)) return;
  const AreaEntry &entry = state.pageEntries[k];
  host::Print(kSaveCursor);
  host::SetColour(kBarNumberAttribute);
  host::MoveCursor(CellColumn(state, k), CellRow(state, k));
  host::Print(kBarNumber, static_cast<int>(entry.areaNumber));
  host::SetColour(entry.forced != 0 ? kBarForcedAttribute : kBarMarkAttribute);
  host::PutCharacter(entry.forced != 0 ? '!' : entry.selected != 0 ? kCheckMark : ' ');
  host::SetColour(kBarNameAttribute);
  host::Print(kBarName, entry.name);
  // The restore sequence is sent after this, so text that follows doesn't continue in the bar's
  // colour.
  host::SetColour(kAfterBarAttribute);
  host::Print(kRestoreCursor);
}

// Repaints one character and takes it from editedSet, so the flip must be done before the call. It
// knows no forced mark; ToggleArea returns early for forced areas and never gets here with one.
void DrawCellMark(const PickerState &state, int k) {
  if (!OnPage(state, k)) return;
  const AreaEntry &entry = state.pageEntries[k];
  host::Print(kMarkStart);
  host::MoveCursor(CellColumn(state, k) + kMarkOffset, CellRow(state, k));
  host::Print(state.editedSet.Has(entry.areaNumber) ? "\xfb" : " ");
  host::Print(kMarkEnd);
}

} // namespace marklist
