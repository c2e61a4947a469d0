/*
 * Turns the menu entries and the caller's standing into one string of host text, and carries out
 * the menu's own actions. MenuScreen and MenuPages both ask Fit how many columns and pages the
 * terminal takes, so they agree for the same menu and view. The actions reach the node only
 * through MenuCall and answer with a MenuOutcome, whose notice is meant for the next screen.
 * SetChanges puts the difference between two states of a caller's sets into words, which the undo
 * uses for its answer. No state is kept here; the change to undo lives behind
 * MenuCall::LastChange.
 */
#include "board/screens/menu.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <strings.h>

#include "board/data/area_list.h"
#include "board/data/area_access.h"
#include "board/common/visible_text.h"

namespace board {
namespace {

constexpr size_t kListedChanges = 3; // more than this, and the line gives the counts

// The label is cut by bytes to what the frame leaves: width 40 leaves 34. A width of 6 or less
// leaves an empty label instead of wrapping the unsigned subtraction.
std::string Entry(const MenuEntry &entry, size_t width) {
  std::string label = entry.label;
  const size_t room = width > 6 ? width - 6 : 0; // " [K] " and a blank between columns
  if (label.size() > room) label.resize(room);
  return std::string("\x03 [") + entry.key + "]\x07 " + label;
}

const char *Areas(int count) { return count == 1 ? "area" : "areas"; }

// Numbers 3, 5 and 9 give "areas 3, 5 and 9"; a single 7 gives "area 7".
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
  // Only areas in the board's table are compared, so a set bit for an area that is not there never
  // shows up as a change.
  std::vector<int> added, removed;
  for (const AreaRow &area : areas) {
    if (InSet(after, area.number) && !InSet(before, area.number)) added.push_back(area.number);
    if (InSet(before, area.number) && !InSet(after, area.number)) removed.push_back(area.number);
  }
  if (added.empty() && removed.empty()) return {};
  std::string text = std::string(label) + ": ";
  // Additions and removals count together: two added and two removed make four, so the line gives
  // totals. The totals cover only areas the user may read, while the lists above take in every
  // area of the table.
  if (added.size() + removed.size() > kListedChanges) {
    const int from = CountReadable(before, areas, user), to = CountReadable(after, areas, user);
    return text + std::to_string(from) + " " + Areas(from) + " -> " + std::to_string(to);
  }
  if (!added.empty()) text += AreaWords(added) + " added";
  if (!removed.empty()) text += (added.empty() ? "" : ", ") + AreaWords(removed) + " removed";
  return text;
}

} // namespace

int CountReadable(const AreaSetBytes &set, const std::vector<AreaRow> &areas, const UserRow &user) {
  int count = 0;
  for (const AreaRow &area : areas) count += InSet(set, area.number) && MayAccess(user, area.access) ? 1 : 0;
  return count;
}

// Access is judged by `after` for both states, so a count moves only because the set did.
std::string SetChanges(const UserRow &before, const UserRow &after, const std::vector<AreaRow> &areas) {
  std::string mailCheck = OneSetChange("New mail check", before.mailCheck, after.mailCheck, areas, after);
  std::string combined = OneSetChange("Offline mail", before.combined, after.combined, areas, after);
  if (!mailCheck.empty() && !combined.empty()) return mailCheck + "; " + combined;
  // At most one of the two has text here, so joining them needs no separator.
  return mailCheck + combined;
}

// Directory, extension and case do not matter: an entry for MARKLIST.EXE matches the stem
// "marklist".
bool RunsModule(const MenuEntry &entry, const char *stem) {
  return entry.action == MenuEntry::Action::Module &&
         strcasecmp(std::filesystem::path(entry.module).stem().c_str(), stem) == 0;
}

// The first argument is the mode and the second, "/m", picks the mail-check set; otherwise the
// texts speak of offline mail. Any other mode gives nullopt, and RunModuleEntry then runs the
// module without asking.
std::optional<BulkCommand> FindBulkCommand(const MenuEntry &entry) {
  if (!RunsModule(entry, "marklist") || entry.arguments.empty()) return std::nullopt;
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
  return std::nullopt;
}

bool RunsTagalong(const MenuEntry &entry) { return RunsModule(entry, "tagalong"); }

