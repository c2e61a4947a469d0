/*
 * Builds the list of callers now on the board and shows it as a menu action. WhoIsOnline copies
 * the registry's nodes into plain rows, ShowWhoIsOnline lays those rows out in aligned columns,
 * and WhoOnlineAction joins the two and waits for a key. Widths are measured on the escaped text,
 * since that is what reaches the screen.
 */
#include "board/screens/who_online.h"

#include <algorithm>

#include "board/common/visible_text.h"

namespace board {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as one.
size_t Columns(const std::string &text) {
  size_t shown = 0;
  for (unsigned char c : text) shown += (c & 0xC0) != 0x80;
  return shown;
}

// Blanks that fill `text` (as shown, escaped) to `width` columns, a UTF-8 character taking one.
std::string PadTo(const std::string &text, size_t width) {
  const size_t shown = Columns(text);
  // Text that fills or overruns its column still gets one blank, so neighbouring columns never run
  // together.
  return std::string(shown < width ? width - shown : 1, ' ');
}

} // namespace

std::vector<OnlineNode> WhoIsOnline(NodeRegistry &registry) {
  std::vector<OnlineNode> nodes;
  for (RegisteredNode &held : registry.Nodes()) {
    // The machine's name is left empty on an unshared registry, which makes NodeLabel give "3"
    // instead of "alpha/3".
    nodes.push_back({registry.Shared() ? std::move(held.machine) : std::string(), held.number,
                     std::move(held.status.user), std::move(held.activity), held.status.since});
  }
  return nodes;
}

std::string NodeLabel(const std::string &machine, int node) {
  return machine.empty() ? std::to_string(node) : machine + "/" + std::to_string(node);
}

void ShowWhoIsOnline(CallerText &text, const std::vector<OnlineNode> &nodes, const std::string &ownMachine,
                     int ownNode) {
  // The node column as wide as its longest name (a machine's names may be long), two blanks after.
  size_t width = 4;
  // The label "alpha/3" takes 7 columns, so the node column becomes 7 + 2 = 9; with one-digit
  // labels it stays at 4 + 2 = 6.
  for (const OnlineNode &node : nodes) width = std::max(width, Columns(VisibleText(NodeLabel(node.machine, node.node))));
  width += 2;
  text.Say("\n\x01 Who is online\n\n\x02 Node" + std::string(width - 4, ' ') +
           "User                     Doing                           Since\n");
  for (const OnlineNode &node : nodes) {
    const std::string label = NodeLabel(node.machine, node.node);
    text.Say("\x03 ");
    text.SayOutside(label);
    text.Say(PadTo(VisibleText(label), width) + "\x07");
    const std::string user = node.user.empty() ? "(logging in)" : node.user;
    text.SayOutside(user);
    text.Say(PadTo(VisibleText(user), 25));
    const std::string doing = node.doing.empty() ? "-" : node.doing;
    text.SayOutside(doing);
    text.Say(PadTo(VisibleText(doing), 32));
    std::tm local{};
    localtime_r(&node.since, &local);
    char since[8];
    std::strftime(since, sizeof since, "%H:%M", &local);
    // Node numbers can repeat across machines, so the machine must match too.
    const bool own = node.node == ownNode && node.machine == ownMachine;
    text.Say(std::string("\x02") + since + (own ? "  \x03(you)" : "") + "\n");
  }
}

MenuOutcome WhoOnlineAction(MenuCall &call, const MenuChoice &choice) {
  CallerText text(call.Link(), call.Keys(), call.Terminal(choice.user));
  NodeRegistry &registry = call.Registry();
  try {
    // The registry is read while the arguments are evaluated, before a line is shown, so a failed
    // read leaves no half-drawn list above the message.
    ShowWhoIsOnline(text, WhoIsOnline(registry), registry.Shared() ? registry.Machine() : "", call.NodeNumber());
  } catch (const std::exception &error) {
    call.Note(std::string("who is online cannot be read: ") + error.what());
    text.Say("\n\x06 Who is online cannot be read just now.\n");
  }
  text.Say("\n\x02 Press a key for the menu.");
  text.ReadKey();
  text.Flush();
  return {};
}

} // namespace board
