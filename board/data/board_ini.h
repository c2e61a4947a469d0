// board.ini, the sysop's settings, read with inih. This file is the one that knows its
// sections and writes a new board's copy:
//
//   [board]    name, nodes (1..250), user (the caller `board run` serves when no --user is given)
//   [colours]  1..7 = the PC text attribute of each host colour (0x00..0xFF)
//   [paths]    system, modules, logs: directories, relative to the board directory
//   [menu]     what a caller may choose (below)
//   [messages] post level = 10   ; the level a caller needs to post; post level 12 = 50 for area 12
//              offer area = tagalong        ; the module run on leaving the reader of an area
//                                           ;   outside the mail-check set (empty: none)
//              offer on area change = no    ; yes: also after @area changes to such an area
//   [qwk]      id (1 to 8 letters or digits; from the board's name when missing),
//              max messages = 2500 (per packet), place, phone, sysop (for CONTROL.DAT),
//              welcome, news, goodbye (text files for the packet, relative to the board)
//   [ftn]      address = 21:1/101 (one per network; the first is the board's own in packets),
//              inbound, outbound, bad = directories (default ftn/inbound, ftn/outbound, ftn/bad),
//              link = 21:1/100 password-file=PATH [host=HOST:PORT] (one line per link; the
//                password is read from the file, never kept here), origin = the origin line's text,
//              binkp = 127.0.0.1:24554 (where binkd listens), toss on arrival, scan on post = no
//   [serve]    inactivity = 600   ; seconds a caller may type nothing before the node hangs up
//              one node per user = yes   ; no: a user may be on several nodes at once
//              telnet = 127.0.0.1:2323, ssh = 127.0.0.1:2222, web = 127.0.0.1:8023
//                (ADDRESS:PORT each, empty for none; a board.ini without ssh or web has none)
//              ssh prompt user = bbs   ; the SSH user who logs in at the board's prompt
//              web tls cert = PATH, web tls key = PATH   ; both: the web listener speaks HTTPS
//                (PEM files, relative to the board directory; empty for plain HTTP)
//              login grace = 60          ; seconds from the connection to a successful login
//              logins at once = N        ; connections not logged in yet (default: the node count)
//              logins per source = 3     ; of those, from one address (IPv6: one /64)
//              drop from = N             ; from this many logging in, newcomers are refused at
//              drop rate = 30            ;   random: this percent at first, all at `logins at once`
//              hashes at once = CORES    ; password checks at once across all nodes
//              sign up = no   ; yes: "new" at the login prompt makes a user; approve: at level 0
//              machine = NAME ; this server among those on one database (default: the host name)
//   [store]    kind = sqlite      ; board.db in this directory; postgresql: the database below
//              url = postgresql://USER@HOST:PORT/DBNAME   ; a libpq URL, never with a password
//              password file = PATH   ; the database password, mode 0600, the board's account's
//
// The menu:
//
//   [menu]
//   ; key = label | what the key does
//   M = Choose the areas checked for new mail | marklist /M
//   A = Change the current message area | @area
//   G = Log off | @logoff
//
// The key is one letter or digit (taken without regard to case). What the key does is a
// module (a name in the board's modules/ or a path) with its arguments, split at blanks,
// or one of the built-in entries @area (change the current message area), @logoff, @read
// (read the current area), @post (post in it), @newmail (the new-mail check) and @readnew
// (the new messages of the offline-mail areas), @qwk (download new messages as a QWK
// packet), @rep (upload a REP packet of replies) and @undo (the caller's last change to
// their sets undone).
// A menu that leaves out a built-in entry gets it under its usual key (A, G).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace board {

inline constexpr char kBoardIniFile[] = "board.ini";
inline constexpr int kMaxNodes = 250;

// The PC text attribute of host colours 1..7 (index 0 unused).
using HostColours = std::array<uint8_t, 8>;
inline constexpr HostColours kDefaultHostColours{0x07, 0x0B, 0x0A, 0x0E, 0x0D, 0x0C, 0x0F, 0x07};

struct BoardSettings {
  std::string name = "Zephyr BBS";
  int nodes = 4;
  std::string user;
  HostColours hostColours = kDefaultHostColours;
  std::filesystem::path system = "system";
  std::filesystem::path modules = "modules";
  std::filesystem::path logs = "logs";
};

struct MenuEntry {
  enum class Action { Module, ChangeArea, LogOff, ReadArea, PostMessage, NewMail, ReadCombined, QwkDownload, RepUpload,
                      Undo, WhoOnline, SendPage, Settings, Search };
  char key = 0; // upper case
  std::string label;
  Action action = Action::Module;
  std::string module;
  std::vector<std::string> arguments;
};

inline constexpr size_t kMenuLabelLimit = 60;

