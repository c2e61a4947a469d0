// Who is online: one line per held node of every machine in the node registry, with its
// caller, what they are doing (the activity text of the node's ZEPHYR.ON record, the
// modules' or the board's own) and since when.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "board/data/node_registry.h"
#include "board/screens/caller_text.h"
#include "board/screens/menu_call.h"

namespace board {

struct OnlineNode {
  std::string machine; // "" on a board served by one machine
  int node = 0;
  std::string user;  // empty while the caller logs in
  std::string doing; // the activity text, UTF-8; empty when the node wrote none
  std::time_t since = 0; // when the caller connected
};

// The held nodes of every machine, by machine and number. Throws when the registry cannot
// be read.
std::vector<OnlineNode> WhoIsOnline(NodeRegistry &registry);

// A node as callers name it: "3" on one machine, "alpha/3" across machines.
std::string NodeLabel(const std::string &machine, int node);

// The list as the caller sees it, their own node (`ownMachine` "" on one machine) marked;
// names and texts from outside shown escaped.
void ShowWhoIsOnline(CallerText &text, const std::vector<OnlineNode> &nodes, const std::string &ownMachine,
                     int ownNode);

// The menu's action: the list, then a key for the menu.
MenuOutcome WhoOnlineAction(MenuCall &call, const MenuChoice &choice);

} // namespace board
