// Area numbers as the sysop writes them: "1-4,9". Parsed into an area set and back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "board/data/store.h"

namespace board {

// Throws BoardError on anything but numbers 1..1000 and ranges low-high, separated by
// commas. The empty text is the empty set.
AreaSetBytes ParseAreaList(std::string_view text);
std::vector<int> AreasIn(const AreaSetBytes &set);   // ascending
std::string FormatAreaList(const AreaSetBytes &set); // "1-4,9"; "" for the empty set

bool InSet(const AreaSetBytes &set, int area);
void AddToSet(AreaSetBytes &set, int area);

} // namespace board
