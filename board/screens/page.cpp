/*
 * Carries a one-line page from one caller to another: the sender names a node or a user, the name
 * is looked up among the nodes online, and the text goes to the receiver's node through the
 * PageCarrier. ShowPages is the other end, collecting what waits for a node and showing what was
 * meant for the caller now on it. The two ends meet in the Page, which holds the receiver's user
 * name beside the text, so a page for a caller who has left is not shown to the next one.
 */
#include "board/screens/page.h"

#include <strings.h>

#include <optional>

#include "board/common/visible_text.h"

namespace board {
namespace {

// Letter case does not count, so "SYSOP" finds the user "Sysop".
bool SameName(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

struct NodeAsked {
  std::string machine; // "" for the sender's own
  int number = 0;
};

// "N" or "MACHINE/N": digits only, so a name with a digit in it stays a name.
std::optional<NodeAsked> NodeNamed(const std::string &who) {
  // The last slash splits, so "A/B/3" is node 3 on machine "A/B", while "A/" leaves no digits and
  // is looked up as a user's name.
  const size_t slash = who.rfind('/');
  const std::string digits = slash == std::string::npos ? who : who.substr(slash + 1);
  // At most four digits keep std::stoi well inside an int, so it cannot throw below; "12345" is
  // treated as a name.
  if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // "/3" has no machine before the slash, so it is not taken for node 3 of the sender's own
  // machine.
  if (slash == 0) return std::nullopt;
  return NodeAsked{slash == std::string::npos ? "" : who.substr(0, slash), std::stoi(digits)};
}

// The held node `who` names: its number (on the sender's machine unless named), or the
// node of the user of that name on any machine.
std::optional<OnlineNode> FindReceiver(const std::vector<OnlineNode> &online, const std::string &who,
                                       const std::string &ownMachine, bool &byNumber) {
  const std::optional<NodeAsked> asked = NodeNamed(who);
  // Set whether or not a node is found, because SendPage words its refusal by it. Digits win over
  // names: "42" asks for node 42 even if a user has that name.
  byNumber = asked.has_value();
  for (const OnlineNode &node : online) {
    if (asked) {
      // Machine names must match exactly, unlike user names, where case is ignored.
      const std::string &machine = asked->machine.empty() ? ownMachine : asked->machine;
      if (node.node == asked->number && node.machine == machine) return node;
    } else if (!node.user.empty() && SameName(node.user, who)) {
      return node;
    }
  }
  return std::nullopt;
}

// The node as the sender names it: its number on their own machine, MACHINE/N on another.
std::string NodeSaid(const std::string &machine, int node, const std::string &ownMachine) {
  return NodeLabel(machine == ownMachine ? "" : machine, node);
}

} // namespace

void SendPage(PageCall &call) {
  CallerText &text = call.text;
  text.Say("\n\x02 Page which node (or a user's name): \x07");
  std::optional<std::string> who = text.ReadText(kPageWhoLimit);
  if (!who || who->empty()) return;
  bool byNumber = false;
  std::vector<OnlineNode> online;
  try {
    // Looked up after the name is typed, so the wait at the prompt does not make the list older.
    // When it throws, the caller gets a plain line and the cause goes to the log.
    online = call.online();
  } catch (const std::exception &error) {
    text.Say("\n\x06 The page could not be sent just now.\n");
    if (call.log) call.log(std::string("page from ") + QuotedText(call.userName) + " not sent: " + error.what());
    return;
  }
  const std::optional<OnlineNode> receiver = FindReceiver(online, *who, call.machine, byNumber);
  // A node found by number may be held with no user on it; a search by name skips such nodes.
  if (!receiver || receiver->user.empty()) {
    text.Say(byNumber ? "\n\x06 Node " : "\n\x06 ");
    text.SayOutside(*who);
    text.Say(byNumber ? " has no caller.\n" : " is not on the board just now.\n");
    return;
  }
  if (receiver->node == call.node && receiver->machine == call.machine) {
    text.Say("\n\x06 That is your own node.\n");
    return;
  }
  if (call.takesPages && !call.takesPages(receiver->user)) {
    text.Say("\n\x06 ");
    text.SayOutside(receiver->user);
    text.Say(" does not take pages.\n");
    return;
  }
  const std::string node = NodeSaid(receiver->machine, receiver->node, call.machine);
  text.Say("\n\x02 Page for ");
  text.SayOutside(receiver->user);
  text.Say(" on node ");
  text.SayOutside(node);
  text.Say(": \x07");
  std::optional<std::string> message = text.ReadText(kPageTextLimit);
  if (!message || message->empty()) return;
  // The turn is taken only when there is text to send, so a refused receiver or an empty line does
  // not use up the sender's interval.
  if (!call.carrier.TakeTurn(call.userId, call.now())) {
    text.Say("\n\x06 One page per " + std::to_string(kPageInterval) + " seconds: try again in a moment.\n");
    return;
  }
  // The receiver's name is kept from the lookup, since someone else may be on that node by the
  // time the page is shown.
  Page page{call.node, call.machine, call.userName, receiver->user, *message};
  const std::string logged = "page from " + QuotedText(call.userName) + " to node " + VisibleText(node);
  if (!call.carrier.Deliver(receiver->machine, receiver->node, page)) {
    text.Say("\n\x06 The page could not be sent just now.\n");
    if (call.log) call.log(logged + " not delivered");
    return;
  }
  text.Say("\n\x02 Page sent to ");
  text.SayOutside(receiver->user);
  text.Say(" on node ");
  text.SayOutside(node);
  text.Say(".\n");
  // Who paged whom, never what they wrote.
  if (call.log) call.log(logged);
}

bool ShowPages(CallerText &text, PageCarrier &carrier, int node, const std::string &userName) {
  bool shown = false;
  for (const Page &page : carrier.Collect(node)) {
    if (!SameName(page.toUser, userName)) continue;
    // Only the first page shown starts with an empty line; the rest follow directly under it.
    text.Say(std::string(shown ? "" : "\n") + "\x03 Page from ");
    text.SayOutside(page.fromUser);
    text.Say(" on node ");
    text.SayOutside(NodeLabel(page.fromMachine, page.fromNode));
    text.Say(": \x07");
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
  NodeRegistry &registry = call.Registry();
  // The lambdas hold references to this call, its board and its registry, which is fine because
  // the PageCall does not outlive this function.
  PageCall page{text,
                call.Pages(),
                [&registry] { return WhoIsOnline(registry); },
                registry.Shared() ? registry.Machine() : "",
                call.NodeNumber(),
                user.id,
                user.name,
                [&board](const std::string &receiver) {
                  // Read from the store for each page, so a change of the setting counts at once;
                  // a receiver without a row counts as not taking pages.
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
