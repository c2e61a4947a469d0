#include "board/screens/who_online.h"

#include "board/common/node_file.h"
#include "board/common/node_status.h"
#include "board/common/visible_text.h"
#include "host/binding.h"

namespace board {
namespace {

// Blanks that fill `text` (as shown, escaped) to `width` columns, a UTF-8 character taking one.
std::string PadTo(const std::string &text, size_t width) {
  size_t shown = 0;
  for (unsigned char c : text) shown += (c & 0xC0) != 0x80;
  return std::string(shown < width ? width - shown : 1, ' ');
}

} // namespace

std::vector<OnlineNode> WhoIsOnline(const std::filesystem::path &systemDir, int nodeCount) {
  const std::vector<std::string> texts = ReadNodeActivity(systemDir / NODE_FILE_NAME, nodeCount);
  std::vector<OnlineNode> nodes;
  for (int node = 1; node <= nodeCount; ++node) {
    std::optional<NodeStatus> status = ReadNodeStatus(systemDir, node);
    if (!status) continue;
    nodes.push_back({node, status->user, texts[static_cast<size_t>(node - 1)], status->since});
  }
  return nodes;
}

void ShowWhoIsOnline(CallerText &text, const std::vector<OnlineNode> &nodes, int ownNode) {
  text.Say("\n\x01 Who is online\n\n\x02 Node  User                     Doing                           Since\n");
  for (const OnlineNode &node : nodes) {
    std::string number = std::to_string(node.node);
    text.Say("\x03 " + number + std::string(number.size() < 5 ? 5 - number.size() : 1, ' ') + "\x07");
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
    text.Say(std::string("\x02") + since + (node.node == ownNode ? "  \x03(you)" : "") + "\n");
  }
}

MenuOutcome WhoOnlineAction(MenuCall &call, const MenuChoice &choice) {
  CallerText text(call.Link(), call.Keys(), call.Terminal(choice.user));
  Board &board = call.BoardOf();
  ShowWhoIsOnline(text, WhoIsOnline(board.SystemDirectory(), board.Settings().nodes), call.NodeNumber());
  text.Say("\n\x02 Press a key for the menu.");
  text.ReadKey();
  text.Flush();
  return {};
}

} // namespace board
