// The menu screen a telnet caller chooses from; the entries come from board.ini's [menu]
// (board_ini.h).
#pragma once

#include <string>
#include <vector>

#include "board/data/board_ini.h"

namespace board {

// What the menu screen shows besides the entries.
struct MenuView {
  std::string boardName;
  int node = 1;
  std::string userName;
  int currentArea = 1;
  std::string currentAreaName; // empty when the board has no such area
  int mailCheckAreas = 0;      // areas of the board in each set
  int combinedAreas = 0;
  std::string notice; // one line above the prompt (the new-mail check's answer), or none
};

// The menu screen as the host's own text (UTF-8, with host colour bytes 1..7): a cleared
// screen, the entries, where the caller stands, and the prompt.
std::string MenuScreen(const std::vector<MenuEntry> &menu, const MenuView &view);

} // namespace board
