/*
 * Fills a picker page by walking area numbers upward from nextArea and keeping those whose record
 * reads and whose access words the host accepts. Skipped areas advance nextArea too, so the next
 * scan carries on behind them.
 */
#include "marklist/page_build.h"

namespace marklist {
namespace {

constexpr int kSearchSize = 12; // "," + any 16-bit number + "," and the terminator

} // namespace

// The commas on both sides keep area 12 from matching inside ",112,".
bool IsForced(const char *forcedList, int area) {
  if (forcedList == nullptr || forcedList[0] == '\0') return false;
  char search[kSearchSize];
  host::Format(search, sizeof search, ",%d,", area);
  return host::FindText(forcedList, search) != nullptr;
}

void StartPageBuild(PickerState &state) {
  state.areaNumFresh = 1;
  state.pageFirstArea = state.nextArea;
}

void ScanPage(PickerState &state) {
  const int capacity = PageCapacity(state);
  int filled = 0;
  while (filled < capacity && state.nextArea <= state.areaCount) {
    const int area = state.nextArea;
    host::AreaRecord &record = state.areaRecord;
    if (record.Read(area) && host::AccessAllowed(record.AccessFirst(), record.AccessSecond(), record.AccessThird())) {
      AreaEntry &entry = state.pageEntries[filled];
      entry.areaNumber = static_cast<int16_t>(area);
      host::CopyAtMost(entry.name, record.Name(), kAreaNameLength);
      entry.name[kAreaNameLength] = '\0';
      state.bitMask = host::AreaSet::BitMask(area);
      entry.selected = state.editedSet.Has(area) ? 1 : 0;
      entry.forced = IsForced(state.forcedList, area) ? 1 : 0;
      // selected was read before this, so a forced area can show selected 0 although its bit is
      // now set; forced must be tested first.
      if (entry.forced != 0) state.editedSet.Set(area);
      ++filled;
    }
    ++state.nextArea;
  }
  state.lastIndex = static_cast<int16_t>(filled - 1);
  if (state.nextArea > state.areaCount) {
    // Blanks the cells an earlier page may have filled; DrawPage stops at area number 0.
    for (int k = filled; k < capacity; ++k) {
      AreaEntry &entry = state.pageEntries[k];
      entry.areaNumber = 0;
      entry.name[0] = '\0';
      entry.selected = 0;
    }
  }
}

void BuildPage(PickerState &state) {
  StartPageBuild(state);
  ScanPage(state);
}

} // namespace marklist
