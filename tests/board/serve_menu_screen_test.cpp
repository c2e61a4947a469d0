// The menu screen on its own: what it says about the sets after a module, and how it fits
// the caller's screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "board/data/area_list.h"
#include "board/screens/menu.h"

namespace {

namespace fs = std::filesystem;

// Builds areas numbered from 1 to `count`. Those from `firstLocked` on get 100 as the first of
// their three levels, the rest 0. Areas(60, 51) with a user of level 20 thus gives 50 readable
// areas and 10 locked ones.
std::vector<board::AreaRow> Areas(int count, int firstLocked) {
  std::vector<board::AreaRow> areas;
  for (int n = 1; n <= count; ++n) {
    areas.push_back({n, "Area " + std::to_string(n), {static_cast<uint16_t>(n >= firstLocked ? 100 : 0), 0, 0}});
  }
  return areas;
}

// Runs SetChanges on two copies of one user that differ only in their area lists. Three changed
// areas are still named one by one (7 and 9 added, 2 removed), while four, as in "1-5" to "1",
// give the counts before and after instead.
TEST(MenuChangeLine, NamesAFewChangedAreasOrGivesTheCountsOfReadableAreas) {
  struct Case {
    const char *mailBefore, *mailAfter, *combinedBefore, *combinedAfter;
    const char *line;
  };
  // Each row gives the lists in area-list notation, then the whole line expected. "1-3" to "1-60"
  // must say 50 and not 60, since only readable areas count.
  const Case cases[] = {
      {"2-3", "2-3", "1-12", "1-12", ""},
      {"2-3", "2-3,7", "", "", "New mail check: area 7 added"},
      {"2-3", "3,7,9", "", "", "New mail check: areas 7 and 9 added, area 2 removed"},
      {"", "", "1-20", "1,5,36", "Offline mail: 20 areas -> 3"},
      {"", "", "1-5", "1", "Offline mail: 5 areas -> 1"},
      {"", "", "1", "1-5", "Offline mail: 1 area -> 5"},
      {"", "", "1-3", "1-60", "Offline mail: 3 areas -> 50"}, // 51 on are above the user's level
      {"1", "", "", "4", "New mail check: area 1 removed; Offline mail: area 4 added"},
      {"", "", "", "999", ""}, // an area the board does not have is no change to speak of
  };
  const std::vector<board::AreaRow> areas = Areas(60, 51);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    board::UserRow before, after;
    // Both rows need the same level, and one between 0 and 100, so that the locked areas of
    // Areas() really are out of reach.
    before.level = after.level = 20;
    before.mailCheck = board::ParseAreaList(c.mailBefore);
    after.mailCheck = board::ParseAreaList(c.mailAfter);
    before.combined = board::ParseAreaList(c.combinedBefore);
    after.combined = board::ParseAreaList(c.combinedAfter);
    EXPECT_EQ(board::SetChanges(before, after, areas), c.line);
  }
}

// Starts with one empty line, so front() is valid even for an empty text, and a text that ends in
// a newline counts one more, empty line. That matters for the height checks, as such a newline
// takes up a row too. A form feed is dropped and starts no line.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\f') {
      lines.back() += c;
    }
  }
  return lines;
}

