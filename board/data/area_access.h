// Who may enter an area, and post there: the caller's level and access flags against the area's three
// access words (a level, then the flags that must all be set, low and high word).
#pragma once

#include <array>
#include <cstdint>

#include "board/data/board_ini.h"
#include "board/data/store.h"

namespace board {

inline bool MayAccess(const UserRow &user, const std::array<uint16_t, 3> &access) {
  uint32_t required = static_cast<uint32_t>(access[1]) | (static_cast<uint32_t>(access[2]) << 16);
  return user.level >= access[0] && (user.accessFlags & required) == required;
}

// Whether `user` may post in `area` (nullptr: the board has none of that number): the
// caller's screens and an uploaded reply answer by this one rule.
enum class PostAnswer { Yes, NoSuchArea, MayNotRead, BelowLevel };
inline PostAnswer MayPost(const UserRow &user, const AreaRow *area, const MessageSettings &settings) {
  if (area == nullptr) return PostAnswer::NoSuchArea;
  if (!MayAccess(user, area->access)) return PostAnswer::MayNotRead;
  return user.level < settings.PostLevel(area->number) ? PostAnswer::BelowLevel : PostAnswer::Yes;
}

} // namespace board
