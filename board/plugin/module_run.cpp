/*
 * Builds a Session from the caller's row, the board's settings and the run options, then hands the
 * module raw pointers into that session and calls its main function. The module changes the area
 * sets directly in the session's user record. The session finds those changes by comparing the
 * record with the sets it last stored, so it must outlive the module call and the final store.
 */
#include "board/plugin/module_run.h"

#include <optional>

#include "board/common/error.h"
#include "board/common/visible_text.h"
#include "board/plugin/slots.h"

namespace board {

int EnterModule(const ModuleFile &module, Session &session, const std::vector<std::string> &arguments) {
  uintptr_t *block = module.VariableBlock();
  for (int cell = 0; cell < HOST_VARIABLE_CELLS; ++cell) block[cell] = 0;
  block[CELL_USER_RECORD] = reinterpret_cast<uintptr_t>(session.UserRecord());
  block[CELL_NODE_NUMBER] = static_cast<uintptr_t>(session.Node());
  block[CELL_SYSTEM_DIRECTORY] = reinterpret_cast<uintptr_t>(session.SystemDirectory());
  block[CELL_CONFIG_RECORD] = reinterpret_cast<uintptr_t>(session.ConfigRecord());
  FillServiceSlots(module.ServiceSlots());

  // The module may write into its arguments, so it gets copies of its own.
  std::vector<std::string> texts{module.Path().string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  // These pointers aim into the strings of texts, so texts must not grow or change from here until
  // the module returns. With two arguments the module gets a count of 3, and argv holds 4 entries,
  // the last one null.
  std::vector<char *> argv;
  for (std::string &text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  int result;
  {
    // Session::Current() answers with this session only inside this block; the destructor puts the
    // previous one back, even when an exception leaves the block.
    Session::Running running(session);
    result = module.Main()(static_cast<int>(texts.size()), argv.data());
  }
  if (session.HookInstalled()) {
    session.Log().Host(module.Path().filename().string() + " left its key hook installed; removed");
    session.DropHook();
  }
  session.Flush();
  return result;
}

TerminalSettings CallerTerminal(const BoardSettings &settings, const UserRow &user) {
  TerminalSettings terminal;
  terminal.ansi = (user.terminalFlags & USER_FLAGS_CURSOR_POSITIONING) != 0;
  terminal.utf8 = user.utf8;
  terminal.hotKeys = user.hotKeys;
  terminal.hostColours = settings.hostColours;
  return terminal;
}

int RunForCaller(Board &board, const UserRow &user, CallerLink &link, const ModuleFile &module,
                 const std::vector<std::string> &arguments, const RunOptions &options) {
  // The run starts from the row as board.db holds it now, not as it was when the caller
  // came in: a sysop's change or another node's flips made meanwhile are the sets shown.
  std::optional<UserRow> stored = options.stored ? std::optional<UserRow>(*options.stored) : board.Data().FindUser(user.name);
  if (!stored) throw BoardError("the user " + user.name + " is no longer on the board");
  SessionSetup setup;
  setup.node = options.node;
  setup.nodeCount = board.Settings().nodes;
  setup.systemDirectory = board.SystemDirectory().string() + "/";
  // Laying the kept flips over the row first makes them part of the run's starting sets, so they
  // are not counted again as changes of this run.
  setup.user = options.pending != nullptr ? options.pending->Over(std::move(*stored)) : std::move(*stored);
  setup.pending = options.pending;
  setup.ahead = options.ahead;
  setup.store = &board.Data();
  setup.keys = options.keys;
  if (options.areas) {
    setup.areaTable = options.areas;
  } else {
    setup.areas = board.Data().Areas();
  }
  setup.terminal = CallerTerminal(board.Settings(), user);
  setup.terminal.ansi = setup.terminal.ansi && !options.plain;
  setup.terminal.utf8 = options.utf8;
  setup.shadowScreen = options.changesOnly;

  // Declared out here because log may refer to it until the last line is written.
  std::optional<BoardLog> ownLog;
  BoardLog &log = options.log != nullptr ? *options.log : ownLog.emplace(board.LogFile(), options.node);
  std::string what = module.Path().stem().string();
  for (const std::string &argument : arguments) what += " " + argument;
  const std::string peer = options.peer.empty() ? std::string() : "peer " + options.peer + " ";
  log.Host(peer + "run " + what + " for " + (peer.empty() ? user.name : QuotedText(user.name)));

  Session session(link, log, setup);
  int result = EnterModule(module, session, arguments);
  session.Finish();

  // Kept changes outlive the session, so a refused store can wait there. Without them the flips
  // would vanish with the session, so StoreChanges throws, and the lines below are skipped.
  if (options.pending != nullptr) {
    session.TryStore();
  } else {
    session.StoreChanges();
  }
  if (options.changes != nullptr) *options.changes = {session.OwnMailCheckChange(), session.OwnCombinedChange()};
  log.Host(peer + "end of " + what + (result != 0 ? " (result " + std::to_string(result) + ")" : std::string()));
  return result;
}

} // namespace board