TEST(MenuScreen, FitsTheCallersScreenWithTheTitleInSight) {
  std::vector<board::MenuEntry> menu;
  for (char key : std::string("MQT123456ARPNWG")) menu.push_back({key, std::string("Entry ") + key, {}, {}, {}});
  // Area 999 comes with an empty name here, which the screen must show as "none".
  board::MenuView view{"Board", 1, "Demo", 999, "", 3, 12, "Offline mail: 20 areas -> 3"};
  struct Case {
    int rows;
    bool twoColumns; // or more
  };
  // Rows of 0 stand for a height that is not known: no limit is checked then, and the entries stay
  // in one column. Fifteen entries fit one column at 40 rows but cannot at 15 or 12, where the
  // title and the other lines need room as well.
  for (Case c : {Case{0, false}, Case{40, false}, Case{15, true}, Case{12, true}}) {
    SCOPED_TRACE(c.rows);
    view.rows = c.rows;
    const std::vector<std::string> lines = Lines(board::MenuScreen(menu, view));
    EXPECT_NE(lines.front().find("Board"), std::string::npos) << "the title comes first";
    if (c.rows > 0) {
      EXPECT_LE(static_cast<int>(lines.size()), c.rows);
    }
    // Looks for a row that holds M and a second entry. The second search starts at index 2 to get
    // past the bracket of M itself at the left edge.
    const auto both = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
      return line.find(" [M]") != std::string::npos && line.find(" [", 2) != std::string::npos;
    });
    EXPECT_EQ(both != lines.end(), c.twoColumns) << "entries side by side";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.find("Current message area: \x03none") != std::string::npos; }));
    // Counted from the end, because the change line must stay directly above the last line
    // whatever the height.
    EXPECT_NE(lines[lines.size() - 2].find("Offline mail: 20 areas -> 3"), std::string::npos);
  }
}

// At 80 x 15 the new board's menu fits two columns whole; labels too long for any column
// get one column that pages, and no label is ever cut.
TEST(MenuScreen, LabelsAreNeverCutAndAMenuTooWideForColumnsPages) {
  // The process id keeps test processes that run at the same time from writing each other's file.
  const fs::path ini = fs::temp_directory_path() / ("menu-screen-" + std::to_string(getpid()) + ".ini");
  // The unnamed stream closes at the end of this statement, so the text is on disk before ReadMenu
  // opens the file.
  std::ofstream(ini) << board::DefaultMenuIniText();
  const std::vector<board::MenuEntry> menu = board::ReadMenu(ini);
  fs::remove(ini);
  std::vector<board::MenuEntry> wordy = menu;
  // Adds 25 characters to each label of the copy only; `menu` keeps its short labels for the other
  // cases.
  for (auto &entry : wordy) entry.label += " and then some more words";
  board::MenuView view{"Board", 1, "Demo", 1, "General", 1, 12, ""};
  // The default menu fits a 24-line screen in two columns; at 15 lines it pages.
  view.rows = 24;
  view.columns = 80;
  struct Case {
    const std::vector<board::MenuEntry> *entries;
    int pages;
  };
  // The order of the cases matters: the last one lowers view.rows to 15, and it stays so until it
  // is set back after the loop.
  for (const Case c : {Case{&menu, 1}, Case{&wordy, 2}, Case{&menu, 3}}) {
    if (c.entries == &menu && c.pages > 1) view.rows = 15;
    ASSERT_EQ(board::MenuPages(*c.entries, view), c.pages);
    std::string all;
    // view.page counts from 0, though the screen says "page 1" for it. The loop leaves it one past
    // the last page, hence the reset further down.
    for (view.page = 0; view.page < c.pages; ++view.page) {
      const std::string text = board::MenuScreen(*c.entries, view);
      EXPECT_LE(Lines(text).size(), static_cast<size_t>(view.rows));
      all += text;
    }
    // Searches all pages joined together for the whole label, so an entry may stand on any page,
    // but a shortened label or a skipped entry fails.
    for (const auto &entry : *c.entries) EXPECT_NE(all.find(entry.label), std::string::npos) << entry.label;
  }
  view.page = 0;
  view.rows = 24;
  EXPECT_NE(board::MenuScreen(wordy, view).find("[Space]\x07 More choices (page 1 of 2)"), std::string::npos);
  // The literal is split after \x03 because a hex escape takes in every hex digit that follows:
  // "\x031" would be one character. A count of 1 also needs the singular "area".
  EXPECT_NE(board::MenuScreen(menu, view).find("New mail check: \x03" "1\x02 area, offline mail"), std::string::npos);
}

} // namespace
