// Who is online: one line per held node with its caller, what they are doing (the
// activity text of ZEPHYR.ON, the modules' or the board's own) and since when.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "board/screens/caller_text.h"
#include "board/screens/menu_call.h"

namespace board {

struct OnlineNode {
  int node = 0;
  std::string user;  // empty while the caller logs in
  std::string doing; // the activity text, UTF-8; empty when the node wrote none
  std::time_t since = 0; // when the caller connected
};

// The held nodes from 1 to `nodeCount`, by number.
std::vector<OnlineNode> WhoIsOnline(const std::filesystem::path &systemDir, int nodeCount);

// The list as the caller sees it, their own node marked; names and texts from outside
// shown escaped.
void ShowWhoIsOnline(CallerText &text, const std::vector<OnlineNode> &nodes, int ownNode);

// The menu's action: the list, then a key for the menu.
MenuOutcome WhoOnlineAction(MenuCall &call, const MenuChoice &choice);

} // namespace board
