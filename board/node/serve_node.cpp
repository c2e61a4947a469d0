#include "board/node/serve_node.h"

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "board/data/area_cache.h"
#include "board/data/area_list.h"
#include "board/data/board_directory.h"
#include "board/data/login_records.h"
#include "board/data/node_registry.h"
#include "board/data/sqlite_store.h"
#include "board/common/board_log.h"
#include "board/common/cp437.h"
#include "board/common/error.h"
#include "board/common/fd_io.h"
#include "board/node/admit.h"
#include "board/data/check_login.h"
#include "board/screens/login.h"
#include "board/node/menu_table.h"
#include "board/node/node_channel.h"
#include "board/common/visible_text.h"
#include "board/screens/sign_up.h"
#include "board/screens/menu.h"
#include "board/screens/message_editor.h"
#include "board/screens/message_reader.h"
#include "board/screens/offline_transfer.h"
#include "board/screens/page.h"
#include "board/plugin/module_loader.h"
#include "board/plugin/module_run.h"
#include "board/common/node_file.h"
#include "board/common/node_lock.h"
#include "board/common/node_status.h"
#include "board/data/password.h"
#include "board/data/store_error.h"
#include "board/data/area_access.h"
#include "board/links/link_process.h"
#include "board/links/polled_link.h"
#include "board/links/transports.h"
#include "board/terminal/terminal_output.h"

namespace board {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a module may go on calling the host after its caller has gone.
constexpr auto kModuleGrace = std::chrono::seconds(3);
// How often the menu looks whether the caller's row or window changed while it waits.
constexpr auto kMenuLook = std::chrono::milliseconds(500);
// How long before the inactivity limit the menu warns the caller (at most half the limit).
constexpr auto kIdleWarning = std::chrono::milliseconds(std::chrono::minutes(1));
// A node's SQLite page cache: what one key's statements read, not every page it ever read.
constexpr int kNodeCachePages = 8;
constexpr auto kFirstByteTime = std::chrono::seconds(10), kNameTime = std::chrono::seconds(30);

constexpr char kBusy[] = "\r\nAll nodes are busy. Please call again later.\r\n";
constexpr char kGoodbye[] = "\n\x07Goodbye, and thanks for calling.\n";
constexpr char kStopping[] = "\n\x07The board is shutting down. Goodbye.\n";
constexpr char kTimedOut[] = "\n\x07No input for too long; disconnecting.\n";
constexpr char kGraceOver[] = "\r\nNo login in time; disconnecting.\r\n";
constexpr char kCannotStore[] = "The board cannot store your changes just now; they are kept until it can.";
constexpr std::chrono::seconds kStoreRetryEvery{2};
constexpr char kCannotServe[] = "\r\nThe board cannot take your call just now. Please call again later.\r\n";

// --- signals of a node process --------------------------------------------------------------

volatile sig_atomic_t stopSignal = 0;

void OnStop(int signal) { stopSignal = signal; }
bool StopRequested() { return stopSignal != 0; }
bool EndedBySysop() { return stopSignal == SIGUSR1; } // board nodes --end

// SIGTERM (from the server), SIGINT and SIGHUP end the node as a stop request. They are
// blocked except while the link waits for the caller, so a request is never lost between
// a check and the wait, and never interrupts a module between two host calls.
class NodeSignals {
public:
  NodeSignals() {
    stopSignal = 0;
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : kSignals) sigaddset(&stop, signal);
    sigprocmask(SIG_BLOCK, &stop, &waitMask_);
    for (int signal : kSignals) sigdelset(&waitMask_, signal);
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) sigaction(signal, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
  }
  const sigset_t *WaitMask() const { return &waitMask_; }

private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};
  sigset_t waitMask_;
};

// The board as a node opens it for its caller. When it cannot be opened (a damaged
// board.db, say), the caller is told before the line drops: there is no telnet yet, so
// the words go out as they are, which any client shows.
Board OpenForCaller(const fs::path &directory, const std::function<void(std::string_view)> &sayRaw) {
  try {
    return Board::Open(directory);
  } catch (const std::exception &) {
    sayRaw(kCannotServe);
    throw; // the server logs why
  }
}

// Nothing for a damaged [messages]: the offer takes the defaults, posting is refused.
std::optional<MessageSettings> ReadMessageSettingsOnce(Board &board) {
  try {
    return ReadMessageSettings(board.IniFile());
  } catch (const BoardError &) {
    return std::nullopt;
  }
}