namespace {

// Title, entries, where the caller stands (2 lines), the notice or a blank, the prompt;
// and three blank lines between them when there is room.
constexpr int kFixed = 1 + 2 + 1 + 1;
constexpr int kBlanks = 3;
constexpr int kMostColumns = 3;
constexpr size_t kEntryFrame = 6; // " [K] " and a blank between columns

struct Layout {
  int columns = 1;
  int perPage = 0; // entries on a page
  int pages = 1;   // more than one: a line that says how to turn them
  bool blanks = true;
  size_t columnWidth = 0;
};

// The entries take as many columns (up to three) as the screen's height asks for, while
// every label fits its column whole; else one column that pages.
Layout Fit(const std::vector<MenuEntry> &menu, const MenuView &view) {
  Layout layout;
  const int entries = static_cast<int>(menu.size());
  layout.perPage = entries;
  if (view.rows <= 0) return layout;
  // Reads layout.columns afresh at each call, so the loop below sees the row count shrink. With 24
  // rows and 20 entries, 5 + 20 is too tall, and two columns of 10 fit.
  auto entryRows = [&] { return (entries + layout.columns - 1) / layout.columns; };
  while (layout.columns < kMostColumns && kFixed + entryRows() > view.rows) ++layout.columns;
  // A column is at least 20 wide even on a narrower terminal, which keeps the later subtraction of
  // kEntryFrame above zero.
  layout.columnWidth = static_cast<size_t>(std::max(view.columns, 20 * layout.columns)) / static_cast<size_t>(layout.columns);
  const bool fits = std::all_of(menu.begin(), menu.end(), [&](const MenuEntry &entry) {
    return layout.columns == 1 || entry.label.size() + kEntryFrame <= layout.columnWidth;
  });
  if (!fits || kFixed + entryRows() > view.rows) {
    layout.columns = 1;
    // One more row goes to the line about Space: 24 rows leave 18 entries, so 40 entries make 3
    // pages. The floor of 1 keeps the division below valid on a tiny screen.
    layout.perPage = std::max(1, view.rows - kFixed - 1);
    if (layout.perPage < entries) layout.pages = (entries + layout.perPage - 1) / layout.perPage;
    else layout.perPage = entries;
  }
  const int shownRows = layout.pages > 1 ? layout.perPage + 1 : (entries + layout.columns - 1) / layout.columns;
  layout.blanks = kFixed + kBlanks + shownRows <= view.rows;
  return layout;
}

} // namespace

int MenuPages(const std::vector<MenuEntry> &menu, const MenuView &view) { return Fit(menu, view).pages; }

std::string MenuHelp() {
  return "\f\x01 Help\n\n"
         "\x03 At the menu\n"
         "\x07 The key in brackets chooses an entry. Space shows the next page of a menu too\n"
         "\x07 long for your screen. An entry that changes a whole set asks first; Z undoes\n"
         "\x07 your last change to your sets (both, as before that program or command).\n\n"
         "\x03 In the area pickers\n"
         "\x07 Up and Down move the cursor bar, Enter shows the next page, Esc leaves.\n"
         "\x07 Space flips the area under the cursor bar once you have moved the bar; while\n"
         "\x07 no bar is shown, type an area's number and Space flips that area.\n\n"
         "\x02 Press a key.";
}

std::string MenuScreen(const std::vector<MenuEntry> &menu, const MenuView &view) {
  const Layout layout = Fit(menu, view);
  const std::string blank = layout.blanks ? "\n" : "";
  const size_t columnWidth = layout.columnWidth;
  const int columns = layout.columns;
  // The page counts from 0; one past the end, as after the screen grew, shows the last page.
  const int page = std::clamp(view.page, 0, layout.pages - 1);
  const size_t first = static_cast<size_t>(page * layout.perPage);
  // Both ends stop at the menu's size because the last page may be short: 40 entries at 18 a page
  // leave 36 to 39 for page 2.
  const std::vector<MenuEntry> shown(menu.begin() + static_cast<std::ptrdiff_t>(std::min(first, menu.size())),
                                     menu.begin() + static_cast<std::ptrdiff_t>(std::min(first + static_cast<size_t>(layout.perPage), menu.size())));
  const int rows = (static_cast<int>(shown.size()) + columns - 1) / columns;

  std::string text = "\f\x01" + view.boardName + "\x07, node " + std::to_string(view.node) + "  (? for help)\n" + blank;
  if (columns == 1) {
    for (const auto &entry : shown) text += Entry(entry, kMenuLabelLimit + kEntryFrame) + "\n";
  }
  for (int row = 0; columns > 1 && row < rows; ++row) {
    std::string line;
    size_t width = 0;
    for (int column = 0; column < columns; ++column) {
      // Entries run down each column first: with 10 rows, row 0 holds entries 0 and 10.
      const size_t at = static_cast<size_t>(row + column * rows);
      if (at >= shown.size()) break;
      // Pads to where the column starts; the min keeps the unsigned difference from wrapping.
      if (column > 0) line += std::string(static_cast<size_t>(column) * columnWidth - std::min(width, static_cast<size_t>(column) * columnWidth), ' ');
      line += Entry(shown[at], columnWidth);
      // Width is reckoned apart from line.size(), since colour bytes take no place on the screen.
      // A 9-byte label in the first column ends at 14, so a second column at 40 needs 26 blanks.
      width = static_cast<size_t>(column) * columnWidth + 5 + std::min(shown[at].label.size(), columnWidth - kEntryFrame);
    }
    text += line + "\n";
  }
  if (layout.pages > 1) {
    text += "\x03 [Space]\x07 More choices (page " + std::to_string(page + 1) + " of " + std::to_string(layout.pages) + ")\n";
  }
  // The blank after \x02 also ends the escape: C is a hex digit and would be read into it.
  text += blank + "\x02 Current message area: \x03" +
          (view.currentAreaName.empty() ? std::string("none") : std::to_string(view.currentArea) + " " + view.currentAreaName);
  text += "\n\x02 New mail check: \x03" + std::to_string(view.mailCheckAreas) + "\x02 " + Areas(view.mailCheckAreas) +
          ", offline mail: \x03" + std::to_string(view.combinedAreas) + "\x02 " + Areas(view.combinedAreas) + "\n";
  // Without a notice this line stays blank, or goes entirely when the screen is short.
  text += view.notice.empty() ? blank : "\x02 " + view.notice + "\n";
  text += "\x07 " + view.userName + ", your choice: ";
  return text;
}

