/*
 * Builds the main menu's screen as host text and the wording that goes with it: what changed in a
 * caller's area sets, and the questions asked before a bulk change. MenuScreen works from the
 * entries and a MenuView alone, so the caller of it supplies the counts and the notice. RunsModule
 * is the one place that matches an entry to a module, and both FindBulkCommand and RunsTagalong
 * rest on it. These functions return text or answers and send nothing themselves.
 */
#include "board/serve/menu.h"

#include <algorithm>
#include <filesystem>
#include <strings.h>

#include "board/data/area_list.h"
#include "board/plugin/session.h"

namespace board {
namespace {

constexpr size_t kListedChanges = 3; // more than this, and the line gives the counts

std::string Entry(const MenuEntry &entry, size_t width) {
  std::string label = entry.label;
  const size_t room = width > 6 ? width - 6 : 0; // " [K] " and a blank between columns
  // Cut to fit, so that a long label cannot push the next column out of line.
  if (label.size() > room) label.resize(room);
  return std::string("\x03 [") + entry.key + "]\x07 " + label;
}

// Gives "area 3", "areas 3 and 5" or "areas 1, 2 and 3". The list must not be empty.
std::string AreaWords(const std::vector<int> &areas) {
  std::string text = areas.size() == 1 ? "area " : "areas ";
  for (size_t i = 0; i < areas.size(); ++i) {
    if (i > 0) text += i + 1 == areas.size() ? " and " : ", ";
    text += std::to_string(areas[i]);
  }
  return text;
}

std::string OneSetChange(const char *label, const AreaSetBytes &before, const AreaSetBytes &after,
                      const std::vector<AreaRow> &areas, const UserRow &user) {
  std::vector<int> added, removed;
  // Just the areas in the list are compared; a bit set for a number without an area is not
  // reported.
  for (const AreaRow &area : areas) {
    if (InSet(after, area.number) && !InSet(before, area.number)) added.push_back(area.number);
    if (InSet(before, area.number) && !InSet(after, area.number)) removed.push_back(area.number);
  }
  if (added.empty() && removed.empty()) return {};
  std::string text = std::string(label) + ": ";
  // Two added and two removed make 4, over the limit of 3, so the text becomes, say, "Offline
  // mail: 12 areas -> 12". The counts cover areas the user may read, so they can be equal although
  // the sets differ.
  if (added.size() + removed.size() > kListedChanges) {
    return text + std::to_string(CountReadable(before, areas, user)) + " areas -> " +
           std::to_string(CountReadable(after, areas, user));
  }
  if (!added.empty()) text += AreaWords(added) + " added";
  // The comma is needed just after an added part: "New mail check: area 3 added, areas 5 and 7
  // removed".
  if (!removed.empty()) text += (added.empty() ? "" : ", ") + AreaWords(removed) + " removed";
  return text;
}

} // namespace

// An area counts when it is in the set and the user may access it, so the number can be lower than
// the number of bits set.
int CountReadable(const AreaSetBytes &set, const std::vector<AreaRow> &areas, const UserRow &user) {
  int count = 0;
  for (const AreaRow &area : areas) count += InSet(set, area.number) && MayAccess(user, area.access) ? 1 : 0;
  return count;
}

std::string SetChanges(const UserRow &before, const UserRow &after, const std::vector<AreaRow> &areas) {
  // Access is judged by the user as they are after the change, for the old count as well as the
  // new one.
  std::string mailCheck = OneSetChange("New mail check", before.mailCheck, after.mailCheck, areas, after);
  std::string combined = OneSetChange("Offline mail", before.combined, after.combined, areas, after);
  if (!mailCheck.empty() && !combined.empty()) return mailCheck + "; " + combined;
  // At most one of the two is non-empty here, so joining them gives that one, or an empty string
  // when nothing changed.
  return mailCheck + combined;
}

// Compares the file name without its directory and extension, ignoring case: "mods/MARKLIST.EXE"
// runs "marklist".
bool RunsModule(const MenuEntry &entry, const char *stem) {
  return entry.action == MenuEntry::Action::Module &&
         strcasecmp(std::filesystem::path(entry.module).stem().c_str(), stem) == 0;
}

std::optional<BulkCommand> FindBulkCommand(const MenuEntry &entry) {
  if (!RunsModule(entry, "marklist") || entry.arguments.empty()) return std::nullopt;
  // The first argument is the mode and "/m" as the second picks the new-mail check; anything else
  // there means offline mail.
  const bool mailCheck = entry.arguments.size() >= 2 && strcasecmp(entry.arguments[1].c_str(), "/m") == 0;
  const std::string set = mailCheck ? "the new-mail check" : "offline mail";
  const std::string named = mailCheck ? "your new mail check" : "your offline mail";
  const char *mode = entry.arguments.front().c_str();
  if (strcasecmp(mode, "on") == 0) return BulkCommand{"Turn every area on for " + set + "?", "Every area is in " + named + " already."};
  if (strcasecmp(mode, "off") == 0)
    return BulkCommand{"Turn every area off for " + set + " but the forced ones?",
                       "Only the forced areas are in " + named + " already."};
  if (strcasecmp(mode, "force") == 0)
    return BulkCommand{"Add the forced areas to " + set + "?", "The forced areas are in " + named + " already; nothing to add."};
  // An unknown mode is no bulk command, so no question is offered for it.
  return std::nullopt;
}

bool RunsTagalong(const MenuEntry &entry) { return RunsModule(entry, "tagalong"); }

std::string MenuScreen(const std::vector<MenuEntry> &menu, const MenuView &view) {
  // Title, entries, where the caller stands (2 lines), the notice or a blank, the prompt;
  // and three blank lines between them when there is room. The entries take as many
  // columns (up to three) as the screen's height asks for.
  constexpr int kFixed = 1 + 2 + 1 + 1;
  constexpr int kBlanks = 3;
  constexpr int kMostColumns = 3;
  const int entries = static_cast<int>(menu.size());
  int columns = 1;
  // Rounds up, and reads columns by reference, so the result shrinks as columns grows: 20 entries
  // take 20, 10 or 7 rows.
  auto entryRows = [&] { return (entries + columns - 1) / columns; };
  // With 24 rows and 20 entries, 5 + 20 = 25 is too many for one column, while two columns need 5
  // + 10 = 15. A height of 0 or less counts as unknown and keeps one column.
  if (view.rows > 0) {
    while (columns < kMostColumns && kFixed + entryRows() > view.rows) ++columns;
  }
  // In that example 5 + 3 + 10 = 18 fits, so the blank lines stay; 17 entries in one column need
  // 25 with them and go without.
  const bool blanks = view.rows <= 0 || kFixed + kBlanks + entryRows() <= view.rows;
  const std::string blank = blanks ? "\n" : "";
  // A column is at least 20 wide even on a narrower terminal, which also keeps the columnWidth - 6
  // below from wrapping round.
  const size_t columnWidth = static_cast<size_t>(std::max(view.columns, 20 * columns)) / static_cast<size_t>(columns);

  std::string text = "\f\x01" + view.boardName + "\x07, node " + std::to_string(view.node) + "\n" + blank;
  if (columns == 1) {
    for (const auto &entry : menu) text += Entry(entry, kMenuLabelLimit + 6) + "\n";
  }
  for (int row = 0; columns > 1 && row < entryRows(); ++row) {
    std::string line;
    size_t shown = 0;
    for (int column = 0; column < columns; ++column) {
      // Entries run down the columns: with 20 entries in two columns, the first row shows entries
      // 0 and 10.
      const size_t at = static_cast<size_t>(row + column * entryRows());
      // The last column may be shorter than the others.
      if (at >= menu.size()) break;
      // Pads up to the column's start. The min keeps the unsigned subtraction from going below
      // zero.
      if (column > 0) line += std::string(static_cast<size_t>(column) * columnWidth - std::min(shown, static_cast<size_t>(column) * columnWidth), ' ');
      line += Entry(menu[at], columnWidth);
      // Counts screen positions rather than line.size(), which includes the colour bytes. At width
      // 40, a 10-character label ends at 5 + 10 = 15, so 25 blanks follow.
      shown = static_cast<size_t>(column) * columnWidth + 5 + std::min(menu[at].label.size(), columnWidth - 6);
    }
    text += line + "\n";
  }
  text += blank + "\x02 Current message area: \x03" +
          (view.currentAreaName.empty() ? std::string("none") : std::to_string(view.currentArea) + " " + view.currentAreaName);
  text += "\n\x02 New mail check: \x03" + std::to_string(view.mailCheckAreas) + "\x02 areas, offline mail: \x03" +
          std::to_string(view.combinedAreas) + "\x02 areas\n";
  // A notice takes the place of the last blank line, and is shown even when there is no room for
  // blanks.
  text += view.notice.empty() ? blank : "\x02 " + view.notice + "\n";
  text += "\x07 " + view.userName + ", your choice: ";
  return text;
}

} // namespace board
