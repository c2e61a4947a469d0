// The interactive picker's state: one struct that the page build, the drawing routines,
// the key handlers and the run share, passed by reference and living in the run's frame.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace marklist {

inline constexpr int kPageCells = 40; // two columns of 20
inline constexpr int kMaxRowsPerPage = kPageCells / 2;
inline constexpr int kAreaNameLength = 30;
inline constexpr int kAreaLimit = AREA_SET_AREAS; // the sets hold areas 1..1000
inline constexpr int kFirstCellRow = 4;           // under the three lines of the title box
inline constexpr int kColumnWidth = 40;           // the right column starts in column 41

inline constexpr uint16_t kKeyEnter = 13;
inline constexpr uint16_t kKeyEscape = 27;

struct AreaEntry {
  int16_t areaNumber;             // 0 = empty cell
  char name[kAreaNameLength + 1]; // cut to 30 characters
  uint8_t selected;               // the area's bit when the page was built, flipped by a toggle
  uint8_t forced;                 // named in the forced list
};

struct PickerState {
  int16_t nextArea = 1;     // next area the page build examines
  int16_t cursor = -1;      // cursor cell, -1 = none; kept across page builds
  uint16_t key = kKeyEnter; // last key code read
  int16_t rowsPerPage = 1;  // 1..20
  int16_t areaCount = 0;    // highest area offered, at most 1000
  int16_t pageFirstArea = 1;
  int16_t lastIndex = -1;   // last filled cell, -1 = none
  uint8_t areaNumFresh = 1; // 1: the next digit starts a new number
  uint8_t bitMask = 0;      // scratch: the bit of the area being handled
  AreaEntry pageEntries[kPageCells] = {};
  host::AreaSet editedSet{nullptr}; // the user record's set this run changes
  const char *forcedList = "";      // "" or "," + value + ","
  host::AreaRecord areaRecord;
};

// rowsPerPage as the page table can hold it: screens shorter than 6 lines get one row,
// longer than 25 lines twenty.
constexpr int16_t ClampRowsPerPage(int rows) {
  return static_cast<int16_t>(rows < 1 ? 1 : rows > kMaxRowsPerPage ? kMaxRowsPerPage : rows);
}

// rowsPerPage for every division and bound, so that no state can divide by zero or reach
// past the table.
constexpr int Rows(const PickerState &state) { return ClampRowsPerPage(state.rowsPerPage); }

// The cells a page can hold: 2 x rowsPerPage.
constexpr int PageCapacity(const PickerState &state) { return 2 * Rows(state); }

} // namespace marklist
