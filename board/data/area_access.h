// Who may enter an area: the caller's level and access flags against the area's three
// access words (a level, then the flags that must all be set, low and high word).
#pragma once

#include <array>
#include <cstdint>

#include "board/data/store.h"

namespace board {

inline bool MayAccess(const UserRow &user, const std::array<uint16_t, 3> &access) {
  uint32_t required = static_cast<uint32_t>(access[1]) | (static_cast<uint32_t>(access[2]) << 16);
  return user.level >= access[0] && (user.accessFlags & required) == required;
}

} // namespace board
