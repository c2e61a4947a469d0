// A reference model of MARKLIST's picker, written from the description of its keys and
// pages apart from the module's code: given the board's areas, the caller's access, the
// forced list and the terminal, it follows the caller's keys and says what the edited
// set must hold afterwards, and how many times the help line is drawn for each key (so
// a caller can wait for the picker to have taken a key before it types the next one).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "host/binding.h"

namespace reliability {

enum class PickerKey { Up, Down, Left, Right, Space, Backspace, Enter, Esc, Home, Delete, Digit };

// The key as a remote terminal sends it; `digit` for PickerKey::Digit.
std::string RemoteBytes(PickerKey key, int digit = 0);

using AreaSetBits = std::array<uint8_t, AREA_SET_SIZE>;
using AccessWords = std::array<uint16_t, 3>;

struct PickerSetup {
  std::map<int, AccessWords> areas; // the board's areas by number
  int level = 0;                    // the caller's security level and access flags
  uint32_t flags = 0;
  std::string forced; // the forced list: "" or "," + the .ini value + ","
  int screenLines = 24;
  bool ansi = true; // the terminal takes cursor positioning: flips are drawn in place
};

class PickerModel {
public:
  // The model changes `edited` (the set the picker edits) as the picker must.
  PickerModel(PickerSetup setup, AreaSetBits &edited);

  // The picker's start: the help lines of its first page (0: no area, it ended at once).
  int Start();
  // One key: the help lines it draws; after Enter past the last page, or Esc, Ended().
  int Press(PickerKey key, int digit = 0);
  bool Ended() const { return ended_; }
  int Flips() const { return flips_; }

  // What the caller's next keys may aim at: the filled cells of the page.
  int LastIndex() const { return lastIndex_; }
  int CellArea(int cell) const { return cells_[static_cast<size_t>(cell)].area; }

private:
  struct Cell {
    int area = 0;
    bool selected = false;
    bool forced = false;
  };

  bool Bit(int area) const;
  void Flip(int area);
  bool MayAccess(const AccessWords &access) const;
  int Page();        // the page build and its drawing; 1 help line
  int NextOrLeave(); // the loop control after Enter (or a rebuild request)
  void Toggle();
  void Digit(char character);

  PickerSetup setup_;
  AreaSetBits &set_;
  int rows_ = 1;
  int areaCount_ = 0;
  int nextArea_ = 1;
  int pageFirst_ = 1;
  int cursor_ = -1;
  int lastIndex_ = -1;
  std::string field_ = "AreaNum";
  bool fresh_ = true;
  bool rebuild_ = false;
  bool ended_ = false;
  int flips_ = 0;
  std::array<Cell, 40> cells_{};
};

} // namespace reliability
