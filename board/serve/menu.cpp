#include "board/serve/menu.h"

namespace board {

std::string MenuScreen(const std::vector<MenuEntry> &menu, const MenuView &view) {
  std::string text = "\f\x01" + view.boardName + "\x07, node " + std::to_string(view.node) + "\n\n";
  for (const auto &entry : menu) text += std::string("\x03 [") + entry.key + "]\x07 " + entry.label + "\n";
  text += "\n\x02 Current message area: \x03" + std::to_string(view.currentArea);
  if (!view.currentAreaName.empty()) text += " " + view.currentAreaName;
  text += "\n\x02 New mail check: \x03" + std::to_string(view.mailCheckAreas) + "\x02 areas, offline mail: \x03" +
          std::to_string(view.combinedAreas) + "\x02 areas\n";
  text += view.notice.empty() ? "\n" : "\x02 " + view.notice + "\n";
  text += "\x07 " + view.userName + ", your choice: ";
  return text;
}

} // namespace board
