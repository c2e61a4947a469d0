// The menu screen a caller chooses from; the entries come from board.ini's [menu]
// (board_ini.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board/data/board_ini.h"
#include "board/data/store.h"
#include "board/screens/menu_call.h"

namespace board {

// What the menu screen shows besides the entries.
struct MenuView {
  std::string boardName;
  int node = 1;
  std::string userName;
  int currentArea = 1;
  std::string currentAreaName; // empty when the board has no such area
  int mailCheckAreas = 0;      // areas of the board in each set
  int combinedAreas = 0;
  std::string notice; // one line above the prompt (the new-mail check's answer, what a module changed), or none
  int rows = 0;       // the caller's screen; 0: unknown, nothing is fitted
  int columns = 80;
  int page = 0; // of a menu that pages (MenuPages)
};

// The menu screen as the host's own text (UTF-8, with host colour bytes 1..7): a cleared
// screen, the entries, where the caller stands, and the prompt. A screen too short for it
// gets the entries in two columns, and then no blank lines, so the title stays in sight.
// A screen too narrow for every label in a column of its own gets one column that pages,
// turned with Space.
std::string MenuScreen(const std::vector<MenuEntry> &menu, const MenuView &view);
int MenuPages(const std::vector<MenuEntry> &menu, const MenuView &view);

// What the menu's ? shows: its keys and the pickers' (host text, as MenuScreen's).
std::string MenuHelp();

// The areas of `set` that exist and `user` may read.
int CountReadable(const AreaSetBytes &set, const std::vector<AreaRow> &areas, const UserRow &user);

// One line that tells what changed in either set between `before` and `after`, such as
// "New mail check: area 7 added" or "Offline mail: 20 areas -> 3"; empty when nothing did.
std::string SetChanges(const UserRow &before, const UserRow &after, const std::vector<AreaRow> &areas);

// A menu entry that runs MARKLIST's bulk mode (on, off or force) on one set, which takes
// a whole set at once and so is asked first.
struct BulkCommand {
  std::string question;  // "Turn every area on for the new-mail check?"
  std::string unchanged; // the line when it changed nothing
};
std::optional<BulkCommand> FindBulkCommand(const MenuEntry &entry);

// Whether the entry runs TAGALONG (which offers the current area for the mail-check set).
bool RunsTagalong(const MenuEntry &entry);

// The menu's own actions: a module entry (a bulk one asked first), log off (asked), and
// the undo of the caller's last change to the sets.
MenuOutcome RunModuleEntry(MenuCall &call, const MenuChoice &choice);
MenuOutcome LogOff(MenuCall &call, const MenuChoice &choice);
MenuOutcome UndoLastChange(MenuCall &call, const MenuChoice &choice);

} // namespace board
