#include "board/serve/serve_node.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#include "board/data/area_cache.h"
#include "board/data/area_list.h"
#include "board/data/board_directory.h"
#include "board/data/login_records.h"
#include "board/data/node_registry.h"
#include "board/common/board_log.h"
#include "board/common/cp437.h"
#include "board/common/error.h"
#include "board/serve/admission.h"
#include "board/serve/check_login.h"
#include "board/serve/login.h"
#include "board/serve/node_channel.h"
#include "board/common/visible_text.h"
#include "board/serve/sign_up.h"
#include "board/serve/menu.h"
#include "board/serve/message_editor.h"
#include "board/serve/message_reader.h"
#include "board/serve/offline_transfer.h"
#include "board/plugin/module_loader.h"
#include "board/plugin/module_run.h"
#include "board/common/node_file.h"
#include "board/common/node_lock.h"
#include "board/common/node_status.h"
#include "board/data/password.h"
#include "board/serve/serve.h"
#include "board/plugin/session.h"
#include "board/serve/ssh_key.h"
#include "board/serve/ssh_link.h"
#include "board/serve/telnet_link.h"
#include "board/serve/web_link.h"
#include "board/serve/web_wire.h"
#include "board/terminal/terminal_output.h"

namespace board {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a module may go on calling the host after its caller has gone.
constexpr auto kModuleGrace = std::chrono::seconds(3);
constexpr size_t kAreaNumberLimit = 4;
// A browser's request for the page (or the upgrade) comes at once; an SSH client has this
// long for the key exchange and its login.
constexpr auto kWebRequestTime = std::chrono::seconds(30);
constexpr auto kSshLoginTime = std::chrono::seconds(120);

constexpr char kBusy[] = "\r\nAll nodes are busy. Please call again later.\r\n";
constexpr char kGoodbye[] = "\n\x07Goodbye, and thanks for calling.\n";
constexpr char kStopping[] = "\n\x07The board is shutting down. Goodbye.\n";
constexpr char kTimedOut[] = "\n\x07No input for too long; disconnecting.\n";
constexpr char kGraceOver[] = "\r\nNo login in time; disconnecting.\r\n";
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
Board OpenForCaller(const fs::path &directory, int socket) {
  try {
    return Board::Open(directory);
  } catch (const std::exception &) {
    [[maybe_unused]] ssize_t sent = ::send(socket, kCannotServe, sizeof kCannotServe - 1, MSG_NOSIGNAL);
    throw; // the server logs why
  }
}

// --- the node -----------------------------------------------------------------------------------

class Node {
public:
  Node(Board &board, ServeLink &link, KeyReader &keys, int number, const ServeSettings &settings, NodeStatus status,
       NodeRegistry &registry)
      : board_(board), link_(link), number_(number), settings_(settings), registry_(registry),
        log_(board.LogFile(), number),
        menu_(ReadMenu(board.IniFile())), keys_(keys), areas_(board.Data()), status_(std::move(status)) {}

  int Run(const std::string &name);
  // The link's report that it was read after it ended (see serve_node.h).
  void ReadAfterEnd();

private:
  void Note(const std::string &what) { log_.Host("peer " + link_.Peer() + " " + what); }
  void Show(const std::string &utf8, const UserRow &user);
  std::string Shown(const std::string &utf8, const UserRow &user) const; // the bytes Show writes
  // The user's terminal, in UTF-8 whatever their charset on a link that takes nothing else.
  TerminalSettings Terminal(const UserRow &user) const {
    TerminalSettings settings = CallerTerminal(board_.Settings(), user);
    settings.utf8 = settings.utf8 || link_.Utf8Only();
    return settings;
  }
  std::optional<char> ReadMenuKey();
  // What changed in the sets; `echo`, the key's echo, goes out with the module's first screen.
  std::string RunEntry(const MenuEntry &entry, const UserRow &user, const std::string &echo);
  void ChangeArea(const UserRow &user);
  void OfflineMail(MenuEntry::Action action, const UserRow &user);
  std::string Messages(MenuEntry::Action action, const UserRow &user);
  void EndOfCall(const UserRow &user);
  void ShowEndMessage(const UserRow *user = nullptr);

