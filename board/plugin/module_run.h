// One use of a module for a caller: the session set up from the board and the user, the
// module's variable block and service slots filled, ModuleMain entered, the changed area
// sets stored. `board run` drives it over this terminal, `board serve` over telnet.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "board/data/board_directory.h"
#include "board/terminal/caller_link.h"
#include "board/plugin/module_loader.h"
#include "board/plugin/session.h"

namespace board {

// What a run itself changed in the two sets (not what others changed meanwhile).
struct RunChanges {
  SetChange mailCheck, combined;
  bool Changed() const { return mailCheck.Changed() || combined.Changed(); }
};

struct RunOptions {
  int node = 1;
  bool plain = false; // the caller's terminal takes no cursor positioning and no colour
  bool utf8 = true;   // false: code page 437 goes out as it is
  KeyReader *keys = nullptr; // the caller's key reader when it outlives the run (SessionSetup::keys)
  std::shared_ptr<const AreaTable> areas; // the node's cached areas; null: read from board.db
  bool changesOnly = true;                // SessionSetup::shadowScreen
  const UserRow *stored = nullptr; // the user's row as board.db holds it, just read; null: read here
  BoardLog *log = nullptr;         // the node's log; null: the board's log opened for the run
  std::string ahead;               // SessionSetup::ahead
  std::string peer;                // a served caller's address: the log lines name it first, and the user quoted
  // A node's changes board.db has not taken yet: shown in the run, kept when the run's own
  // cannot be stored either. Null: a change the store refuses at the end throws.
  PendingSets *pending = nullptr;
  RunChanges *changes = nullptr;   // when set, filled with what the run changed
};

// The caller's terminal as the user record (its cursor-positioning flags and charset) and
// board.ini's colours describe it.
TerminalSettings CallerTerminal(const BoardSettings &settings, const UserRow &user);

// Cells 0, 9, 14 and 15 and every slot of the binding filled, the other cells and slots
// zero; then ModuleMain with argument 0 = the module file's path. A key hook the module
// left installed is dropped. Returns ModuleMain's result.
int EnterModule(const ModuleFile &module, Session &session, const std::vector<std::string> &arguments);

// The whole use, for the user on the board; the module file is loaded already (so a file
// that is no module changed nothing). Returns ModuleMain's result.
int RunForCaller(Board &board, const UserRow &user, CallerLink &link, const ModuleFile &module,
                 const std::vector<std::string> &arguments, const RunOptions &options);

} // namespace board
