// What the message screens share: the board, the caller's text and the user as they
// entered, and the caller's screen size.
#pragma once

#include "board/data/board_directory.h"
#include "board/screens/caller_text.h"

namespace board {

struct MessageRoom {
  Board &board;
  CallerText &text;
  UserRow user;     // as stored when the room was entered
  int lines = 24;   // the caller's screen lines
  int columns = 80; // and columns
};

} // namespace board
