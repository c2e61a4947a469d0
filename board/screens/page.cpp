#include "board/screens/page.h"

#include <strings.h>

#include <cstdlib>
#include <optional>

#include "board/common/visible_text.h"
#include "board/screens/who_online.h"

namespace board {
namespace {

bool SameName(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The held node `who` names: its number, or the node of the user of that name.
std::optional<OnlineNode> FindReceiver(const std::vector<OnlineNode> &online, const std::string &who, bool &byNumber) {
  char *end = nullptr;
  const long number = std::strtol(who.c_str(), &end, 10);
  byNumber = end != who.c_str() && *end == '\0';
  for (const OnlineNode &node : online) {
    if (byNumber ? node.node == number : (!node.user.empty() && SameName(node.user, who))) return node;
  }
  return std::nullopt;
}

} // namespace

void SendPage(PageCall &call) {
  CallerText &text = call.text;
  text.Say("\n\x02 Page which node (or a user's name): \x07");
  std::optional<std::string> who = text.ReadText(kPageWhoLimit);
  if (!who || who->empty()) return;
  bool byNumber = false;
  const std::optional<OnlineNode> receiver = FindReceiver(WhoIsOnline(call.systemDir, call.nodeCount), *who, byNumber);
  if (!receiver || receiver->user.empty()) {
    if (byNumber) {
      text.Say("\n\x06 Node " + *who + " has no caller.\n");
    } else {
      text.Say("\n\x06 ");
      text.SayOutside(*who);
      text.Say(" is not on the board just now.\n");
    }
    return;
  }
  if (receiver->node == call.node) {
    text.Say("\n\x06 That is your own node.\n");
    return;
  }
  if (call.takesPages && !call.takesPages(receiver->user)) {
    text.Say("\n\x06 ");
    text.SayOutside(receiver->user);
    text.Say(" does not take pages.\n");
    return;
  }
  text.Say("\n\x02 Page for ");
  text.SayOutside(receiver->user);
  text.Say(" on node " + std::to_string(receiver->node) + ": \x07");
  std::optional<std::string> message = text.ReadText(kPageTextLimit);
  if (!message || message->empty()) return;
  if (!TakePageTurn(call.systemDir, call.userId, call.now())) {
    text.Say("\n\x06 One page per " + std::to_string(kPageInterval) + " seconds: try again in a moment.\n");
    return;
  }
  if (!call.carrier.Deliver(receiver->node, {call.node, call.userName, receiver->user, *message})) {
    text.Say("\n\x06 The page could not be sent just now.\n");
    if (call.log) call.log("page from " + QuotedText(call.userName) + " to node " + std::to_string(receiver->node) + " not delivered");
    return;
  }
  text.Say("\n\x02 Page sent to ");
  text.SayOutside(receiver->user);
  text.Say(" on node " + std::to_string(receiver->node) + ".\n");
  // Who paged whom, never what they wrote.
  if (call.log) call.log("page from " + QuotedText(call.userName) + " to node " + std::to_string(receiver->node));
}

bool ShowPages(CallerText &text, PageCarrier &carrier, int node, const std::string &userName) {
  bool shown = false;
  for (const Page &page : carrier.Collect(node)) {
    if (!SameName(page.toUser, userName)) continue;
    text.Say(std::string(shown ? "" : "\n") + "\x03 Page from ");
    text.SayOutside(page.fromUser);
    text.Say(" on node " + std::to_string(page.fromNode) + ": \x07");
    text.SayOutside(page.text);
    text.Say("\n");
    shown = true;
  }
  if (shown) text.Flush();
  return shown;
}

MenuOutcome SendPageAction(MenuCall &call, const MenuChoice &choice) {
  const UserRow &user = choice.user;
  CallerText text(call.Link(), call.Keys(), call.Terminal(user));
  Board &board = call.BoardOf();
  PageCall page{text,
                call.Pages(),
                board.SystemDirectory(),
                board.Settings().nodes,
                call.NodeNumber(),
                user.id,
                user.name,
                [&board](const std::string &receiver) {
                  const std::optional<UserRow> row = board.Data().FindUser(receiver);
                  return row && row->pagesOn;
                },
                [&call](const std::string &line) { call.Note(line); }};
  SendPage(page);
  if (call.Link().Closed()) return {};
  text.Say("\x02 Press a key for the menu.");
  text.ReadKey();
  text.Flush();
  return {};
}

} // namespace board
