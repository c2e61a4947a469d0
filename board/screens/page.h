// A page: a one-line message from a caller to another node (N, or MACHINE/N on another
// machine) or to a user by name on any machine, shown on the receiver's screen at the board's own stops (the menu, between messages), never
// inside a module's screen or the editor, where it waits.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "board/common/page_box.h"
#include "board/screens/caller_text.h"
#include "board/screens/menu_call.h"
#include "board/screens/who_online.h"

namespace board {

inline constexpr size_t kPageTextLimit = 70; // characters: one line with its header on 80 columns
inline constexpr size_t kPageWhoLimit = 30;  // a node number or a user's name

struct PageCall {
  CallerText &text;
  PageCarrier &carrier;
  std::function<std::vector<OnlineNode>()> online; // who is on which node now
  std::string machine; // the sender's, "" on a board served by one machine
  int node = 0;        // the sender's
  int64_t userId = 0;
  std::string userName;
  std::function<bool(const std::string &name)> takesPages; // the receiver's setting
  std::function<void(const std::string &)> log;             // a line for the board's log
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

// Asks for the receiver and the text and sends the page, or says in a line why not.
void SendPage(PageCall &call);

// Shows the pages waiting for `node` that were meant for `userName`; the others (meant
// for an earlier caller of the node) are dropped. True when one was shown. A page from
// another machine names the sender's node MACHINE/N.
bool ShowPages(CallerText &text, PageCarrier &carrier, int node, const std::string &userName);

// The menu's action: a page asked for and sent (or refused), then a key for the menu.
MenuOutcome SendPageAction(MenuCall &call, const MenuChoice &choice);

} // namespace board
