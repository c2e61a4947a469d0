// A menu action: what a menu key does, written beside the screen it shows. The node runs
// the menu and hands each action a MenuCall, which is all an action may use of the node.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "board/common/page_box.h"
#include "board/data/area_cache.h"
#include "board/data/board_directory.h"
#include "board/data/board_ini.h"
#include "board/data/node_registry.h"
#include "board/plugin/module_run.h"
#include "board/terminal/key_reader.h"
#include "board/terminal/terminal_output.h"

namespace board {

class MenuCall {
public:
  virtual ~MenuCall() = default;
  virtual Board &BoardOf() = 0;
  virtual CallerLink &Link() = 0;
  virtual KeyReader &Keys() = 0;
  virtual int NodeNumber() const = 0;
  virtual TerminalSettings Terminal(const UserRow &user) const = 0;
  virtual AreaCache &AreaCacheOf() = 0;
  std::shared_ptr<const AreaTable> Areas() { return AreaCacheOf().Current(); }
  // board.ini's [messages], read once; nullptr when it cannot be read.
  virtual const MessageSettings *Messages() const = 0;
  // Text for the caller (UTF-8, host colours), and the bytes it is written as.
  virtual void Show(const std::string &utf8, const UserRow &user) = 0;
  virtual std::string Shown(const std::string &utf8, const UserRow &user) const = 0;
  virtual void Note(const std::string &line) = 0; // a line for the board's log
  virtual void Doing(const std::string &what) = 0; // what a hang-up's log line names
  // What the caller does, in the node's ZEPHYR.ON record as a module writes its own
  // ("At the menu"); who is online shows it.
  virtual void Activity(const char *text) = 0;
  virtual NodeRegistry &Registry() = 0; // who is on which node, on every machine
  PageCarrier &Pages() { return Registry().Pages(); } // the pages waiting for this node, and its way to send
  // Yes or no, Enter giving `byDefault`; nullopt when the call ended.
  virtual std::optional<bool> AskYesNo(const std::string &question, bool byDefault, const UserRow &user) = 0;
  // Runs the entry's module; `echo` goes out with its first screen. What it changed in the sets.
  virtual std::string RunModule(const MenuEntry &entry, const UserRow &user, const std::string &echo) = 0;
  // The offer module when the user's current area is one they may read outside their
  // mail-check set; what it changed.
  virtual bool OfferDue(const UserRow &user) = 0;
  virtual std::string Offer(const std::string &userName) = 0;
  virtual std::optional<RunChanges> &LastChange() = 0; // what the undo entry takes back
};

// The entry chosen, the user as the menu had them, and the echo of the key (already out,
// but for a module entry, whose first screen carries it).
struct MenuChoice {
  const MenuEntry &entry;
  const UserRow &user;
  const std::string &echo;
};

struct MenuOutcome {
  enum class End { No, LogOff, CallGone };
  std::string notice; // the line the next menu screen shows
  End end = End::No;
};

using MenuActionRun = MenuOutcome (*)(MenuCall &call, const MenuChoice &choice);

} // namespace board
