// What each kind of menu entry does (board.ini's [menu] names the kind, menu.h draws the
// entries): one row per kind, its action written beside its screen in board/screens/.
#pragma once

#include "board/data/board_ini.h"
#include "board/screens/menu_call.h"

namespace board {

struct MenuAction {
  MenuEntry::Action kind;
  MenuActionRun run;
  bool writesEcho = false; // the action writes the key's echo itself (a module's first screen carries it)
};

// The row of `kind`; nullptr for a kind no row has yet.
const MenuAction *FindMenuAction(MenuEntry::Action kind);

} // namespace board
