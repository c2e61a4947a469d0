// The menu's area change: the caller types the number of an area they may read, which
// becomes their current area (and may be offered for the mail-check set).
#pragma once

#include "board/screens/menu_call.h"

namespace board {

MenuOutcome ChangeArea(MenuCall &call, const MenuChoice &choice);

} // namespace board
