// Posting for a caller: addressee, subject and privacy asked, then the full-screen editor
// (full_screen_editor.h) on a terminal with cursor positioning unless the caller chose the
// line editor, else the line editor: word wrap at the screen width, Backspace across lines
// and the commands /S (save), /A (abort), /L (list), /D (delete lines) and /? (help). A
// reply starts with the original quoted; a reply to private mail is private. The draft is
// stored after every line, so a caller who hangs up is offered it at the next post; a store
// that fails keeps the text in the node.
#pragma once

#include <string>
#include <vector>

#include "board/data/message_store.h"
#include "board/screens/message_room.h"

namespace board {

// A new message in `area` (a reply when `original` is given). Refused with one line when
// the caller may not read the area or lacks its post level.
void PostMessage(MessageRoom &room, int area, const MessageRow *original = nullptr);
// The menu's action: a new message in the caller's current area.
MenuOutcome PostMessageAction(MenuCall &call, const MenuChoice &choice);

// Lines of a body for a screen `width` characters wide: long lines wrapped at a blank
// where there is one.
std::vector<std::string> WrapBody(const std::string &body, size_t width);

// `body` quoted for a reply in lines `width` characters wide: each line after the author's
// initials and "> " ("JD> "), blank lines kept blank.
std::string QuotedBody(std::string_view author, const std::string &body, size_t width);

} // namespace board