// Whether a caller may make their own user at the login prompt; Approve makes it at level 0,
// for the sysop to raise.
enum class SignUpMode { No, Yes, Approve };

// At most `count` sign-ups in any `period` (a minute, an hour, a day or a week).
struct SignUpBudget {
  int count = 3;
  std::chrono::seconds period{24 * 3600};
};

struct ServeSettings {
  std::chrono::seconds inactivity{600};
  bool oneNodePerUser = true;
  std::string telnet = "127.0.0.1:2323";
  std::string ssh;
  std::string web;
  std::string sshPromptUser = "bbs";
  std::filesystem::path webTlsCert, webTlsKey; // both empty: no TLS
  bool changesOnly = true; // a module's screen goes out as the difference from what the caller has
  std::chrono::seconds loginGrace{60};
  std::optional<int> loginsAtOnce; // unset: the node count
  int loginsPerSource = 3;
  std::optional<int> dropFrom; // unset: `logins at once`
  int dropRate = 30;
  std::optional<int> hashesAtOnce; // unset: the number of cores
  SignUpMode signUp = SignUpMode::No;
  SignUpBudget signUpsPerSource{3, std::chrono::hours(24)};   // an IPv4 address, an IPv6 /64
  SignUpBudget signUpsPerNetwork{10, std::chrono::hours(24)}; // an IPv4 /24
  std::string user; // the account a server started as root becomes; empty: the board directory's owner
  // How long a node whose caller has gone keeps trying to store the flips board.db refused.
  std::chrono::seconds storeRetry{300};
  std::vector<std::string> webHosts; // the names the page answers to; empty: the web address's and localhost
  std::string machine; // this machine's name among those serving one database; empty: the host name
};

struct MessageSettings {
  int postLevel = 0;                               // board-wide
  std::vector<std::pair<int, int>> areaPostLevels; // area, level: these override it
  std::string offerArea = "tagalong"; // run on leaving the reader of an area outside the mail check; empty: none
  bool offerOnAreaChange = false;     // and after the caller changes to such an area
  int PostLevel(int area) const;
};

inline constexpr int kDefaultQwkMessages = 2500;
inline constexpr int kMaxQwkMessages = 100000;

struct QwkSettings {
  std::string id; // upper case
  int maxMessages = kDefaultQwkMessages;
  std::string place, phone, sysop = "Sysop";
  std::filesystem::path welcome, news, goodbye; // empty: none
  bool includeOwn = false; // the caller's own messages come back in the packet
};

struct FtnLinkSetting {
  std::string address;                // ZONE:NET/NODE[.POINT]
  std::filesystem::path passwordFile; // relative to the board directory; empty: no password
  std::string host;                   // HOST:PORT binkd calls; empty: the link calls us
};

struct FtnSettings {
  std::vector<std::string> addresses;
  std::filesystem::path inbound = "ftn/inbound", outbound = "ftn/outbound", bad = "ftn/bad";
  std::vector<FtnLinkSetting> links;
  std::string origin;
  std::string binkp = "127.0.0.1:24554";
  bool tossOnArrival = false, scanOnPost = false;
};

enum class StoreKind { Sqlite, Postgresql };

struct StoreSettings {
  StoreKind kind = StoreKind::Sqlite;
  std::string url;                    // kind postgresql
  std::filesystem::path passwordFile; // empty: the database asks for none; relative to the board directory
};

// Each reader takes its own sections and throws BoardError for a value there that is not
// one (or a file inih cannot read), so a damaged [menu] does not stop `board run`.
BoardSettings ReadBoardIni(const std::filesystem::path &file);
// The entries in board.ini's order, the built-ins added.
std::vector<MenuEntry> ReadMenu(const std::filesystem::path &file);
ServeSettings ReadServeSettings(const std::filesystem::path &file);
QwkSettings ReadQwkSettings(const std::filesystem::path &file);
MessageSettings ReadMessageSettings(const std::filesystem::path &file);
FtnSettings ReadFtnSettings(const std::filesystem::path &file);
StoreSettings ReadStoreSettings(const std::filesystem::path &file); // kind postgresql without a url refused

// The entry for `key` (any case); null when there is none.
const MenuEntry *FindMenuEntry(const std::vector<MenuEntry> &menu, char key);

// The [store] section for `settings`.
std::string StoreIniText(const StoreSettings &settings);
// board.ini's text `ini` with its [store] section (added at the end when it has none) as `settings`.
std::string WithStoreSection(const std::string &ini, const StoreSettings &settings);

// A new board's board.ini: `settings`, the default menu and the [serve] defaults.
std::string BoardIniText(const BoardSettings &settings);
// The [menu] section a new board gets: both pickers, the bulk commands, TAGALONG and
// the built-in entries.
std::string DefaultMenuIniText();

} // namespace board
