/*
 * Finds messages by words and lets the caller read them from a numbered list. The areas to search
 * are settled first from the caller's access and choice, the store does the matching, and the rows
 * it returns stay the list until the caller leaves it. Reading a message comes back to that same
 * list without a new search.
 */
#include "board/screens/search.h"

#include <cstdio>
#include <cstdlib>

#include "board/data/area_access.h"
#include "board/data/area_list.h"
#include "board/data/message_store.h"

namespace board {
namespace {

// Access is checked before the choice of areas, so an area in the caller's offline-mail set, or
// their current one, is left out when they may not enter it. The result may be empty.
std::vector<int> ReadableAreas(MessageRoom &room, bool combined) {
  std::vector<int> areas;
  for (const AreaRow &area : room.board.Data().Areas()) {
    if (!MayAccess(room.user, area.access)) continue;
    if (combined ? InSet(room.user.combined, area.number) : area.number == room.user.currentArea)
      areas.push_back(area.number);
  }
  return areas;
}

void ShowList(CallerText &text, const std::vector<MessageRow> &found) {
  text.Say("\n\x02 Found, newest first:\n");
  for (size_t i = 0; i < found.size(); ++i) {
    char head[48];
    // The literal is split after \x02 because a hex escape takes every hex digit that follows, and
    // the "a" of "area" is one.
    std::snprintf(head, sizeof head, "\x03%3zu \x02" "area %d #%d \x07", i + 1, found[i].area, found[i].number);
    text.Say(head);
    text.SayOutside(found[i].from);
    text.Say("\x02: \x07");
    text.SayOutside(found[i].subject);
    text.Say("\n");
  }
}

} // namespace

void SearchMessages(MessageRoom &room) {
  CallerText &text = room.text;
  text.Say("\n\x02 Search [\x03" "C\x02]urrent area or your [\x03O\x02]ffline-mail areas (Enter: current): \x07");
  std::optional<char> where = text.ReadKey();
  if (!where) return;
  // Every key but O, Enter included, means the current area.
  const bool combined = *where == 'o' || *where == 'O';
  text.Say(combined ? "offline-mail areas\n" : "current area\n");
  text.Say("\x02 Words to find (in from, to, subject or text): \x07");
  std::optional<std::string> words = text.ReadText(kSearchTextLimit);
  // A line of blanks only counts as nothing typed and ends the search.
  if (!words || words->find_first_not_of(' ') == std::string::npos) return;
  const std::vector<MessageRow> found =
      room.board.Data().Messages().Search(ReadableAreas(room, combined), *words, room.user.name, kSearchListed);
  if (found.empty()) {
    text.Say("\n\x06 No message holds that.\n");
    return;
  }
  for (;;) {
    ShowList(text, found);
    text.Say("\n\x07 Read which (1-" + std::to_string(found.size()) + ", Enter for none): ");
    std::optional<std::string> typed = text.ReadText(3);
    if (!typed || typed->empty()) return;
    char *end = nullptr;
    const long pick = std::strtol(typed->c_str(), &end, 10);
    // The whole line must be a number in range: "3x" stops at the x and shows the list again, as
    // do "0" and a number past the end. "3" opens found[2].
    if (*end != '\0' || pick < 1 || pick > static_cast<long>(found.size())) continue;
    ShowFoundMessage(room, found[static_cast<size_t>(pick - 1)]);
    if (text.Link().Closed()) return;
  }
}

// The wait for a key is left to the menu through AfterKey, so nothing here reads one after the
// search.
MenuOutcome SearchAction(MenuCall &call, const MenuChoice &choice) {
  return InMessageRoom(call, choice.user, [](MessageRoom &room) {
    SearchMessages(room);
    return BackToMenu::AfterKey;
  });
}

} // namespace board