// A terminal type that says the client takes no cursor positioning or colour.
bool PlainTerminalType(const std::string &type) {
  static constexpr const char *kPlain[] = {"dumb", "unknown", "network", "none", "tty", "glasstty", "printer"};
  return std::any_of(std::begin(kPlain), std::end(kPlain),
                     [&](const char *plain) { return strcasecmp(type.c_str(), plain) == 0; });
}

// --- the node -----------------------------------------------------------------------------------

class Node final : public MenuCall {
public:
  Node(Board &board, ServeLink &link, KeyReader &keys, int number, const ServeSettings &settings, NodeStatus status,
       NodeRegistry &registry)
      : board_(board), link_(link), number_(number), settings_(settings), registry_(registry),
        log_(board.LogFile(), number), menu_(ReadMenu(board.IniFile())), messages_(ReadMessageSettingsOnce(board)),
        keys_(keys), areas_(board.Data()), status_(std::move(status)) {}

  int Run(const std::string &name);
  // The link's report that it was read after it ended (see serve_node.h).
  void ReadAfterEnd();

  // What the menu's actions use of the node (menu_call.h).
  Board &BoardOf() override { return board_; }
  CallerLink &Link() override { return link_; }
  KeyReader &Keys() override { return keys_; }
  int NodeNumber() const override { return number_; }
  // The user's terminal, in UTF-8 whatever their charset on a link that takes nothing else.
  TerminalSettings Terminal(const UserRow &user) const override {
    TerminalSettings settings = CallerTerminal(board_.Settings(), user);
    settings.utf8 = settings.utf8 || link_.Utf8Only();
    settings.ansi = settings.ansi && !PlainTerminalType(link_.TerminalType());
    return settings;
  }
  AreaCache &AreaCacheOf() override { return areas_; }
  const MessageSettings *Messages() const override { return messages_ ? &*messages_ : nullptr; }
  void Show(const std::string &utf8, const UserRow &user) override;
  std::string Shown(const std::string &utf8, const UserRow &user) const override;
  void Note(const std::string &what) override { log_.Host("peer " + link_.Peer() + " " + what); }
  void Doing(const std::string &what) override { doing_ = what; }
  void Activity(const char *text) override {
    WriteNodeRecord(board_.SystemDirectory(), number_, board_.Settings().nodes, text);
  }
  NodeRegistry &Registry() override { return registry_; }
  std::optional<bool> AskYesNo(const std::string &question, bool byDefault, const UserRow &user) override;
  std::string RunModule(const MenuEntry &entry, const UserRow &user, const std::string &echo) override;
  bool OfferDue(const UserRow &user) override;
  std::string Offer(const std::string &userName) override;
  std::optional<RunChanges> &LastChange() override { return lastChange_; }

private:
  // False when the user is on another node already (and was told so).
  bool HoldUser(const UserRow &user);
  // Draws the menu for `user` (filling `view`) and reads its key: a menu key, ' ' for the
  // next page, '?' for the help, or '\0' when the menu is to be drawn again (the caller's
  // row or window changed from `shown`); nullopt when the call ended.
  std::optional<char> ShowMenu(const UserRow &user, const std::string &notice, MenuView &view);
  std::optional<char> ReadMenuKey(const MenuView &shown, const UserRow &user);
  // Pages that came while the caller sits at the menu, below it, and the prompt again.
  void PagesAtPrompt(const UserRow &user);
  MenuView View(const UserRow &user, const std::vector<AreaRow> &areas) const;
  // The chosen entry's action from the menu table.
  MenuOutcome Choose(const MenuEntry &entry, const UserRow &user);
  int LogOffNow(const UserRow &user);
  void EndOfCall(const UserRow &user);
  void ShowEndMessage(const UserRow *user = nullptr);
  bool StorePending(const UserRow &user); // true when nothing is left pending
  // At the end of the call: the flips board.db refused, tried for up to [serve] store retry.
  void KeepTrying(const UserRow &user);

