/*
 * Waits grow by doubling from a starting value, and each loop stops at its ceiling, so a huge
 * count cannot overflow.
 */
#include "board/data/login_records.h"

#include <algorithm>

namespace board {

std::chrono::seconds BanLength(int strikes) {
  std::chrono::seconds length = kFirstBan;
  for (int i = 1; i < strikes && length < kLongestBan; ++i) length *= 2;
  return std::min(length, kLongestBan);
}

std::chrono::milliseconds AccountDelay(int failures) {
  if (failures <= 0) return std::chrono::milliseconds(0);
  // 250, 500, 1000 ms and on; an eighth failure's 32000 becomes 30000.
  std::chrono::milliseconds delay(250);
  for (int i = 1; i < failures && delay < kLongestAccountDelay; ++i) delay *= 2;
  return std::min(delay, kLongestAccountDelay);
}

} // namespace board
