// The menu's offline-mail entries for a caller on a node: the QWK packet of new messages
// sent with ZMODEM (the pointers moved only once the caller's side has it whole), and a
// REP packet of replies received with ZMODEM and posted.
#pragma once

#include <functional>
#include <string>

#include "board/data/board_directory.h"
#include "board/screens/menu_call.h"
#include "board/terminal/caller_link.h"

namespace board {

struct OfflineCall {
  Board &board;
  CallerLink &link;
  std::function<void(const std::string &)> show; // text for the caller (UTF-8, host colours)
  std::function<void(const std::string &)> note; // a line for the board's log
};

void SendOfflineMail(OfflineCall &call, const UserRow &user);
void ReceiveReplies(OfflineCall &call, const UserRow &user);

// The menu's actions: either transfer, its outcome left on the screen until a key.
MenuOutcome QwkDownload(MenuCall &call, const MenuChoice &choice);
MenuOutcome RepUpload(MenuCall &call, const MenuChoice &choice);

} // namespace board