  Board &board_;
  ServeLink &link_;
  int number_;
  const ServeSettings &settings_;
  NodeRegistry &registry_;
  std::unique_ptr<RegistryHold> userHold_; // held for the whole call
  BoardLog log_;
  std::vector<MenuEntry> menu_;
  std::optional<MessageSettings> messages_;
  const MessageSettings &Offering() const {
    static const MessageSettings defaults;
    return messages_ ? *messages_ : defaults;
  }
  std::optional<RunChanges> lastChange_; // what the Z entry undoes
  int menuPage_ = 0;
  bool idleWarned_ = false; // the caller was told the inactivity limit is near
  std::string idleNotice_;
  KeyReader &keys_; // every key of the call: login, menu, modules
  AreaCache areas_; // read again only when board.db changed
  ReadyModules modules_;
  std::string doing_ = "the menu"; // for the log line of a hang-up
  std::optional<Clock::time_point> readAfterEnd_;
  NodeStatus status_;
  PendingSets pending_; // the caller's flips board.db has not taken yet
  Clock::time_point pagesLooked_{};
};

// The sysop's words from `board nodes --end`, before the line drops.
void Node::ShowEndMessage(const UserRow *user) {
  std::string message;
  try {
    message = registry_.TakeEndMessage(number_);
  } catch (const std::exception &error) {
    Note(std::string("the sysop's message is lost: ") + error.what());
  }
  std::string text = "\n\x07" + (message.empty() ? std::string("The sysop has ended your call.") : message) + "\n";
  if (user != nullptr) {
    Show(text, *user);
  } else {
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : c == '\x07' ? std::string() : std::string(1, c);
    link_.Write(crlf);
  }
}

void Node::Show(const std::string &utf8, const UserRow &user) { link_.Write(Shown(utf8, user)); }

std::string Node::Shown(const std::string &utf8, const UserRow &user) const {
  const TerminalSettings settings = Terminal(user);
  TerminalOutput output(settings);
  output.Text(Utf8ToCp437(utf8).value_or(utf8));
  if (settings.ansi) output.Raw("\x1b[0m");
  return output.Take();
}

MenuView Node::View(const UserRow &user, const std::vector<AreaRow> &areas) const {
  MenuView view{board_.Settings().name,
                number_,
                user.name,
                user.currentArea,
                {},
                CountReadable(user.mailCheck, areas, user),
                CountReadable(user.combined, areas, user),
                {}};
  view.rows = ScreenRows(user, link_.WindowRows());
  view.columns = link_.WindowColumns() > 0 ? link_.WindowColumns() : 80;
  for (const AreaRow &area : areas) {
    if (area.number == user.currentArea) view.currentAreaName = area.name;
  }
  return view;
}

std::optional<char> Node::ReadMenuKey(const MenuView &shown, const UserRow &user) {
  std::optional<char> typed; // without hot keys: the choice shown, waiting for Enter
  while (true) {
    // Only a character chooses: the caller's cursor and function keys choose nothing, and
    // no byte of their sequences is taken for a key.
    if (auto press = keys_.Read(kMenuLook)) {
      idleWarned_ = false;
      if (press->kind != KeyPress::Kind::Character) continue;
      const char c = static_cast<char>(press->character);
      const bool chooses = FindMenuEntry(menu_, c) != nullptr || (c == ' ' && MenuPages(menu_, shown) > 1) || c == '?';
      if (user.hotKeys) {
        if (chooses) return c;
        continue;
      }
      if (c == '\r' || c == '\b') {
        if (typed) link_.Write("\b \b");
        if (c == '\r' && typed) return typed;
        typed.reset();
        continue;
      }
      if (!chooses) continue;
      link_.Write((typed ? "\b" : "") + Shown(std::string(1, c), user));
      typed = c;
      continue;
    }
    if (link_.Closed()) return std::nullopt;
    if (Clock::now() - pagesLooked_ >= Pages().LookEvery()) PagesAtPrompt(user);
    const auto idleLeft = link_.IdleLeft();
    if (!idleWarned_ && idleLeft <= std::min<std::chrono::milliseconds>(kIdleWarning, settings_.inactivity / 2)) {
      idleWarned_ = true;
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(idleLeft).count();
      idleNotice_ = "No input for a while: the call ends in " + std::to_string(seconds) +
                    (seconds == 1 ? " second" : " seconds") + " unless you press a key.";
      return '\0';
    }
    const int rows = ScreenRows(user, link_.WindowRows());
    const int columns = link_.WindowColumns() > 0 ? link_.WindowColumns() : shown.columns;
    if (rows != shown.rows || columns != shown.columns) return '\0';
    // A sysop's change or another node's, on this machine or another: the counts are drawn
    // again when they moved.
    const std::optional<UserRow> user = board_.Data().FindUser(shown.userName);
    if (!user) return '\0';
    const MenuView fresh = View(*user, areas_.Current()->rows);
    if (fresh.mailCheckAreas != shown.mailCheckAreas || fresh.combinedAreas != shown.combinedAreas ||
        fresh.currentArea != shown.currentArea)
      return '\0';
  }
}

