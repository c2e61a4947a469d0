#include "board/screens/message_room.h"

namespace board {

MenuOutcome InMessageRoom(MenuCall &call, const UserRow &user, const std::function<BackToMenu(MessageRoom &)> &screen) {
  CallerText text(call.Link(), call.Keys(), call.Terminal(user));
  const int columns = call.Link().WindowColumns() > 0 ? call.Link().WindowColumns() : 80;
  MessageRoom room{call.BoardOf(), text,   user, user.screenLines, columns, call.NodeNumber(),
                   [&call](const std::string &line) { call.Note(line); }, call.AreaCacheOf(), call.Messages()};
  call.Doing("the messages");
  const BackToMenu back = screen(room);
  if (call.Link().Closed()) return {};
  call.Doing("the menu");
  if (back == BackToMenu::NoMail) return {kNoNewMail};
  if (back == BackToMenu::AfterKey) {
    text.Say("\x07 Press a key for the menu.");
    text.ReadKey();
  }
  text.Flush();
  return {};
}

} // namespace board
