// "Your settings": what a caller may change of their own user: the password (the old one
// first, then a new one by sign-up's rules), ANSI or plain, the charset (a test line shown
// in both), screen lines (a number, or from the terminal's window), the Backspace key,
// whether they take pages, hot keys at prompts and the editor they write in. Each change
// is stored at once, on the row as stored then, and logged (never the password).
#pragma once

#include <functional>
#include <string>

#include "board/data/store.h"
#include "board/terminal/caller_link.h"
#include "board/terminal/key_reader.h"
#include "board/terminal/terminal_output.h"
#include "board/screens/menu_call.h"

namespace board {

inline constexpr int kFewestScreenLines = 10;
inline constexpr int kMostScreenLines = 255;

struct SettingsCall {
  CallerLink &link;
  KeyReader &keys;
  Store &store;
  std::string userName;
  std::function<TerminalSettings(const UserRow &)> terminal; // the caller's terminal by their row
  std::function<void(const std::string &)> log;               // a line for the board's log
};

void YourSettings(SettingsCall &call);

// The menu's action.
MenuOutcome SettingsAction(MenuCall &call, const MenuChoice &choice);

} // namespace board
