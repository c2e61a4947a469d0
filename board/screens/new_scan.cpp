/*
 * Counts the new messages of the caller's combined areas and prints the counts as a table. Both
 * the counting and the cell format depend on kNewScanCountLimit.
 */
#include "board/screens/new_scan.h"

#include <strings.h>

#include <cstdio>

#include "board/data/area_access.h"
#include "board/data/area_list.h"
#include "board/data/message_store.h"

namespace board {

std::vector<NewScanCount> NewScanCounts(Board &board, const UserRow &user) {
  MessageStore &messages = board.Data().Messages();
  std::vector<NewScanCount> counts;
  for (const AreaRow &area : board.Data().Areas()) {
    if (!InSet(user.combined, area.number) || !MayAccess(user, area.access)) continue;
    // One row past the limit is fetched, so 10000 rows mean "more than 9999" without reading the
    // whole area. toYou is counted among these rows only.
    const std::vector<MessageRow> fresh = messages.After(area.number, messages.LastRead(user.id, area.number), user.name,
                                                         static_cast<size_t>(kNewScanCountLimit) + 1);
    if (fresh.empty()) continue;
    NewScanCount count{area.number, area.name, static_cast<int>(fresh.size()), 0};
    // The comparison is true or false and adds 1 or 0; case is ignored.
    for (const MessageRow &message : fresh) count.toYou += strcasecmp(message.to.c_str(), user.name.c_str()) == 0;
    counts.push_back(std::move(count));
  }
  return counts;
}

void ShowNewScanList(CallerText &text, const std::vector<NewScanCount> &counts) {
  // Both forms fill six columns, so the table stays aligned: 9999 becomes "  9999" and 10000
  // becomes " 9999+".
  auto number = [](int value) {
    char cell[16];
    if (value > kNewScanCountLimit) {
      std::snprintf(cell, sizeof cell, "%5d+", kNewScanCountLimit);
    } else {
      std::snprintf(cell, sizeof cell, "%6d", value);
    }
    return std::string(cell);
  };
  text.Say("\n\x01 New messages in your offline-mail areas\n\n\x02  Area    New  To you  Name\n");
  for (const NewScanCount &count : counts) {
    char area[16];
    std::snprintf(area, sizeof area, "%6d", count.area);
    text.Say(std::string("\x03") + area + "\x07" + number(count.fresh) + "  " + (count.toYou > 0 ? "\x06" : "\x07") +
             number(count.toYou) + "\x07  ");
    text.SayOutside(count.name);
    text.Say("\n");
  }
}

} // namespace board