std::optional<bool> Node::AskYesNo(const std::string &question, bool byDefault, const UserRow &user) {
  Show("\x02 " + question + (byDefault ? " [Y/n] " : " [y/N] ") + "\x07", user);
  CallerText text(link_, keys_, Terminal(user));
  while (std::optional<char> key = text.ReadAnswer("YN")) {
    bool answer = byDefault;
    if (*key == 'y' || *key == 'Y') {
      answer = true;
    } else if (*key == 'n' || *key == 'N') {
      answer = false;
    } else if (*key != '\r') {
      continue;
    }
    text.Flush();
    Show(answer ? "Yes\n" : "No\n", user);
    return answer;
  }
  return std::nullopt;
}

bool Node::HoldUser(const UserRow &user) {
  if (!settings_.oneNodePerUser) return true;
  std::string holder;
  bool refused = false;
  try {
    userHold_ = registry_.TakeUser(user.id, number_, holder);
    refused = !userHold_;
  } catch (const SystemError &error) {
    // A system directory the node may not write: the call goes on, and the merge of
    // the stored sets keeps a second node's flips too.
    Note(std::string("one node per user not checked: ") + error.what());
  } catch (const StoreError &error) {
    // The registry's database, likewise.
    Note(std::string("one node per user not checked: ") + error.what());
  }
  if (!refused) return true;
  const std::string where = holder.empty() ? "another node" : holder;
  link_.Write("\r\nYou are already logged in on " + where + ". Goodbye.\r\n");
  Note("login refused: " + QuotedText(user.name) + " is already on " + where);
  return false;
}

std::optional<char> Node::ShowMenu(const UserRow &user, const std::string &notice, MenuView &view) {
  keys_.SetBackspaceRule(user.delIsBackspace);
  const std::shared_ptr<const AreaTable> table = areas_.Current();
  view = View(user, table->rows);
  view.notice = notice;
  view.page = menuPage_;
  Activity(kAtTheMenu);
  Show(MenuScreen(menu_, view), user);
  PagesAtPrompt(user);
  // While the caller reads the menu, its modules are made ready for the key.
  for (const MenuEntry &entry : menu_) {
    if (entry.action != MenuEntry::Action::Module) continue;
    try {
      modules_.Prepare(board_.ModulePath(entry.module));
    } catch (const BoardError &) {
      // The entry says so when it is chosen.
    }
  }
  return ReadMenuKey(view, user);
}

void Node::PagesAtPrompt(const UserRow &user) {
  CallerText text(link_, keys_, Terminal(user));
  pagesLooked_ = Clock::now();
  if (!ShowPages(text, Pages(), number_, user.name)) return;
  text.Say("\x07 ");
  text.SayOutside(user.name);
  text.Say(", your choice: ");
  text.Flush();
}

MenuOutcome Node::Choose(const MenuEntry &entry, const UserRow &user) {
  const MenuAction *action = FindMenuAction(entry.action);
  const std::string echo = Shown(std::string(1, entry.key) + "\n", user);
  if (action == nullptr || !action->writesEcho) link_.Write(echo);
  if (action == nullptr) {
    log_.Host(std::string("menu ") + entry.key + ": no action for this kind of entry");
    return {};
  }
  return action->run(*this, {entry, user, echo});
}

int Node::LogOffNow(const UserRow &user) {
  KeepTrying(user);
  Show(kGoodbye, user);
  ClearNodeRecord(board_.SystemDirectory(), number_);
  Note("logoff " + QuotedText(user.name));
  return 0;
}

