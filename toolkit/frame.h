// The fixed frame of the modules' screens: the boxed title bar, the picker legend and
// help line.
#pragma once

#include <cstdint>

namespace toolkit {

// The notice shown on the right of every title box (24 characters).
inline constexpr char kNoticeText[] = "Zephyr Node Utilities 94";

enum class BoxStart : uint8_t {
  ClearScreen, // MARKLIST: form feed first
  LineFeed     // TAGALONG: draws under what is already on the screen
};

void DrawTitleBox(const char *leftCaption, const char *rightCaption, BoxStart start);

// MARKLIST's number-entry field: at most 7 characters and a terminator.
inline constexpr int kAreaNumFieldSize = 8;
extern char AreaNumField[kAreaNumFieldSize];

// 0: the legend rule, then the help line; anything else: the help line alone.
void DrawLegend(int16_t flag);

} // namespace toolkit
