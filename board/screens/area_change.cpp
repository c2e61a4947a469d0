#include "board/screens/area_change.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "board/screens/login.h"

namespace board {

namespace {

constexpr size_t kAreaNumberLimit = 4;

// True when the area changed.
bool AskForArea(MenuCall &call, const UserRow &user) {
  const std::shared_ptr<const AreaTable> areas = call.Areas();
  // What the menu's "Current message area" line says: an area that is gone is "none".
  const bool there = areas->Find(user.currentArea) != nullptr;
  call.Show("\n\x02 Message area number (Enter keeps " +
                (there ? std::to_string(user.currentArea) : std::string("none")) + "): \x07",
            user);
  std::optional<std::string> typed = ReadLine(call.Link(), call.Keys(), kAreaNumberLimit, true, true);
  if (!typed || typed->empty()) return false;
  char *end = nullptr;
  const long number = std::strtol(typed->c_str(), &end, 10);
  bool allowed = false;
  if (*end == '\0') {
    allowed = areas->Readable(static_cast<int>(std::clamp(number, 0L, long{AREA_SET_AREAS})), user) != nullptr;
  }
  if (!allowed) {
    // The same answer for an area that is not there and one the caller may not enter.
    call.Show("\x06 There is no message area " + *typed + " for you. Press a key.", user);
    call.Keys().Read(std::chrono::milliseconds(-1));
    return false;
  }
  call.BoardOf().Data().SetCurrentArea(user.id, static_cast<int>(number));
  return number != user.currentArea;
}

} // namespace

MenuOutcome ChangeArea(MenuCall &call, const MenuChoice &choice) {
  if (AskForArea(call, choice.user) && call.Messages() != nullptr && call.Messages()->offerOnAreaChange) return {call.Offer(choice.user.name)};
  return {};
}

} // namespace board
