/*
 * Merges one run's changes of an area set into the stored set, byte by byte.
 */
#include "board/data/store.h"

namespace board {

AreaSetBytes MergeChangedBits(const AreaSetBytes &stored, const SetChange &change) {
  AreaSetBytes merged;
  for (size_t i = 0; i < merged.size(); ++i) {
    // XOR marks the touched bits: before 0011, after 0101 gives 0110; stored 1010 becomes 1100.
    const uint8_t changed = change.before[i] ^ change.after[i];
    merged[i] = static_cast<uint8_t>((stored[i] & ~changed) | (change.after[i] & changed));
  }
  return merged;
}

} // namespace board