  Board &board_;
  ServeLink &link_;
  int number_;
  const ServeSettings &settings_;
  NodeRegistry &registry_;
  std::unique_ptr<RegistryHold> userHold_; // held for the whole call
  BoardLog log_;
  std::vector<MenuEntry> menu_;
  KeyReader &keys_; // every key of the call: login, menu, modules
  AreaCache areas_; // read again only when board.db changed
  ReadyModules modules_;
  std::string doing_ = "the menu"; // for the log line of a hang-up
  std::optional<Clock::time_point> readAfterEnd_;
  NodeStatus status_;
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

std::optional<char> Node::ReadMenuKey() {
  // Only a character chooses: the caller's cursor and function keys choose nothing, and
  // no byte of their sequences is taken for a key.
  while (auto press = keys_.Read(std::chrono::milliseconds(-1))) {
    if (press->kind != KeyPress::Kind::Character) continue;
    const char c = static_cast<char>(press->character);
    if (FindMenuEntry(menu_, c) != nullptr) return c;
  }
  return std::nullopt;
}

int Node::Run(const std::string &name) {
  ClearNodeRecord(board_.SystemDirectory(), number_);
  Note("node " + std::to_string(number_) + " for " + QuotedText(name));
  link_.Write("\r\n" + board_.Settings().name + ", node " + std::to_string(number_) + "\r\n");
  std::optional<UserRow> user = board_.Data().FindUser(name);
  if (user && settings_.oneNodePerUser) {
    std::string holder;
    bool refused = false;
    try {
      userHold_ = registry_.TakeUser(user->id, number_, holder);
      refused = !userHold_;
    } catch (const std::runtime_error &error) {
      // A system directory the node may not write: the call goes on, and the merge of
      // the stored sets keeps a second node's flips too.
      Note(std::string("one node per user not checked: ") + error.what());
    }
    if (refused) {
      const std::string where = holder.empty() ? "another node" : holder;
      link_.Write("\r\nYou are already logged in on " + where + ". Goodbye.\r\n");
      Note("login refused: " + QuotedText(user->name) + " is already on " + where);
      return 0;
    }
  }
  if (user) {
    status_.user = user->name;
    try {
      registry_.SetStatus(number_, status_);
    } catch (const std::exception &error) {
      Note(std::string("board nodes will not show the user: ") + error.what());
    }
  }
  std::string notice = user ? Messages(MenuEntry::Action::NewMail, *user) : std::string();
  while (user && !link_.Closed()) {
    keys_.SetBackspaceRule(user->delIsBackspace);
    const std::shared_ptr<const AreaTable> table = areas_.Current();
    const std::vector<AreaRow> &areas = table->rows;
    MenuView view{board_.Settings().name,
                  number_,
                  user->name,
                  user->currentArea,
                  {},
                  CountReadable(user->mailCheck, areas, *user),
                  CountReadable(user->combined, areas, *user),
                  notice};
    view.rows = link_.WindowRows() > 0 ? link_.WindowRows() : user->screenLines;
    view.columns = link_.WindowColumns() > 0 ? link_.WindowColumns() : 80;
    notice.clear();
    for (const AreaRow &area : areas) {
      if (area.number == user->currentArea) view.currentAreaName = area.name;
    }
    Show(MenuScreen(menu_, view), *user);
    // While the caller reads the menu, its modules are made ready for the key.
    for (const MenuEntry &entry : menu_) {
      if (entry.action != MenuEntry::Action::Module) continue;
      try {
        modules_.Prepare(board_.ModulePath(entry.module));
      } catch (const BoardError &) {
        // The entry says so when it is chosen.
      }
    }
    std::optional<char> key = ReadMenuKey();
    if (!key) break;
    const MenuEntry &entry = *FindMenuEntry(menu_, *key);
    // A module's first screen carries the echo of its key in the same write.
    const std::string echo = Shown(std::string(1, entry.key) + "\n", *user);
    if (entry.action != MenuEntry::Action::Module) link_.Write(echo);
    if (entry.action == MenuEntry::Action::LogOff) {
      Show(kGoodbye, *user);
      ClearNodeRecord(board_.SystemDirectory(), number_);
      Note("logoff " + QuotedText(user->name));
      return 0;
    }
    if (entry.action == MenuEntry::Action::ChangeArea) ChangeArea(*user);
    notice = Messages(entry.action, *user);
    if (entry.action == MenuEntry::Action::Module) notice = RunEntry(entry, *user, echo);
    if (entry.action == MenuEntry::Action::QwkDownload || entry.action == MenuEntry::Action::RepUpload)
      OfflineMail(entry.action, *user);
    // Each screen starts from the stored row, so a sysop's change meanwhile shows.
    user = board_.Data().FindUser(user->name);
  }
  // The record is empty before the last log line, so whoever reads that line sees an idle node.
  ClearNodeRecord(board_.SystemDirectory(), number_);
  if (!user) {
    Note("logoff: the user " + QuotedText(name) + " is no longer on the board");
  } else {
    EndOfCall(*user);
  }
  return 0;
}

std::string Node::RunEntry(const MenuEntry &entry, const UserRow &user, const std::string &echo) {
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
  const std::optional<UserRow> before = board_.Data().FindUser(user.name);
  RunOptions options;
  options.node = number_;
  options.utf8 = user.utf8 || link_.Utf8Only();
  options.areas = areas_.Current();
  options.changesOnly = settings_.changesOnly;
  options.keys = &keys_;
  options.stored = before ? &*before : nullptr;
  options.log = &log_;
  options.ahead = echo;
  options.peer = link_.Peer();
  RunForCaller(board_, user, link_, *module, entry.arguments, options);
  if (!link_.Closed()) doing_ = "the menu"; // else the log line of the hang-up names the module
  // Whatever the module left in its activity record, and however it ended.
  ClearNodeRecord(board_.SystemDirectory(), number_);
  // What changed in the sets while the module ran, the caller's doing or not.
  const std::optional<UserRow> after = board_.Data().FindUser(user.name);
  return before && after ? SetChanges(*before, *after, areas_.Current()->rows) : std::string();
}

// The message entries, and the new-mail check right after the login; answers the line
// the next menu screen shows.
std::string Node::Messages(MenuEntry::Action action, const UserRow &user) {
  using Action = MenuEntry::Action;
  if (action != Action::NewMail && action != Action::ReadArea && action != Action::PostMessage &&
      action != Action::ReadCombined)
    return {};
  CallerText text(link_, Terminal(user));
  MessageRoom room{board_, text, user, link_.WindowRows() > 0 ? link_.WindowRows() : user.screenLines,
                   link_.WindowColumns() > 0 ? link_.WindowColumns() : 80};
  doing_ = "the messages";
  NewMail mail = NewMail::Read;
  if (action == Action::NewMail) mail = CheckNewMail(room);
  if (action == Action::ReadArea) ReadArea(room, user.currentArea);
  if (action == Action::PostMessage) PostMessage(room, user.currentArea);
  if (action == Action::ReadCombined) ReadCombinedNew(room);
  if (link_.Closed()) return {};
  doing_ = "the menu";
  if (mail == NewMail::None) return kNoNewMail;
  if (mail == NewMail::Read) {
    text.Say("\x07 Press a key for the menu.");
    text.ReadKey();
  }
  text.Flush();
  return {};
}

void Node::ChangeArea(const UserRow &user) {
  Show("\n\x02 Message area number (Enter keeps " + std::to_string(user.currentArea) + "): \x07", user);
  std::optional<std::string> typed = ReadLine(link_, keys_, kAreaNumberLimit, true, true);
  if (!typed || typed->empty()) return;
  char *end = nullptr;
  const long number = std::strtol(typed->c_str(), &end, 10);
  bool allowed = false;
  if (*end == '\0') {
    const AreaRow *area = areas_.Current()->Find(static_cast<int>(std::clamp(number, 0L, long{AREA_SET_AREAS})));
    allowed = area != nullptr && MayAccess(user, area->access);
  }
  if (!allowed) {
    // The same answer for an area that is not there and one the caller may not enter.
    Show("\x06 There is no message area " + *typed + " for you. Press a key.", user);
    keys_.Read(std::chrono::milliseconds(-1));
    return;
  }
  board_.Data().SetCurrentArea(user.id, static_cast<int>(number));
}

void Node::OfflineMail(MenuEntry::Action action, const UserRow &user) {
  const bool download = action == MenuEntry::Action::QwkDownload;
  doing_ = download ? "the QWK download" : "the REP upload";
  OfflineCall call{board_, link_, [&](const std::string &text) { Show(text, user); },
                   [&](const std::string &line) { Note(line); }};
  try {
    download ? SendOfflineMail(call, user) : ReceiveReplies(call, user);
  } catch (const std::exception &error) {
    Note(std::string(download ? "qwk: " : "rep: ") + error.what());
    Show("\n\x06 That is not available just now.\n", user);
  }
  if (link_.Closed()) return;
  doing_ = "the menu";
  // The menu clears the screen: the outcome stays until the caller has read it.
  Show("\x02 Press a key.", user);
  keys_.Read(std::chrono::milliseconds(-1));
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
  session->StoreChanges();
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
bool RefuseBanned(Board &board, int socket, const NodeStart &start, NodeChannel &channel) {
  if (start.source.empty() || !board.Data().Logins().BannedUntil(start.source, std::time(nullptr))) return false;
  std::string text = kBannedText;
  if (start.transport == Transport::Web) {
    const std::string body = text.substr(2);
    text = "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  } else if (start.transport == Transport::Ssh) {
    text = text.substr(2);
  }
  [[maybe_unused]] ssize_t sent = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
  ::close(socket);
  channel.Banned();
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
                   [&](std::chrono::milliseconds delay) { return WaitOut(delay, waitMask); },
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
      return SignUp(link, keys, BoardSignUp(board, settings.signUp, note, check.turns, !link.Utf8Only()));
    };
  }
  std::optional<std::string> name;
  if (link.Handshake(hooks)) {
    name = link.SignedInUser();
    if (name) {
      note("login " + QuotedText(*name) + " over " + TransportName(link.Kind()));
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
  NodeSignals signals;
  NodeChannel channel(channelFd, signals.WaitMask(), StopRequested);
  Board board = OpenForCaller(start.board, socket);
  const ServeSettings settings = ReadServeSettings(board.IniFile());
  const std::string &peer = start.peer;
  // Refused without a log line of its own: the ban was logged when it was made, and the
  // listener's summary counts these.
  if (RefuseBanned(board, socket, start, channel)) return 0;

  Node *node = nullptr;
  LinkOptions options;
  options.inactivityLimit = settings.inactivity;
  options.loginDeadline = start.loginDeadline;
  options.waitMask = signals.WaitMask();
  options.stopRequested = StopRequested;
  options.readAfterEnd = [&node] {
    if (node != nullptr) node->ReadAfterEnd();
  };
  std::unique_ptr<ServeLink> made;
  if (start.transport == Transport::Web) {
    // Read afresh for every connection, so a renewed certificate is served without a restart.
    std::optional<TlsContext> tls;
    if (!settings.webTlsCert.empty()) tls.emplace(board.Directory() / settings.webTlsCert, board.Directory() / settings.webTlsKey);
    made = AnswerWebRequest(socket, peer, options, {board.Settings().name, tls ? &*tls : nullptr},
                            std::min(Clock::now() + kWebRequestTime, start.loginDeadline),
                            [&](const std::string &why) { BoardLog(board.LogFile(), 0).Host("peer " + peer + " web: " + why); });
    if (!made) return 0; // the page or one of its files, or a refusal
    if (const Admit admit = channel.AskToLogIn(); admit != Admit::Yes) {
      made->Write(RefusalText(admit));
      return 0;
    }
  } else if (start.transport == Transport::Ssh) {
    made = std::make_unique<SshLink>(socket, peer, options,
                                     SshSetup{board.Directory() / kHostKeyFile, settings.sshPromptUser,
                                              std::min(Clock::now() + kSshLoginTime, start.loginDeadline)});
  } else {
    made = std::make_unique<TelnetLink>(socket, peer, options);
  }
  ServeLink &link = *made;

  try {
    KeyReader keys(link);
    keys.OnFirstDrop([&](const std::string &line) { BoardLog(board.LogFile(), 0).Host("peer " + peer + " " + line); });
    std::optional<std::string> name = LogIn(board, link, keys, channel, start, settings, signals.WaitMask());
    if (!name) return 0;
    link.EndLoginGrace();
    std::optional<NodeLock> lock = TakeNode(board, channel, *name);
    if (!lock) {
      BoardLog(board.LogFile(), 0)
          .Host("peer " + peer + " busy: all " + std::to_string(board.Settings().nodes) + " nodes taken for " +
                QuotedText(*name));
      link.Write(kBusy);
      return 0;
    }
    NodeStatus status{getpid(), "", TransportName(start.transport), peer, std::time(nullptr)};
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
