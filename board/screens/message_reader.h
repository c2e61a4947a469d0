// The caller's messages: the new-mail check after login, the reader of an area (from the
// lastread pointer; next, previous, again, by number, reply, stop), and the new messages of
// the combined (offline-mail) areas one area after the other.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board/data/board_directory.h"
#include "board/data/message_store.h"
#include "board/screens/message_room.h"

namespace board {

// The areas of the mail-check set the caller may read, with messages to them not yet
// received; how many in which area.
std::vector<AreaMailCount> NewMailFor(Board &board, const AreaTable &areas, const UserRow &user);

enum class NewMail { None, NotRead, Read };

// Tells the caller of their new mail and offers to read it; reading marks each message
// received. Shows nothing when there is none (the caller's menu says so in one line).
NewMail CheckNewMail(MessageRoom &room);
// One message found elsewhere (a search), shown as the reader shows it; nothing when its
// area is not one the caller may read.
void ShowFoundMessage(MessageRoom &room, const MessageRow &message);
// The reader on one area, from the caller's lastread pointer.
void ReadArea(MessageRoom &room, int area);
// Each area of the combined set the caller may read, from its lastread pointer.
void ReadCombinedNew(MessageRoom &room);

// The menu's actions on them: the new-mail check, the reader of the current area (leaving
// an area outside the mail check, the caller is offered it), the combined set's new messages.
MenuOutcome CheckNewMailAction(MenuCall &call, const MenuChoice &choice);
MenuOutcome ReadCurrentArea(MenuCall &call, const MenuChoice &choice);
MenuOutcome ReadCombinedAction(MenuCall &call, const MenuChoice &choice);

} // namespace board
