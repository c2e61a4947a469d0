// A search of the messages by their text: the current area or the caller's offline-mail
// areas, every word typed found in from, to, subject or body, newest first; read from the
// list. What is typed is only text: no search or SQL syntax of the store's reaches it.
#pragma once

#include "board/screens/menu_call.h"
#include "board/screens/message_reader.h"

namespace board {

inline constexpr size_t kSearchTextLimit = 60;
inline constexpr size_t kSearchListed = 20; // the newest this many found are listed

void SearchMessages(MessageRoom &room);

// The menu's action: the search in a message room, then a key for the menu.
MenuOutcome SearchAction(MenuCall &call, const MenuChoice &choice);

} // namespace board
