// The menu a telnet caller chooses from, defined in board.ini:
//
//   [menu]
//   ; key = label | what the key does
//   M = Choose the areas checked for new mail | marklist /M
//   A = Change the current message area | @area
//   G = Log off | @logoff
//
// The key is one letter or digit (taken without regard to case). What the key does is a
// module (a name in the board's modules/ or a path) with its arguments, split at blanks,
// or one of the built-in entries @area (change the current message area) and @logoff.
// A menu that leaves out a built-in entry gets it under its usual key (A, G).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace board {

struct MenuEntry {
  enum class Action { Module, ChangeArea, LogOff };
  char key = 0; // upper case
  std::string label;
  Action action = Action::Module;
  std::string module;
  std::vector<std::string> arguments;
};

inline constexpr size_t kMenuLabelLimit = 60;

// The entries in board.ini's order, the built-ins added; throws BoardError for an entry
// that is not one.
std::vector<MenuEntry> ReadMenu(const std::filesystem::path &boardIni);

// The entry for `key` (any case); null when there is none.
const MenuEntry *FindMenuEntry(const std::vector<MenuEntry> &menu, char key);

// What the menu screen shows besides the entries.
struct MenuView {
  std::string boardName;
  int node = 1;
  std::string userName;
  int currentArea = 1;
  std::string currentAreaName; // empty when the board has no such area
  int mailCheckAreas = 0;      // areas of the board in each set
  int combinedAreas = 0;
};

// The menu screen as the host's own text (UTF-8, with host colour bytes 1..7): a cleared
// screen, the entries, where the caller stands, and the prompt.
std::string MenuScreen(const std::vector<MenuEntry> &menu, const MenuView &view);

// The [menu] section a new board gets: both pickers, the bulk commands, TAGALONG and
// the built-in entries.
std::string DefaultMenuIniText();

} // namespace board