MenuOutcome RunModuleEntry(MenuCall &call, const MenuChoice &choice) {
  const MenuEntry &entry = choice.entry;
  const UserRow &user = choice.user;
  // The module is not started for an area already in the set, so the echo it would have carried is
  // written here.
  if (RunsTagalong(entry) && InSet(user.mailCheck, user.currentArea)) {
    call.Link().Write(choice.echo);
    return {"Area " + std::to_string(user.currentArea) + " is in your new mail check already."};
  }
  const std::optional<BulkCommand> bulk = FindBulkCommand(entry);
  if (!bulk) return {call.RunModule(entry, user, choice.echo)};
  call.Link().Write(choice.echo);
  // Enter means no, since the command changes a whole set.
  const std::optional<bool> go = call.AskYesNo(bulk->question, false, user);
  if (!go || !*go) return {};
  // The echo went out before the question, so the module gets an empty one.
  const std::string changed = call.RunModule(entry, user, {});
  // An empty answer means "nothing changed" only while the link is open; after a hang-up it stays
  // empty.
  return {changed.empty() && !call.Link().Closed() ? bulk->unchanged : changed};
}

// Enter leaves. A call that ended during the question is reported as CallGone, apart from a chosen
// log-off.
MenuOutcome LogOff(MenuCall &call, const MenuChoice &choice) {
  const std::optional<bool> leave = call.AskYesNo("Log off?", true, choice.user);
  if (!leave) return {{}, MenuOutcome::End::CallGone};
  return {{}, *leave ? MenuOutcome::End::LogOff : MenuOutcome::End::No};
}

MenuOutcome UndoLastChange(MenuCall &call, const MenuChoice &choice) {
  const UserRow &user = choice.user;
  std::optional<RunChanges> &last = call.LastChange();
  if (!last) return {"There is no change of yours to undo."};
  // The last change turned round: what it left becomes `before`, and what it found becomes
  // `after`.
  const RunChanges back{{last->mailCheck.after, last->mailCheck.before}, {last->combined.after, last->combined.before}};
  try {
    // On false the outcome has no notice and the change stays available to undo.
    if (!call.BoardOf().Data().StoreChangedSets(user.id, back.mailCheck, back.combined)) return {};
  } catch (const std::exception &error) {
    // Kept for another try: nothing was undone.
    call.Note(std::string("undo not stored: ") + error.what());
    return {"Your sets cannot be changed just now; nothing was undone."};
  }
  // Cleared only once the store has taken the undo, so a second undo finds nothing.
  last.reset();
  call.Note("undo of the last change to the sets of " + QuotedText(user.name));
  // SetChanges compares whole user rows, so two copies differ only in their sets. Undoing an added
  // area 7 reads "Undone: New mail check: area 7 removed".
  UserRow before = user, after = user;
  before.mailCheck = back.mailCheck.before;
  before.combined = back.combined.before;
  after.mailCheck = back.mailCheck.after;
  after.combined = back.combined.after;
  return {"Undone: " + SetChanges(before, after, call.Areas()->rows)};
}

} // namespace board