int Node::Run(const std::string &name) {
  ClearNodeRecord(board_.SystemDirectory(), number_);
  Pages().Collect(number_); // meant for an earlier caller of the node
  Note("node " + std::to_string(number_) + " for " + QuotedText(name));
  std::optional<UserRow> user = board_.Data().FindUser(name);
  if (user && !HoldUser(*user)) return 0;
  // After the one-node check, so a caller turned away is not shown a node they do not get.
  link_.Write("\r\n" + board_.Settings().name + ", node " + std::to_string(number_) + "\r\n");
  std::string notice;
  if (user) {
    status_.user = user->name;
    try {
      registry_.SetStatus(number_, status_);
    } catch (const std::exception &error) {
      Note(std::string("board nodes will not show the user: ") + error.what());
    }
    MenuEntry check;
    check.action = MenuEntry::Action::NewMail;
    notice = CheckNewMailAction(*this, {check, *user, {}}).notice;
  }
  while (user && !link_.Closed()) {
    MenuView view;
    std::optional<char> key = ShowMenu(*user, notice, view);
    if (!key) break;
    if (*key == '?') {
      link_.Write(Shown("?\n", *user));
      Show(MenuHelp(), *user);
      if (!keys_.Read(std::chrono::milliseconds(-1))) break;
      user = board_.Data().FindUser(user->name);
      continue;
    }
    if (*key == '\0' || *key == ' ') { // drawn again (or its next page), notice and all
      if (*key == ' ') menuPage_ = (menuPage_ + 1) % MenuPages(menu_, view);
      if (!idleNotice_.empty()) notice = std::exchange(idleNotice_, {});
      user = board_.Data().FindUser(user->name);
      continue;
    }
    menuPage_ = 0;
    const MenuOutcome outcome = Choose(*FindMenuEntry(menu_, *key), *user);
    if (outcome.end == MenuOutcome::End::CallGone) break;
    if (outcome.end == MenuOutcome::End::LogOff) return LogOffNow(*user);
    notice = outcome.notice;
    if (!StorePending(*user)) notice = kCannotStore;
    // Each screen starts from the stored row, so a sysop's change meanwhile shows.
    user = board_.Data().FindUser(user->name);
    if (user) *user = pending_.Over(*user);
  }
  // The record is empty before the last log line, so whoever reads that line sees an idle node.
  ClearNodeRecord(board_.SystemDirectory(), number_);
  if (!user) {
    Note("logoff: the user " + QuotedText(name) + " is no longer on the board");
  } else {
    KeepTrying(*user);
    EndOfCall(*user);
  }
  return 0;
}

bool Node::OfferDue(const UserRow &user) {
  if (Offering().offerArea.empty() || InSet(user.mailCheck, user.currentArea)) return false;
  return areas_.Current()->Readable(user.currentArea, user) != nullptr;
}

std::string Node::Offer(const std::string &userName) {
  const std::optional<UserRow> user = board_.Data().FindUser(userName);
  if (!user || !OfferDue(*user)) return {};
  MenuEntry offer;
  offer.module = Offering().offerArea;
  return RunModule(offer, *user, {});
}

std::string Node::RunModule(const MenuEntry &entry, const UserRow &user, const std::string &echo) {
  std::string what = entry.module;
  for (const std::string &argument : entry.arguments) what += " " + argument;
  std::unique_ptr<ModuleFile> module;
  try {
    module = modules_.Take(board_.ModulePath(entry.module));
  } catch (const BoardError &error) {
    log_.Host(std::string("menu ") + entry.key + ": " + error.what());
    link_.Write(echo + Shown("\n\x06 That is not available just now.\n", user));
    return {};
  }
  doing_ = what;
  ClearNodeRecord(board_.SystemDirectory(), number_); // the module writes its own text
  const std::optional<UserRow> before = board_.Data().FindUser(user.name);
  RunOptions options;
  options.node = number_;
  options.utf8 = user.utf8 || link_.Utf8Only();
  options.plain = PlainTerminalType(link_.TerminalType());
  options.areas = areas_.Current();
  options.changesOnly = settings_.changesOnly;
  options.keys = &keys_;
  options.stored = before ? &*before : nullptr;
  options.log = &log_;
  options.ahead = echo;
  options.peer = link_.Peer();
  options.pending = &pending_;
  RunChanges changes;
  options.changes = &changes;
  RunForCaller(board_, user, link_, *module, entry.arguments, options);
  if (!link_.Closed()) doing_ = "the menu"; // else the log line of the hang-up names the module
  // Whatever the module left in its activity record, and however it ended.
  ClearNodeRecord(board_.SystemDirectory(), number_);
  // What the run changed; another writer's changes meanwhile are theirs to tell.
  if (!changes.Changed()) return {};
  lastChange_ = changes;
  UserRow from = user, to = user;
  from.mailCheck = changes.mailCheck.before;
  from.combined = changes.combined.before;
  to.mailCheck = changes.mailCheck.after;
  to.combined = changes.combined.after;
  return SetChanges(from, to, areas_.Current()->rows);
}

