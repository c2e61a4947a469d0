// What the message screens share: the board, the caller's text and the user as they
// entered, and the caller's screen size.
#pragma once

#include <functional>
#include <string>

#include "board/common/node_file.h"
#include "board/data/board_directory.h"
#include "board/screens/caller_text.h"
#include "board/screens/menu_call.h"

namespace board {

struct MessageRoom {
  Board &board;
  CallerText &text;
  UserRow user;     // as stored when the room was entered
  int lines = 24;   // the caller's screen lines when the link does not tell
  int columns = 80; // and columns
  int node = 0;     // the caller's node, whose drafts it writes
  std::function<void(const std::string &)> log; // a line for the board's log (a store that failed)
  AreaCache &areas;                              // the node's
  const MessageSettings *settings = nullptr;     // read once by the node; nullptr when board.ini's cannot be
  std::function<void()> betweenMessages = nullptr; // at each prompt between messages (pages are shown there)
  std::function<void(bool)> writing = nullptr;      // a reply from the reader begins (true) and ends (false)

  // The screen's lines now: a resize counts from the next page on.
  int Lines() const {
    UserRow shown = user;
    shown.screenLines = lines;
    return ScreenRows(shown, text.Link().WindowRows());
  }
};

// How a message screen goes back to the menu: after "Press a key", at once, or with the
// menu's line that there is no new mail.
enum class BackToMenu { AfterKey, AtOnce, NoMail };
inline constexpr char kNoNewMail[] = "No new mail for you.";

// A menu action's message screen: `screen` run in a room for the caller, then back to the menu.
// `activity` is the node's record meanwhile (a post: "Writing a message").
MenuOutcome InMessageRoom(MenuCall &call, const UserRow &user, const std::function<BackToMenu(MessageRoom &)> &screen,
                          const char *activity = kReadingMessages);

} // namespace board
