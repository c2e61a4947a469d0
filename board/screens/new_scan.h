// The new-scan list: the areas of the caller's combined set they may read that hold
// messages after their lastread pointer, with how many and how many of those are to them,
// shown before the reader goes through them.
#pragma once

#include <string>
#include <vector>

#include "board/data/board_directory.h"
#include "board/screens/caller_text.h"

namespace board {

struct NewScanCount {
  int area = 0;
  std::string name;
  int fresh = 0; // messages after the lastread pointer the caller may read
  int toYou = 0; // of those, to the caller
};

inline constexpr int kNewScanCountLimit = 9999; // shown as "9999+" past it

std::vector<NewScanCount> NewScanCounts(Board &board, const UserRow &user);
void ShowNewScanList(CallerText &text, const std::vector<NewScanCount> &counts);

} // namespace board