bool Node::StorePending(const UserRow &user) {
  if (!pending_.Any()) return true;
  try {
    board_.Data().StoreChangedSets(user.id, pending_.mailCheck, pending_.combined);
  } catch (const std::exception &) {
    return false; // the session logged the first refusal
  }
  Note("stored " + QuotedText(user.name) + "'s changed area sets kept since the store refused them");
  pending_ = {};
  return true;
}

void Node::KeepTrying(const UserRow &user) {
  if (StorePending(user)) return;
  const long seconds = static_cast<long>(settings_.storeRetry.count());
  Note("the store refuses " + QuotedText(user.name) + "'s changed area sets; trying for up to " +
       std::to_string(seconds) + " s");
  if (!link_.Closed())
    Show("\n\x06 The board cannot store your changes just now; it keeps trying for up to " + std::to_string(seconds) +
             " seconds.\n",
         user);
  const auto deadline = Clock::now() + settings_.storeRetry;
  while (Clock::now() < deadline) {
    // Stop signals stay blocked: a stop waits for the flips as it waits for a module.
    const auto wait = std::min<Clock::duration>(kStoreRetryEvery, deadline - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec pause{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    ::ppoll(nullptr, 0, &pause, nullptr);
    if (StorePending(user)) {
      if (!link_.Closed()) Show("\x02 Your changes are stored.\n", user);
      return;
    }
  }
  log_.Host("error: gave up storing " + QuotedText(user.name) + "'s changed area sets after " + std::to_string(seconds) +
            " s; lost: " + pending_.Describe());
}

void Node::EndOfCall(const UserRow &user) {
  switch (link_.Ended()) {
  case LinkEnd::Stop:
    if (EndedBySysop()) {
      ShowEndMessage(&user);
      Note("logoff " + QuotedText(user.name) + ": the sysop ended the node, in " + doing_);
      break;
    }
    Show(kStopping, user);
    Note("logoff " + QuotedText(user.name) + ": the server is stopping");
    break;
  case LinkEnd::Inactivity:
    Show(kTimedOut, user);
    Note("hang-up: no input from " + QuotedText(user.name) + " for the inactivity limit, in " + doing_);
    break;
  default:
    Note("hang-up: " + QuotedText(user.name) + " left in " + doing_);
    break;
  }
}

void Node::ReadAfterEnd() {
  Session *session = Session::Current();
  if (session == nullptr) return; // the node's own reads end at once by themselves
  const auto now = Clock::now();
  if (!readAfterEnd_) readAfterEnd_ = now;
  if (now - *readAfterEnd_ < kModuleGrace) return;

  // The module goes on after its caller has gone: keep what it changed and end here.
  const UserRow &user = session->User();
  if (!session->TryStore()) KeepTrying(user);
  ClearNodeRecord(board_.SystemDirectory(), number_);
  Note("hang-up: " + QuotedText(user.name) + " left in " + doing_ + ", which did not return; the node ends it");
  _exit(0);
}

// Waits `delay` with the node's stop signals let in; false when one came.
bool WaitOut(std::chrono::milliseconds delay, const sigset_t *waitMask) {
  const auto until = Clock::now() + delay;
  while (!StopRequested() && Clock::now() < until) {
    const timespec left = TimeLeft(until);
    ::ppoll(nullptr, 0, &left, waitMask);
  }
  return !StopRequested();
}

// A caller from an address banned for its failed logins is told so in one line, before
// any protocol of the transport: a browser in HTTP, an SSH client before the version string.
bool RefuseBanned(Board &board, int socket, LinkProcess *wire, const NodeStart &start, NodeChannel &channel,
                  const LinkOptions &options, const ServeSettings &settings) {
  if (start.source.empty() || !board.Data().Logins().BannedUntil(start.source, std::time(nullptr))) return false;
  const std::string text = start.transport->refusal(kBannedText, true);
  if (wire != nullptr) {
    wire->SayRaw(text, start.transport->afterBan != nullptr);
    channel.Banned();
    return true;
  }
  // A failed send found the caller gone: the ban stands and is counted all the same, and
  // a banned address that hangs up at once is not worth a log line a time.
  const bool told = SendAll(socket, text, 0);
  channel.Banned();
  if (!told) {
    ::close(socket);
    return true;
  }
  if (start.transport->afterBan == nullptr) {
    ::close(socket);
    return true;
  }
  start.transport->afterBan({board, settings, socket, start.peer, options, start.loginDeadline, {}}, text);
  return true;
}

// The login, before any node is held: the transport's own (SSH) or the board's prompt.
// The name of the user who logged in, or nullopt when the call ended (and was logged) here.
std::optional<std::string> LogIn(Board &board, ServeLink &link, KeyReader &keys, NodeChannel &channel,
                                 const NodeStart &start, const ServeSettings &settings, const sigset_t *waitMask) {
  BoardLog log(board.LogFile(), 0);
  auto note = [&](const std::string &what) { log.Host("peer " + start.peer + " " + what); };
  LoginCheck check{board.Data(),
                   start.decoyHash,
                   {[&] { return channel.WaitForHashTurn(); }, [&] { channel.HashDone(); }},
                   start.source,
                   [&](std::chrono::milliseconds delay) {
                     // Waited out of the places for callers logging in: a guess from afar holds none.
                     channel.AccountDelay(true);
                     const bool waited = WaitOut(delay, waitMask);
                     channel.AccountDelay(false);
                     return waited;
                   },
                   note,
                   {}};
  bool refused = false;
  LoginHooks hooks{[&](const std::string &name, std::string &password, std::string &storedName) {
                     const PasswordCheck result = CheckLogin(check, name, password, storedName);
                     refused = refused || result == PasswordCheck::Refused;
                     return result;
                   },
                   note,
                   {}};
  if (settings.signUp != SignUpMode::No) {
    hooks.signUp = [&] {
      return SignUp(link, keys, BoardSignUp(board, settings.signUp, note, check.turns, !link.Utf8Only(), start.source));
    };
  }
  std::optional<std::string> name;
  if (link.Handshake(hooks)) {
    name = link.SignedInUser();
    if (name) {
      note("login " + QuotedText(*name) + " over " + start.transport->name);
      return name;
    }
    link.Write("\r\n" + board.Settings().name + "\r\n");
    name = Login(link, keys, hooks);
    if (name) return name;
  }
  if (EndedBySysop()) {
    link.Write("\r\nThe sysop has ended your call.\r\n");
    note("disconnect during the login: the sysop ended the call");
    return std::nullopt;
  }
  if (refused) {
    channel.Banned();
    note("disconnect: the address is banned for failed logins");
    return std::nullopt;
  }
  switch (link.Ended()) {
  case LinkEnd::None:
    note("disconnect after " + std::to_string(kLoginTries) + " failed logins");
    break;
  case LinkEnd::LoginGrace:
    link.Write(kGraceOver);
    note("disconnect: no login within the login grace");
    break;
  case LinkEnd::HangUp:
    note("hang-up during the login");
    break;
  default:
    note("disconnect during the login");
    break;
  }
  return std::nullopt;
}

// The node the listener hands out, held with its lock file; nullopt when none is free.
std::optional<NodeLock> TakeNode(Board &board, NodeChannel &channel, const std::string &name) {
  std::optional<int> number = channel.AskForNode(name);
  for (int tries = 0; number && tries <= kMaxNodes; ++tries) {
    if (std::optional<NodeLock> lock = NodeLock::AcquireNumber(board.SystemDirectory(), *number)) return lock;
    number = channel.NodeTaken(*number);
  }
  return std::nullopt;
}

} // namespace

int RunNode(const NodeStart &start, int socket, int channelFd) {
  // The caller's bytes are parsed in a process of their own, started before the board is
  // opened, so that nothing of the board's data is ever within their reach.
  std::optional<LinkProcess> wire;
  if (start.transport->wire != nullptr) {
    wire.emplace(socket, start.transport->wire({start.board, socket, start.loginDeadline}));
    socket = -1;
  }
  const auto sayRaw = [&](std::string_view text) {
    if (wire) {
      wire->SayRaw(text);
    } else {
      SendAll(socket, text, 0); // one that fails found the caller gone
    }
  };
  NodeSignals signals;
  NodeChannel channel(channelFd, signals.WaitMask(), StopRequested);
  Board board = OpenForCaller(start.board, sayRaw);
  if (auto *sqlite = dynamic_cast<SqliteStore *>(&board.Data())) sqlite->LimitCache(kNodeCachePages);
  const ServeSettings settings = ReadServeSettings(board.IniFile());
  const std::string &peer = start.peer;
  const auto logLine = [&](const std::string &line) { BoardLog(board.LogFile(), 0).Host("peer " + peer + " " + line); };
  // Its last word comes after the board is closed: the log by its path.
  if (wire)
    wire->OnNote([logFile = board.LogFile(), peer](const std::string &line) {
      BoardLog(logFile, 0).Host("peer " + peer + " " + line);
    });

  Node *node = nullptr;
  LinkOptions options;
  options.inactivityLimit = settings.inactivity;
  options.loginDeadline = start.loginDeadline;
  // A silent connection is cut long before the grace: it holds a place others may need.
  options.firstByteDeadline = std::min(Clock::now() + kFirstByteTime, start.loginDeadline);
  options.nameDeadline = std::min(Clock::now() + kNameTime, start.loginDeadline);
  options.waitMask = signals.WaitMask();
  options.stopRequested = StopRequested;
  options.readAfterEnd = [&node] {
    if (node != nullptr) node->ReadAfterEnd();
  };
  // Refused without a log line of its own: the ban was logged when it was made, and the
  // listener's summary counts these.
  if (RefuseBanned(board, socket, wire ? &*wire : nullptr, start, channel, options, settings)) return 0;
  std::unique_ptr<ServeLink> made =
      wire ? std::make_unique<ChannelLink>(wire->TakeChannel(), peer, options, logLine, start.transport->handshakes)
           : start.transport->make({board, settings, socket, peer, options, start.loginDeadline, logLine});
  if (!made) return 0; // answered without a link: a browser's request for the page, or a refusal
  if (wire && start.transport->startsAsRequest &&
      !static_cast<ChannelLink &>(*made).WaitForLinkUp(start.loginDeadline))
    return 0; // the same, answered by the link process
  if (start.transport->startsAsRequest) {
    if (const Admit admit = channel.AskToLogIn(); admit != Admit::Yes) {
      made->Write(RefusalText(admit));
      return 0;
    }
  }
  ServeLink &link = *made;

  try {
    KeyReader keys(link);
    keys.OnFirstDrop([&](const std::string &line) { BoardLog(board.LogFile(), 0).Host("peer " + peer + " " + line); });
    std::optional<std::string> name = LogIn(board, link, keys, channel, start, settings, signals.WaitMask());
    if (!name) return 0;
    link.EndLoginGrace();
    // What the login freed goes back to the system, not held dirty for the whole call.
    malloc_trim(0);
    std::optional<NodeLock> lock = TakeNode(board, channel, *name);
    if (!lock) {
      BoardLog(board.LogFile(), 0)
          .Host("peer " + peer + " busy: all " + std::to_string(board.Settings().nodes) + " nodes taken for " +
                QuotedText(*name));
      link.Write(kBusy);
      return 0;
    }
    NodeStatus status{getpid(), "", start.transport->name, peer, std::time(nullptr)};
    std::unique_ptr<NodeRegistry> registry = OpenNodeRegistry(board, true);
    try {
      registry->SetStatus(lock->Number(), status);
    } catch (const std::exception &error) {
      // The caller is served whether `board nodes` can say who they are or not.
      BoardLog(board.LogFile(), lock->Number()).Host("peer " + peer + " not in board nodes: " + error.what());
    }
    struct StatusGone {
      NodeRegistry &registry;
      int number;
      ~StatusGone() {
        try {
          registry.ClearStatus(number);
        } catch (const std::exception &) {
          // The listener drops the row when it reaps the node.
        }
      }
    } statusGone{*registry, lock->Number()};
    Node serving(board, link, keys, lock->Number(), settings, status, *registry);
    node = &serving;
    return serving.Run(*name);
  } catch (const std::exception &) {
    node = nullptr;
    link.Write(kCannotServe);
    throw; // the server logs why
  }
}

} // namespace board
