/*
 * Sets up the shared room for one message screen, runs the screen and turns its answer into the
 * menu's outcome.
 */
#include "board/screens/message_room.h"

#include "board/screens/page.h"

namespace board {

MenuOutcome InMessageRoom(MenuCall &call, const UserRow &user, const std::function<BackToMenu(MessageRoom &)> &screen,
                          const char *activity) {
  CallerText text(call.Link(), call.Keys(), call.Terminal(user));
  // A link that does not know its width gives 80 columns.
  const int columns = call.Link().WindowColumns() > 0 ? call.Link().WindowColumns() : 80;
  // The room and its hooks refer to `text` and `call`, so a screen must not keep them after it
  // returns.
  MessageRoom room{call.BoardOf(), text,   user, user.screenLines, columns, call.NodeNumber(),
                   [&call](const std::string &line) { call.Note(line); }, call.AreaCacheOf(), call.Messages()};
  room.betweenMessages = [&] { ShowPages(text, call.Pages(), call.NodeNumber(), user.name); };
  room.writing = [&call](bool writing) { call.Activity(writing ? kWritingMessage : kReadingMessages); };
  call.Activity(activity);
  call.Doing("the messages");
  const BackToMenu back = screen(room);
  // After a hang-up nobody can answer the key prompt below.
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
