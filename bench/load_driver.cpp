// The load driver: whole sessions against a real `board serve` on loopback. It makes a
// demo board in a temporary directory, starts the server on free ports, logs its callers
// in over --transport (telnet: the tests' telnet client; ssh: Debian's ssh in a
// pseudo-terminal, by password; web: the tests' WebSocket client), opens the mail-check
// picker for each, and measures one of:
//
//   latency  key to screen at the caller's socket: from a cursor key's send to the first
//            byte of its answer and to the last (the help line's closing carriage return),
//            p50 / p99 / max, with --callers callers typing at once, each --keys keys,
//            --think-ms apart; beside it the floor in the same run: as many callers typing
//            alike at a server that answers each key with the board's bytes for it, a
//            process per connection, and the same with a relay process in each connection
//   idle     what a node costs while --callers callers sit in the picker for --seconds
//            without typing: CPU time and wake-ups (times the scheduler ran it) from
//            /proc/PID/task/*/schedstat, resident size (VmRSS, peak VmHWM) and its
//            proportional share (Pss, from /proc/PID/smaps_rollup)
//   escape   how long a lone ESC takes to end the picker, and whether ESC [ B sent in
//            three packets --gap-ms apart still moves the bar as one key; for a caller
//            that acknowledges at once, one that delays its ACKs as a person's terminal
//            does (TCP_QUICKACK off, --pause-ms between keys), and one behind a relay
//            that holds each chunk --relay-ms each way; each beside the caller's own
//            least round trip plus the least wait
//   memory   where the pages go of --callers callers' nodes in the picker (every process
//            the server made for them) and of the listener before and with them: Pss
//            and private pages from /proc/PID/smaps, by what each mapping is (heap, the
//            link libraries, SQLite, libvterm, the module, other libraries, the rest)
//   page     the menu key M to the picker's first page at the socket (first byte, last
//            byte), on a board of --areas areas, --repeats times typed at once and
//            --repeats times each after --pause-ms; beside it the same at a server
//            replaying the board's page and menu (and with a relay process in between)
//   logins   --callers callers type their password at the same moment: the peak of the
//            server's memory (Pss of the listener and every process it made) above the
//            idle server, and the time from each password's Enter to the menu
//   names    --repeats probes each of a wrong password for an existing user and for a
//            name that is no user, one try a connection, alternating: Enter to "Login
//            incorrect." (the failed-login records cleared between probes, so no delay of
//            the guessing rules comes into it)
//   guesses  --callers sources (127.0.0.2 and up) guess the demo user's password for
//            --seconds, each connecting again whenever it is cut off: guesses answered
//            a second, refusals, and whether the right password from a fresh source
//            then gets in (the owner is never locked out for good)
//   door     --callers sources (127.0.3.1 and up) each hold, for as long as the run lasts,
//            their per-source cap of silent connections on every transport (two telnet
//            and one SSH login, eight of the page's), each opened again --gap-ms after
//            the board closes it; meanwhile --repeats callers from another address, one after
//            another, log in over telnet: how many reach the menu within 2 s, and their
//            times (the 4-node board's own admission settings)
//   flood    --rate new SSH connections a second for --seconds, each from the next of
//            1016 sources (127.0.4.1 and up) and closed once answered: connect to the
//            first byte of the SSH banner (p50 / p99 / max), and how many the board
//            refused (a refusal line, or closed unanswered) instead (the 4-node board's
//            own admission settings)
//
// --window COLUMNSxROWS is the window a telnet caller reports (65535x65535: past the bound
// every link keeps), for latency's redraws and idle's memory at that size.
//
// Everything is bounded: at most 250 callers, a limit on keys, and --time-limit seconds
// for the whole run, after which the driver exits with 2. It prints one JSON object on
// standard output and a summary on standard error, and leaves nothing behind: the server
// is stopped (and killed if it must be), the board removed. A driver killed outright still
// takes its server with it (a parent-death signal); only the board's directory stays.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "board/data/board_directory.h"
#include "board/links/polled_link.h"
#include "board/terminal/caller_link.h"
#include "tests/support/screen.h"
#include "tests/support/served_board.h"
#include "tests/support/telnet_client.h"
#include "tests/support/web_caller.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kUser[] = "Demo";
constexpr char kPassword[] = "load-driver";
constexpr char kNamePrompt[] = "Name: ";
constexpr char kPasswordPrompt[] = "Password: ";
constexpr char kMenuPrompt[] = "your choice:";
constexpr char kHelpLineEnd[] = "Next Page\r"; // every picker answer ends with the help line
constexpr char kDown[] = "\x1b[B";
constexpr char kUp[] = "\x1b[A";
constexpr int kFirstCellRow = 4; // the picker's first row of cells; a Down takes the bar a row lower
constexpr int kBlue = 1;         // the bar's background
constexpr int kMaxCallers = 250;
constexpr int kMaxKeys = 100000;
constexpr int kMaxAreas = 1000;
constexpr int kLoginsAtOnce = 8; // a password check takes 64 MiB for a moment
constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kLocalNode = 4; // `board run`'s node: the one the escape run's three callers leave free

struct DriverError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --- options ------------------------------------------------------------------------------------

struct Options {
  std::string mode;
  std::string transport = "telnet";
  std::string boardExecutable;
  int callers = 1;
  int keys = 200;
  int thinkMs = 0;
  int seconds = 30;
  int gapMs = 20;
  int escapes = 5;
  int pauseMs = 300;
  int relayMs = 20;
  int areas = 0; // 0: the demo board's own
  int repeats = 30;
  int timeLimit = 180;
  int rate = 800; // flood: connections a second
  int windowColumns = kColumns, windowRows = kRows; // what a telnet caller reports (NAWS)
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: load_driver latency|idle|escape|memory|page|logins|names|guesses|door|flood --board-exe PATH\n"
               "                   [--transport telnet|ssh|web] [--callers N] [--keys N]\n"
               "                   [--think-ms N] [--seconds N] [--gap-ms N] [--escapes N] [--areas N]\n"
               "                   [--pause-ms N] [--relay-ms N] [--repeats N] [--time-limit N]\n"
               "                   [--window COLUMNSxROWS] [--rate N]\n");
  std::exit(64);
}

Options ParseOptions(int argc, char **argv) {
  if (argc < 2) Usage();
  Options options;
  options.mode = argv[1];
  if (options.mode != "latency" && options.mode != "idle" && options.mode != "escape" && options.mode != "page" &&
      options.mode != "memory" && options.mode != "logins" && options.mode != "names" && options.mode != "guesses" &&
      options.mode != "door" && options.mode != "flood")
    Usage();
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) Usage();
    std::string value = argv[++i];
    auto number = [&](int low, int high) {
      char *end = nullptr;
      long parsed = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || parsed < low || parsed > high) Usage();
      return static_cast<int>(parsed);
    };
    if (name == "--board-exe") {
      options.boardExecutable = value;
    } else if (name == "--transport") {
      if (value != "telnet" && value != "ssh" && value != "web") Usage();
      options.transport = value;
    } else if (name == "--callers") {
      options.callers = number(1, kMaxCallers);
    } else if (name == "--keys") {
      options.keys = number(1, kMaxKeys);
    } else if (name == "--think-ms") {
      options.thinkMs = number(0, 10000);
    } else if (name == "--seconds") {
      options.seconds = number(1, 600);
    } else if (name == "--gap-ms") {
      options.gapMs = number(0, 500);
    } else if (name == "--escapes") {
      options.escapes = number(1, 100);
    } else if (name == "--pause-ms") {
      options.pauseMs = number(0, 5000);
    } else if (name == "--relay-ms") {
      options.relayMs = number(0, 500);
    } else if (name == "--areas") {
      options.areas = number(1, kMaxAreas);
    } else if (name == "--repeats") {
      options.repeats = number(1, 1000);
    } else if (name == "--rate") {
      options.rate = number(1, 5000);
    } else if (name == "--time-limit") {
      options.timeLimit = number(1, 3600);
    } else if (name == "--window") {
      // Telnet's own range, so a window past the node's bound can be reported.
      const size_t cross = value.find('x');
      if (cross == std::string::npos) Usage();
      const std::string whole = value;
      value = whole.substr(0, cross);
      options.windowColumns = number(1, 65535);
      value = whole.substr(cross + 1);
      options.windowRows = number(1, 65535);
    } else {
      Usage();
    }
  }
  if (options.boardExecutable.empty()) Usage();
  return options;
}

// Areas after the demo board's own, up to `count` in all, readable by everyone.
void AddAreas(const fs::path &directory, int count) {
  board::Board board = board::Board::Open(directory);
  const int have = static_cast<int>(board.Data().Areas().size());
  static const char *const names[] = {"General Chatter", "Programming in C", "DOS Utilities", "Games and Doors",
                                      "Ham Radio Operators", "Local Events", "Pascal and Modula-2"};
  for (int number = have + 1; number <= count; ++number) {
    board::AreaRow area;
    area.number = number;
    area.name = std::string(names[number % std::size(names)]) + " " + std::to_string(number);
    board.Data().AddArea(area);
  }
}

// --- /proc ----------------------------------------------------------------------------------------

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What the scheduler says of a process, summed over its threads: nanoseconds on a CPU,
// and the times it was put on one (a wake-up, or a turn after being preempted).
struct Scheduled {
  double cpuNs = 0;
  double runs = 0;
};

std::optional<Scheduled> SchedulerFigures(pid_t pid) {
  std::error_code error;
  fs::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error) return std::nullopt;
  Scheduled figures;
  for (const auto &task : tasks) {
    std::istringstream fields(ReadFile(task.path() / "schedstat"));
    double onCpu = 0, waiting = 0, runs = 0;
    if (fields >> onCpu >> waiting >> runs) {
      figures.cpuNs += onCpu;
      figures.runs += runs;
    }
  }
  return figures;
}

// A "Name:   N kB" line of a /proc file, in MiB; -1 when missing.
double KibLine(const fs::path &file, const std::string &name) {
  std::istringstream lines(ReadFile(file));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::atof(line.c_str() + name.size() + 1) / 1024.0;
  }
  return -1;
}

double StatusMib(pid_t pid, const std::string &field) {
  return KibLine("/proc/" + std::to_string(pid) + "/status", field);
}
double PssMib(pid_t pid) { return KibLine("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss"); }

// What a mapping of /proc/PID/smaps is, by its name.
std::string MappingGroup(const std::string &name) {
  const std::string base = name.substr(name.rfind('/') + 1);
  auto has = [&](const char *part) { return base.find(part) != std::string::npos; };
  if (name == "[heap]") return "heap";
  if (name.empty()) return "anonymous";
  if (name == "[stack]") return "stack";
  if (has("libssh")) return "libssh";
  if (has("libcrypto") || has("libssl")) return "openssl";
  if (has("libsqlite3") || has(".db-shm")) return "sqlite";
  if (has("libvterm")) return "libvterm";
  if (base == "marklist.so" || base == "tagalong.so") return "module";
  if (base == "board") return "board";
  if (has(".so")) return "other_libraries";
  return "other";
}

// Pss and private pages (KiB) of a process by mapping group.
struct Pages {
  std::map<std::string, double> pss, privateKib, dirtyKib;
};

void AddPages(pid_t pid, Pages &pages) {
  std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/smaps"));
  std::string line, group = "other";
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line.find(' ') < colon) {
      // A mapping's first line: range, permissions, offset, device, inode, then its name.
      std::istringstream fields(line);
      std::string skip, name;
      for (int i = 0; i < 5; ++i) fields >> skip;
      std::getline(fields >> std::ws, name);
      group = MappingGroup(name);
      continue;
    }
    const std::string key = line.substr(0, colon);
    const double kib = std::atof(line.c_str() + colon + 1);
    if (key == "Pss") pages.pss[group] += kib;
    if (key == "Private_Clean" || key == "Private_Dirty") pages.privateKib[group] += kib;
    if (key == "Private_Dirty") pages.dirtyKib[group] += kib;
  }
}

// Every process under `parent`, its children's children too.
std::vector<pid_t> Descendants(pid_t parent) {
  std::vector<pid_t> all = support::ChildrenOf(parent);
  for (size_t i = 0; i < all.size(); ++i)
    for (pid_t child : support::ChildrenOf(all[i])) all.push_back(child);
  return all;
}

// --- a caller --------------------------------------------------------------------------------------

// One caller's connection: a descriptor to wait on, what came so far, keys out.
class Connection {
public:
  virtual ~Connection() = default;
  virtual int Fd() const = 0;
  virtual bool Closed() const = 0;
  virtual void ReadAvailable() = 0;
  virtual const std::string &Received() const = 0;
  virtual void Send(std::string_view keys) = 0;
  virtual bool LogsInItself() const { return false; } // no Name: and Password: prompts
};

class TelnetConnection : public Connection {
public:
  explicit TelnetConnection(int port, const std::string &source = "", int columns = kColumns, int rows = kRows)
      : client_(port, {.columns = columns, .rows = rows, .terminalType = "ANSI", .source = source}) {}
  int Fd() const override { return client_.Socket(); }
  bool Closed() const override { return client_.Closed(); }
  void ReadAvailable() override { client_.ReadAvailable(); }
  const std::string &Received() const override { return client_.Received(); }
  void Send(std::string_view keys) override { client_.Type(keys); }

private:
  support::TelnetClient client_;
};

// ssh in a terminal of its own: the key to screen a caller sees includes the client.
class SshConnection : public Connection {
public:
  explicit SshConnection(const std::vector<std::string> &argv) : process_(argv, kRows, kColumns) {}
  int Fd() const override { return process_.Terminal(); }
  bool Closed() const override { return process_.Ended(); }
  void ReadAvailable() override { process_.ReadAvailable(); }
  const std::string &Received() const override { return process_.Output(); }
  void Send(std::string_view keys) override { process_.Write(keys); }
  bool LogsInItself() const override { return true; }

private:
  pty::Process process_;
};

class WebConnection : public Connection {
public:
  explicit WebConnection(int port) : caller_(port, kRows, kColumns) {
    if (!caller_.Upgraded()) throw DriverError("the WebSocket upgrade failed: " + caller_.Answer());
  }
  int Fd() const override { return caller_.Socket(); }
  bool Closed() const override { return caller_.Closed(); }
  void ReadAvailable() override { caller_.ReadAvailable(); }
  const std::string &Received() const override { return caller_.Output(); }
  void Send(std::string_view keys) override { caller_.Type(keys); }

private:
  servetest::WebCaller caller_;
};

// A caller with a screen: only what changed is sent, so whether an answer is whole is
// read off the screen (where the bar is), not off its bytes.
class Caller {
public:
  explicit Caller(std::unique_ptr<Connection> connection) : client_(std::move(connection)) {}
  // A telnet caller from `source` (empty: 127.0.0.1).
  Caller(int port, const std::string &source = "") : Caller(std::make_unique<TelnetConnection>(port, source)) {}

  int Socket() const { return client_->Fd(); }
  bool Closed() const { return client_->Closed(); }
  bool LogsInItself() const { return client_->LogsInItself(); }
  // From now on every read leaves the ACK to the kernel's delayed-ACK timer, as a
  // person's terminal between keys does (the kernel turns quick ACKs back on by itself).
  void DelayAcks() {
    delayAcks_ = true;
    HoldAcks();
  }
  // Takes in what arrived; false when nothing new did.
  bool ReadAvailable() {
    client_->ReadAvailable();
    if (delayAcks_) HoldAcks();
    const std::string &received = client_->Received();
    if (received.size() == fed_) return false;
    screen_.Feed(std::string_view(received).substr(fed_));
    fed_ = received.size();
    return true;
  }
  void Mark() { mark_ = client_->Received().size(); }
  // What arrived after the last Type or Mark.
  bool Saw(std::string_view part) const { return client_->Received().find(part, mark_) != std::string::npos; }
  std::string SinceType() const { return client_->Received().substr(mark_); }
  void Type(std::string_view keys) {
    mark_ = client_->Received().size();
    client_->Send(keys);
  }
  void TypeSlowly(std::string_view keys, milliseconds gap) { // one packet a byte
    mark_ = client_->Received().size();
    for (char c : keys) {
      client_->Send(std::string_view(&c, 1));
      std::this_thread::sleep_for(gap); // the gap is what is measured
    }
  }
  // The bar on the cell row `row` of the first column, and on no other.
  bool BarOn(int row) const {
    for (int r = kFirstCellRow; r < kRows - 3; ++r) {
      if ((screen_.Background(r, 1) == kBlue) != (r == row)) return false;
    }
    return true;
  }

private:
  void HoldAcks() const {
    const int quick = 0;
    setsockopt(client_->Fd(), IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
  }

  std::unique_ptr<Connection> client_;
  bool delayAcks_ = false;
  term::Screen screen_{kRows, kColumns};
  size_t fed_ = 0;
  size_t mark_ = 0;
};

// --- a line with a delay ---------------------------------------------------------------------------

// One connection to the board through a line that passes every chunk on `delay` after it
// came, both ways and in order: a round trip the board's own socket does not see.
class DelayRelay {
public:
  DelayRelay(int boardPort, milliseconds delay) : boardPort_(boardPort), delay_(delay) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0 ||
        pipe2(stop_, O_CLOEXEC) != 0)
      throw DriverError("no listening socket for the relay");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~DelayRelay() {
    const char byte = 0;
    (void)!write(stop_[1], &byte, 1);
    thread_.join();
    for (int fd : {listener_, caller_, board_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  DelayRelay(const DelayRelay &) = delete;
  DelayRelay &operator=(const DelayRelay &) = delete;

  int Port() const { return port_; }

private:
  struct Direction {
    int from = -1, to = -1;
    std::deque<std::pair<Clock::time_point, std::string>> queue;
    bool open = true;
  };

  void Serve() {
    pollfd first[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(first, 2, -1) <= 0 || first[1].revents != 0) return;
    caller_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    board_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(boardPort_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (caller_ < 0 || board_ < 0 || connect(board_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
      return;
    const int noDelay = 1; // a chunk leaves when it is due, as on the line
    for (int fd : {caller_, board_}) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    Direction up{caller_, board_, {}, true}, down{board_, caller_, {}, true};
    while (up.open || down.open) {
      auto wake = Clock::now() + std::chrono::seconds(1);
      for (const Direction *d : {&up, &down})
        if (!d->queue.empty()) wake = std::min(wake, d->queue.front().first);
      pollfd wanted[3] = {
          {up.open ? up.from : -1, POLLIN, 0}, {down.open ? down.from : -1, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      const auto left = std::chrono::ceil<milliseconds>(wake - Clock::now()).count();
      poll(wanted, 3, static_cast<int>(std::max<long long>(0, left)));
      if (wanted[2].revents != 0) return;
      for (auto [d, ready] : {std::pair{&up, wanted[0].revents != 0}, std::pair{&down, wanted[1].revents != 0}}) {
        if (ready) {
          char buffer[4096];
          const ssize_t got = recv(d->from, buffer, sizeof buffer, 0);
          if (got <= 0) {
            d->open = false;
            shutdown(d->to, SHUT_WR);
          } else {
            d->queue.emplace_back(Clock::now() + delay_, std::string(buffer, static_cast<size_t>(got)));
          }
        }
        while (!d->queue.empty() && d->queue.front().first <= Clock::now()) {
          const std::string &bytes = d->queue.front().second;
          if (send(d->to, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
            d->open = false;
          d->queue.pop_front();
        }
      }
    }
  }

  int boardPort_;
  milliseconds delay_;
  int port_ = 0;
  int listener_ = -1, caller_ = -1, board_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// --- the board, the server and its callers --------------------------------------------------------

class Run {
public:
  Run(const Options &options, int nodes)
      : deadline_(Clock::now() + std::chrono::seconds(options.timeLimit)),
        board_(options.boardExecutable, kPassword, nodes, "load_driver"), transport_(options.transport),
        windowColumns_(options.windowColumns), windowRows_(options.windowRows) {
    // Only the transport measured, on a free port: no fixed ports to meet another board on.
    // The door is tried on every transport at once, with the board's own admission.
    const bool door = options.mode == "door" || options.mode == "flood";
    const bool ssh = transport_ == "ssh" || door, web = transport_ == "web" || door;
    board_.Set("serve", "ssh", ssh ? "127.0.0.1:0" : "");
    board_.Set("serve", "web", web ? "127.0.0.1:0" : "");
    board_.Set("serve", "one node per user", "no"); // every caller is the demo user
    // Every caller comes from the loopback address, all at once.
    if (!door) {
      board_.Set("serve", "logins per source", std::to_string(nodes));
      board_.Set("serve", "logins at once", std::to_string(nodes));
    }
    if (options.areas > 0) AddAreas(board_.Board(), options.areas);
    // A driver killed outright takes its server with it.
    server_ = support::StartServe(board_, ssh, web, ports_, std::chrono::seconds(20), pty::Orphaned::Stops);
    if (ssh) {
      const pty::Captured key = board_.Run({"ssh-key"});
      if (key.status.code != 0) throw DriverError("board ssh-key: " + key.err);
      std::ofstream(board_.Directory() / "known_hosts")
          << "[127.0.0.1]:" << ports_.ssh << " " << key.out.substr(key.out.find('\n') + 1);
      const fs::path askPass = board_.Directory() / "askpass";
      std::ofstream(askPass) << "#!/bin/sh\necho '" << kPassword << "'\n";
      fs::permissions(askPass, fs::perms::owner_all);
    }
  }

  // A caller by --transport; a telnet one to `telnetPort` when given (a relay's).
  std::unique_ptr<Caller> Call(int telnetPort = 0) const {
    if (transport_ == "web") return std::make_unique<Caller>(std::make_unique<WebConnection>(ports_.web));
    if (transport_ == "ssh") {
      const fs::path directory = board_.Directory();
      return std::make_unique<Caller>(std::make_unique<SshConnection>(std::vector<std::string>{
          "/usr/bin/env", "SSH_ASKPASS=" + (directory / "askpass").string(), "SSH_ASKPASS_REQUIRE=force", "TERM=ansi",
          "ssh", "-F", "/dev/null", "-e", "none", "-tt", "-o",
          "UserKnownHostsFile=" + (directory / "known_hosts").string(), "-o", "StrictHostKeyChecking=yes", "-o",
          "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no", "-p", std::to_string(ports_.ssh), "-l",
          kUser, "127.0.0.1"}));
    }
    return std::make_unique<Caller>(
        std::make_unique<TelnetConnection>(telnetPort > 0 ? telnetPort : ports_.telnet, "", windowColumns_, windowRows_));
  }
  ~Run() {
    if (!server_) return;
    kill(server_->Pid(), SIGTERM);
    server_->Wait(std::chrono::seconds(20)); // the Process kills what did not end
  }
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;

  pid_t ServerPid() const { return server_->Pid(); }
  int Port() const { return ports_.telnet; }
  const support::ServePorts &Ports() const { return ports_; }
  const support::DemoBoard &Board() const { return board_; }
  void ReadServer() { server_->ReadAvailable(); }

  void CheckTime() const {
    if (Clock::now() >= deadline_) throw DriverError("the run passed its time limit");
  }

  // Reads from every caller until `done` holds for each.
  void WaitAll(const std::vector<Caller *> &callers, const std::function<bool(const Caller &)> &done) {
    std::vector<Caller *> waiting = callers;
    auto holds = [&](Caller *caller) { return done(*caller); };
    std::erase_if(waiting, holds);
    while (!waiting.empty()) {
      CheckTime();
      server_->ReadAvailable();
      std::vector<pollfd> wanted;
      for (Caller *caller : waiting) wanted.push_back({caller->Socket(), POLLIN, 0});
      poll(wanted.data(), wanted.size(), 50);
      for (size_t i = 0; i < waiting.size(); ++i) {
        if (wanted[i].revents == 0) continue;
        waiting[i]->ReadAvailable();
        if (waiting[i]->Closed()) throw DriverError("a caller was hung up on: " + server_->Output());
      }
      std::erase_if(waiting, holds);
    }
  }
  void WaitAll(const std::vector<Caller *> &callers, std::string_view part) {
    WaitAll(callers, [&](const Caller &caller) { return caller.Saw(part); });
  }
  void Wait(Caller &caller, std::string_view part) { WaitAll({&caller}, part); }
  void WaitForBar(Caller &caller, int row) {
    WaitAll({&caller}, [&](const Caller &c) { return c.BarOn(row); });
  }

  // Connects, logs in, opens the mail-check picker and brings its bar up on the first
  // cell; a few callers log in at once.
  std::vector<std::unique_ptr<Caller>> IntoPicker(int count, int telnetPort = 0) {
    std::vector<std::unique_ptr<Caller>> callers;
    for (int first = 0; first < count; first += kLoginsAtOnce) {
      std::vector<Caller *> group;
      for (int i = first; i < std::min(count, first + kLoginsAtOnce); ++i) {
        callers.push_back(Call(telnetPort));
        group.push_back(callers.back().get());
      }
      if (!group.front()->LogsInItself()) {
        WaitAll(group, kNamePrompt);
        for (Caller *caller : group) caller->Type(std::string(kUser) + "\r");
        WaitAll(group, kPasswordPrompt);
        for (Caller *caller : group) caller->Type(std::string(kPassword) + "\r");
      }
      WaitAll(group, kMenuPrompt);
      for (Caller *caller : group) caller->Type("M");
      WaitAll(group, kHelpLineEnd);
      for (Caller *caller : group) caller->Type(kDown);
      WaitAll(group, [](const Caller &caller) { return caller.BarOn(kFirstCellRow); });
    }
    return callers;
  }

private:
  Clock::time_point deadline_;
  support::DemoBoard board_;
  std::string transport_;
  int windowColumns_, windowRows_;
  std::unique_ptr<pty::Process> server_;
  support::ServePorts ports_;
};

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double Mean(const std::vector<double> &values) {
  double sum = 0;
  for (double value : values) sum += value;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

std::string Json(const std::map<std::string, double> &figures, const std::string &mode) {
  std::ostringstream out;
  out << "{\"mode\": \"" << mode << '"';
  for (const auto &[name, value] : figures) out << ", \"" << name << "\": " << value;
  out << "}";
  return out.str();
}

// --- the floor: a server that answers each key with the board's own bytes ------------------------

// A process per connection, as the board has a node per caller, that answers every chunk
// it reads that is a key it knows with that key's recorded answer in one write: what a
// key to screen costs with nothing between the read and the write. The child uses only
// system calls, so forking beside the driver's threads is safe.
//
// With `relayed`, each connection's answers come through a second process that passes the
// bytes on over a local socket, as the board's link process does for its node: the floor
// with the board's two extra hops and nothing else.
class ReplayServer {
public:
  explicit ReplayServer(std::vector<std::pair<std::string, std::string>> answers, bool relayed = false)
      : answers_(std::move(answers)), relayed_(relayed) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        listen(listener, kMaxCallers) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
      throw DriverError("no listening socket for the replay floor");
    port_ = ntohs(address.sin_port);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw DriverError("no process for the replay floor");
    if (pid_ == 0) {
      setpgid(0, 0); // the connections' processes go with it
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      signal(SIGCHLD, SIG_IGN);
      for (;;) {
        int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0) continue;
        if (fork() == 0) {
          close(listener);
          if (relayed_) Relay(caller);
          Answer(caller);
        }
        close(caller);
      }
    }
    setpgid(pid_, pid_);
    close(listener);
  }
  ~ReplayServer() {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ReplayServer(const ReplayServer &) = delete;
  ReplayServer &operator=(const ReplayServer &) = delete;

  int Port() const { return port_; }

private:
  // Forks the answering side on one end of a local socket and relays between it and the
  // caller in this process, one read and one write a chunk; returns in the answering side
  // with its end of the socket in place of the caller's.
  void Relay(int &caller) const {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) _exit(1);
    if (fork() == 0) {
      close(ends[0]);
      close(caller);
      caller = ends[1];
      return;
    }
    close(ends[1]);
    const int noDelay = 1;
    setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    char buffer[8192];
    pollfd wanted[2] = {{caller, POLLIN, 0}, {ends[0], POLLIN, 0}};
    for (;;) {
      if (poll(wanted, 2, -1) < 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (wanted[i].revents == 0) continue;
        const ssize_t got = read(wanted[i].fd, buffer, sizeof buffer);
        if (got <= 0 || write(wanted[1 - i].fd, buffer, static_cast<size_t>(got)) != got) _exit(0);
      }
    }
  }

  [[noreturn]] void Answer(int caller) const {
    const int noDelay = 1; // as the board's links: every write is a whole answer
    setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    char buffer[512];
    for (;;) {
      const ssize_t got = read(caller, buffer, sizeof buffer);
      if (got <= 0) _exit(0);
      const std::string_view chunk(buffer, static_cast<size_t>(got));
      for (const auto &[key, answer] : answers_) {
        if (chunk != key) continue;
        if (write(caller, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) _exit(0);
        break;
      }
    }
  }

  std::vector<std::pair<std::string, std::string>> answers_;
  bool relayed_ = false;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A plain connection to the replay floor, set as the board's callers set theirs.
class FloorCaller {
public:
  explicit FloorCaller(int port) {
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ < 0 || connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
      throw DriverError("no connection to the replay floor");
    const int noDelay = 1;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  }
  ~FloorCaller() { close(socket_); }
  FloorCaller(const FloorCaller &) = delete;
  FloorCaller &operator=(const FloorCaller &) = delete;

  int Socket() const { return socket_; }
  void Type(std::string_view key) {
    received_ = 0;
    if (send(socket_, key.data(), key.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(key.size()))
      throw DriverError("the replay floor hung up");
  }
  // Reads what came; true once `whole` bytes have since the key.
  bool ReadUntil(size_t whole) {
    char buffer[8192];
    const ssize_t got = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0) throw DriverError("the replay floor hung up");
    if (got > 0) received_ += static_cast<size_t>(got);
    return received_ >= whole;
  }

private:
  int socket_ = -1;
  size_t received_ = 0;
};

// Callers that each type a key, wait for its whole answer and then `think`, and type the
// next, `keys` in all, starting a think time apart from one another: the board's callers and
// the floor's are typed at alike. `type(i, sentAt)` sends caller i's next key (the clock read
// before the write: on loopback the answer may come during it); `answered(i, arrived,
// waiting)` reads what came for caller i and says whether the key's whole answer is in
// (`waiting`: a key of caller i is out; what comes otherwise is only read).
void TypePaced(Run &run, const std::vector<int> &sockets, int keys, milliseconds think,
               const std::function<void(size_t, Clock::time_point)> &type,
               const std::function<bool(size_t, Clock::time_point, bool)> &answered) {
  struct Pace {
    int keysLeft;
    bool waiting = false;
    Clock::time_point nextAt{};
  };
  std::vector<Pace> paces(sockets.size(), Pace{keys});
  const auto started = Clock::now();
  for (size_t i = 0; i < paces.size(); ++i)
    paces[i].nextAt = started + think * static_cast<long>(i) / static_cast<long>(paces.size());
  size_t done = 0;
  while (done < paces.size()) {
    run.CheckTime();
    auto now = Clock::now();
    auto wake = now + milliseconds(50);
    for (size_t i = 0; i < paces.size(); ++i) {
      Pace &pace = paces[i];
      if (pace.waiting || pace.keysLeft == 0) continue;
      if (now >= pace.nextAt) {
        type(i, Clock::now());
        pace.waiting = true;
      } else {
        wake = std::min(wake, pace.nextAt);
      }
    }
    std::vector<pollfd> wanted;
    for (int socket : sockets) wanted.push_back({socket, POLLIN, 0});
    const auto timeout = std::chrono::duration_cast<milliseconds>(wake - Clock::now()).count();
    poll(wanted.data(), wanted.size(), static_cast<int>(std::max<long long>(0, timeout)));
    for (size_t i = 0; i < paces.size(); ++i) {
      if (wanted[i].revents == 0) continue;
      const auto arrived = Clock::now();
      Pace &pace = paces[i];
      if (!answered(i, arrived, pace.waiting) || !pace.waiting) continue;
      pace.waiting = false;
      pace.nextAt = arrived + think;
      if (--pace.keysLeft == 0) ++done;
    }
  }
}

// Callers of the floor typing as the board's did: each key after the last one's whole
// answer and `think` later, the callers a think time apart; key to the answer's last byte.
std::vector<double> FloorTyping(Run &run, int callers, int keys, milliseconds think,
                                const std::vector<std::pair<std::string, std::string>> &answers, bool relayed) {
  ReplayServer server(answers, relayed);
  std::vector<std::unique_ptr<FloorCaller>> floorCallers;
  for (int i = 0; i < callers; ++i) floorCallers.push_back(std::make_unique<FloorCaller>(server.Port()));
  // Each connection's process is there and has answered once, as the board's callers sat
  // in the picker before their first timed key.
  for (auto &caller : floorCallers) {
    caller->Type(answers[0].first);
    pollfd wanted{caller->Socket(), POLLIN, 0};
    while (!caller->ReadUntil(answers[0].second.size())) {
      run.CheckTime();
      poll(&wanted, 1, 50);
    }
  }
  std::vector<int> sockets;
  for (auto &caller : floorCallers) sockets.push_back(caller->Socket());
  std::vector<size_t> next(floorCallers.size(), 1 % answers.size()); // which of the answers' keys
  std::vector<Clock::time_point> sentAt(floorCallers.size());
  std::vector<double> taken;
  TypePaced(
      run, sockets, keys, think,
      [&](size_t i, Clock::time_point now) {
        sentAt[i] = now;
        floorCallers[i]->Type(answers[next[i]].first);
      },
      [&](size_t i, Clock::time_point arrived, bool waiting) {
        if (!floorCallers[i]->ReadUntil(answers[next[i]].second.size()) || !waiting) return false;
        taken.push_back(Ms(arrived - sentAt[i]));
        next[i] = (next[i] + 1) % answers.size();
        return true;
      });
  return taken;
}

// --- the measurements ------------------------------------------------------------------------------

std::string Latency(const Options &options, Run &run) {
  std::vector<std::unique_ptr<Caller>> callers = run.IntoPicker(options.callers);

  // Each caller moves the bar down a row and back up, key after key.
  struct Typing {
    bool answered = false; // its first byte is in
    bool down = true;      // the next key
    Clock::time_point sentAt{};
  };
  std::vector<Typing> typing(callers.size());
  std::vector<int> sockets;
  for (auto &caller : callers) sockets.push_back(caller->Socket());
  std::vector<double> firstBytes, lastBytes;
  std::string downAnswer, upAnswer; // the board's own, for the floor
  const milliseconds think(options.thinkMs);
  const auto started = Clock::now();
  TypePaced(
      run, sockets, options.keys, think,
      [&](size_t i, Clock::time_point now) {
        typing[i].sentAt = now;
        callers[i]->Type(typing[i].down ? kDown : kUp);
        typing[i].answered = false;
      },
      [&](size_t i, Clock::time_point arrived, bool waiting) {
        Typing &t = typing[i];
        const bool got = callers[i]->ReadAvailable();
        if (callers[i]->Closed()) throw DriverError("a caller was hung up on");
        if (!waiting || !got) return false;
        if (!t.answered) {
          firstBytes.push_back(Ms(arrived - t.sentAt));
          t.answered = true;
        }
        if (!callers[i]->BarOn(t.down ? kFirstCellRow + 1 : kFirstCellRow)) return false;
        lastBytes.push_back(Ms(arrived - t.sentAt));
        std::string &answer = t.down ? downAnswer : upAnswer;
        if (answer.empty()) answer = callers[i]->SinceType();
        t.down = !t.down;
        return true;
      });
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  for (auto &caller : callers) caller->Type("\x1b"); // leave the picker

  // The floor in the same run: as many callers typing the same way at a server that
  // answers each key with the board's bytes for it.
  // And the same floor with a relay process in each connection, the link process's hops.
  std::vector<double> floor, relayed;
  if (options.transport == "telnet") {
    floor = FloorTyping(run, options.callers, options.keys, think, {{kDown, downAnswer}, {kUp, upAnswer}}, false);
    relayed = FloorTyping(run, options.callers, options.keys, think, {{kDown, downAnswer}, {kUp, upAnswer}}, true);
  }
  std::map<std::string, double> figures{{"callers", options.callers},
                                        {"floor_p50_ms", floor.empty() ? 0 : Percentile(floor, 0.50)},
                                        {"floor_p99_ms", floor.empty() ? 0 : Percentile(floor, 0.99)},
                                        {"relayed_floor_p50_ms", relayed.empty() ? 0 : Percentile(relayed, 0.50)},
                                        {"relayed_floor_p99_ms", relayed.empty() ? 0 : Percentile(relayed, 0.99)},
                                        {"answer_bytes", static_cast<double>(downAnswer.size())},
                                        {"keys", static_cast<double>(lastBytes.size())},
                                        {"think_ms", options.thinkMs},
                                        {"first_byte_p50_ms", Percentile(firstBytes, 0.50)},
                                        {"first_byte_p99_ms", Percentile(firstBytes, 0.99)},
                                        {"p50_ms", Percentile(lastBytes, 0.50)},
                                        {"p99_ms", Percentile(lastBytes, 0.99)},
                                        {"max_ms", Percentile(lastBytes, 1.0)},
                                        {"mean_ms", Mean(lastBytes)},
                                        {"keys_per_second", static_cast<double>(lastBytes.size()) / seconds}};
  std::fprintf(stderr,
               "latency: %d callers, %zu keys, first byte p50 %.3f ms; whole answer p50 %.3f ms, p99 %.3f ms, "
               "max %.3f ms; the replay floor p50 %.3f ms, p99 %.3f ms\n",
               options.callers, lastBytes.size(), figures["first_byte_p50_ms"], figures["p50_ms"], figures["p99_ms"],
               figures["max_ms"], figures["floor_p50_ms"], figures["floor_p99_ms"]);
  return Json(figures, "latency");
}

std::string Idle(const Options &options, Run &run) {
  std::vector<std::unique_ptr<Caller>> callers = run.IntoPicker(options.callers);
  std::vector<pid_t> nodes = support::ChildrenOf(run.ServerPid());
  if (nodes.size() != callers.size()) throw DriverError("not one node process per caller");
  // Settled: the last login's work is done before the window opens.
  std::this_thread::sleep_for(milliseconds(1000));

  std::vector<Scheduled> before;
  for (pid_t pid : nodes) {
    std::optional<Scheduled> figures = SchedulerFigures(pid);
    if (!figures) throw DriverError("no scheduler figures for a node (a kernel without schedstat?)");
    before.push_back(*figures);
  }
  const std::optional<Scheduled> serverBefore = SchedulerFigures(run.ServerPid());
  const auto started = Clock::now();
  const auto end = started + std::chrono::seconds(options.seconds);
  // Sitting: whatever the nodes send is read (there should be nothing), nothing is typed;
  // the driver itself wakes once a second at most.
  size_t unexpectedBytes = 0;
  for (auto &caller : callers) caller->Mark();
  while (Clock::now() < end) {
    run.CheckTime();
    std::vector<pollfd> wanted;
    for (auto &caller : callers) wanted.push_back({caller->Socket(), POLLIN, 0});
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    poll(wanted.data(), wanted.size(), static_cast<int>(std::clamp<long long>(left, 0, 1000)));
    for (size_t i = 0; i < callers.size(); ++i) {
      if (wanted[i].revents == 0) continue;
      callers[i]->ReadAvailable();
      if (callers[i]->Closed()) throw DriverError("a caller was hung up on while idle");
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  for (auto &caller : callers) unexpectedBytes += caller->SinceType().size();

  std::vector<double> cpu, wakeups, rss, peak, pss;
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::optional<Scheduled> after = SchedulerFigures(nodes[i]);
    if (!after) throw DriverError("a node process ended while idle");
    cpu.push_back(100.0 * (after->cpuNs - before[i].cpuNs) / 1e9 / seconds);
    wakeups.push_back((after->runs - before[i].runs) / seconds);
    rss.push_back(StatusMib(nodes[i], "VmRSS"));
    peak.push_back(StatusMib(nodes[i], "VmHWM"));
    pss.push_back(PssMib(nodes[i]));
  }
  const std::optional<Scheduled> serverAfter = SchedulerFigures(run.ServerPid());
  const double serverCpu =
      serverBefore && serverAfter ? 100.0 * (serverAfter->cpuNs - serverBefore->cpuNs) / 1e9 / seconds : -1;
  const double serverWakeups = serverBefore && serverAfter ? (serverAfter->runs - serverBefore->runs) / seconds : -1;
  const double serverRss = StatusMib(run.ServerPid(), "VmRSS");
  const double serverPss = PssMib(run.ServerPid());
  for (auto &caller : callers) caller->Type("\x1b");

  double together = 0;
  for (double each : cpu) together += each;
  std::map<std::string, double> figures{{"callers", options.callers},
                                        {"seconds", seconds},
                                        {"cpu_percent_mean", Mean(cpu)},
                                        {"cpu_percent_median", Percentile(cpu, 0.5)},
                                        {"cpu_percent_max", Percentile(cpu, 1.0)},
                                        {"cpu_percent_all_nodes", together},
                                        {"wakeups_per_second_mean", Mean(wakeups)},
                                        {"wakeups_per_second_max", Percentile(wakeups, 1.0)},
                                        {"rss_mib_mean", Mean(rss)},
                                        {"rss_mib_max", Percentile(rss, 1.0)},
                                        {"pss_mib_mean", Mean(pss)},
                                        {"pss_mib_max", Percentile(pss, 1.0)},
                                        {"peak_rss_mib_max", Percentile(peak, 1.0)},
                                        {"server_cpu_percent", serverCpu},
                                        {"server_wakeups_per_second", serverWakeups},
                                        {"server_rss_mib", serverRss},
                                        {"server_pss_mib", serverPss},
                                        {"bytes_sent_while_idle", static_cast<double>(unexpectedBytes)}};
  std::fprintf(stderr,
               "idle: %d nodes over %.1f s, CPU per node mean %.5f%% max %.5f%% (all %.4f%%), wake-ups %.2f/s "
               "(max %.2f/s), RSS mean %.2f MiB, PSS mean %.2f MiB (peak RSS %.2f MiB)\n",
               options.callers, seconds, figures["cpu_percent_mean"], figures["cpu_percent_max"], together,
               figures["wakeups_per_second_mean"], figures["wakeups_per_second_max"], figures["rss_mib_mean"],
               figures["pss_mib_mean"], figures["peak_rss_mib_max"]);
  return Json(figures, "idle");
}

// The lone ESC, `escapes` times, from ESC's send until the menu is back; each after
// `pause` in the picker, as a person's finger would come.
std::vector<double> LoneEscapes(Run &run, Caller &caller, int escapes, milliseconds pause) {
  std::vector<double> taken;
  for (int i = 0; i < escapes; ++i) {
    const auto until = Clock::now() + pause;
    while (Clock::now() < until) {
      // Reading on through the pause, so the picker's last bytes are acknowledged as the caller's kernel likes.
      pollfd wanted{caller.Socket(), POLLIN, 0};
      poll(&wanted, 1,
           static_cast<int>(std::max<long long>(0, std::chrono::ceil<milliseconds>(until - Clock::now()).count())));
      caller.ReadAvailable();
    }
    caller.Type("\x1b");
    const auto sent = Clock::now();
    run.Wait(caller, kMenuPrompt);
    taken.push_back(Ms(Clock::now() - sent));
    caller.Type("M");
    run.Wait(caller, kHelpLineEnd);
  }
  return taken;
}

// The caller's own least round trip to where it connected, in ms.
double LeastRoundTripMs(const Caller &caller) {
  const std::optional<board::RoundTrips> measured = board::MeasuredRoundTrips(caller.Socket());
  if (!measured || !measured->least) throw DriverError("the kernel gives no round trip for the caller");
  return std::chrono::duration<double, std::milli>(*measured->least).count();
}

std::string Escape(const Options &options, Run &run) {
  std::vector<std::unique_ptr<Caller>> callers = run.IntoPicker(2);
  Caller &caller = *callers[0];
  Caller &late = *callers[1];
  late.DelayAcks();
  DelayRelay relay(run.Port(), milliseconds(options.relayMs));
  std::vector<std::unique_ptr<Caller>> relayed = run.IntoPicker(1, relay.Port());
  Caller &far = *relayed.front();

  const double floorMs = std::chrono::duration<double, std::milli>(board::CallerLink::kSequenceWaitLeast).count();
  std::map<std::string, double> figures;
  struct Kind {
    const char *name;
    Caller &caller;
    milliseconds pause;
    double lineMs; // what the line adds to the caller's round trip
  };
  for (const Kind &kind :
       {Kind{"at_once", caller, milliseconds(0), 0}, Kind{"late_acks", late, milliseconds(options.pauseMs), 0},
        Kind{"relay", far, milliseconds(options.pauseMs), 2.0 * options.relayMs}}) {
    const std::vector<double> taken = LoneEscapes(run, kind.caller, options.escapes, kind.pause);
    const double roundTrip = LeastRoundTripMs(kind.caller) + kind.lineMs;
    const std::string name = kind.name;
    figures["lone_esc_" + name + "_ms_median"] = Percentile(taken, 0.5);
    figures["lone_esc_" + name + "_ms_max"] = Percentile(taken, 1.0);
    figures["round_trip_" + name + "_ms"] = roundTrip;
    figures["floor_" + name + "_ms"] = roundTrip + floorMs;
    std::fprintf(
        stderr,
        "escape: %s, a lone ESC ends the picker in median %.1f ms, max %.1f ms (round trip %.2f ms + %.0f ms)\n",
        kind.name, Percentile(taken, 0.5), Percentile(taken, 1.0), roundTrip, floorMs);
  }

  // `board run` on a terminal of its own: from ESC to the picker's first answer to it.
  std::vector<double> local;
  for (int i = 0; i < options.escapes; ++i) {
    std::vector<std::string> argv{
        options.boardExecutable,    "run",      "--board", run.Board().Board().string(), "--node",
        std::to_string(kLocalNode), "marklist", "/M"};
    // The board is its server's account's by now; its modules run only for their owner.
    if (geteuid() == 0)
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    pty::Process process(argv, kRows, kColumns);
    if (!process.ReadUntil([&] { return process.Output().find(kHelpLineEnd) != std::string::npos; }))
      throw DriverError("board run showed no picker: " + process.Output());
    const size_t before = process.Output().size();
    process.Write("\x1b");
    const auto sent = Clock::now();
    process.ReadUntil([&] { return process.Output().size() > before; });
    local.push_back(Ms(Clock::now() - sent));
    if (process.Wait().code != 0) throw DriverError("board run failed: " + process.Output());
  }
  figures["lone_esc_local_ms_median"] = Percentile(local, 0.5);
  figures["lone_esc_local_ms_max"] = Percentile(local, 1.0);
  figures["floor_local_ms"] = floorMs;
  std::fprintf(stderr,
               "escape: board run, a lone ESC is answered in median %.1f ms, max %.1f ms (no round trip + %.0f ms)\n",
               Percentile(local, 0.5), Percentile(local, 1.0), floorMs);

  // ESC [ B in three packets: the bar must come up on the first cell, and the picker
  // must still be there.
  caller.TypeSlowly(kDown, milliseconds(options.gapMs));
  run.WaitAll({&caller}, [](const Caller &c) { return c.BarOn(kFirstCellRow) || c.Saw(kMenuPrompt); });
  const bool oneKey = !caller.Saw(kMenuPrompt);
  for (Caller *each : {&caller, &late, &far}) each->Type("\x1b");
  run.WaitAll({&caller, &late, &far}, kMenuPrompt);

  figures["escapes"] = options.escapes;
  figures["gap_ms"] = options.gapMs;
  figures["pause_ms"] = options.pauseMs;
  figures["relay_ms"] = options.relayMs;
  figures["split_sequence_one_key"] = oneKey ? 1 : 0;
  std::fprintf(stderr, "escape: split ESC [ B %s\n", oneKey ? "is one key" : "is NOT one key");
  return Json(figures, "escape");
}

std::string Memory(const Options &options, Run &run) {
  Pages alone;
  AddPages(run.ServerPid(), alone);
  std::vector<std::unique_ptr<Caller>> callers = run.IntoPicker(options.callers);
  Pages nodes, listener;
  AddPages(run.ServerPid(), listener);
  const std::vector<pid_t> serving = Descendants(run.ServerPid());
  for (pid_t pid : serving) AddPages(pid, nodes);
  // The link processes alone: the nodes' children, not the listener's.
  Pages links;
  for (pid_t node : support::ChildrenOf(run.ServerPid()))
    for (pid_t link : support::ChildrenOf(node)) AddPages(link, links);
  for (auto &caller : callers) caller->Type("\x1b");

  auto total = [](const std::map<std::string, double> &groups) {
    double sum = 0;
    for (const auto &[group, kib] : groups) sum += kib;
    return sum;
  };
  const double perCaller = static_cast<double>(options.callers);
  std::map<std::string, double> figures{{"callers", perCaller},
                                        {"processes", static_cast<double>(serving.size())},
                                        {"pss_mib_per_caller", total(nodes.pss) / 1024 / perCaller},
                                        {"private_mib_per_caller", total(nodes.privateKib) / 1024 / perCaller},
                                        {"listener_alone_pss_mib", total(alone.pss) / 1024},
                                        {"listener_pss_mib", total(listener.pss) / 1024}};
  std::string summary;
  for (const auto &[group, kib] : nodes.pss) {
    figures["pss_kib_per_caller_" + group] = kib / perCaller;
    figures["private_kib_per_caller_" + group] = nodes.privateKib[group] / perCaller;
    char part[96];
    std::snprintf(part, sizeof part, " %s %.0f/%.0f", group.c_str(), kib / perCaller,
                  nodes.privateKib[group] / perCaller);
    summary += part;
  }
  std::string linkSummary;
  for (const auto &[group, kib] : links.privateKib) {
    figures["link_private_kib_per_caller_" + group] = kib / perCaller;
    if (kib / perCaller < 0.5) continue;
    char part[96];
    std::snprintf(part, sizeof part, " %s %.0f", group.c_str(), kib / perCaller);
    linkSummary += part;
  }
  figures["link_pss_kib_per_caller"] = total(links.pss) / perCaller;
  figures["link_private_kib_per_caller"] = total(links.privateKib) / perCaller;
  figures["link_dirty_kib_per_caller"] = total(links.dirtyKib) / perCaller;
  // The listener with no caller yet: what every node inherits, and its own goal.
  // Its clean private pages are library and program text that no other process on the
  // machine maps just then; the dirty ones are its own writes, the steadier figure.
  figures["listener_alone_private_mib"] = total(alone.privateKib) / 1024;
  figures["listener_alone_dirty_mib"] = total(alone.dirtyKib) / 1024;
  for (const auto &[group, kib] : alone.pss) {
    figures["listener_alone_pss_kib_" + group] = kib;
    figures["listener_alone_private_kib_" + group] = alone.privateKib[group];
    figures["listener_alone_dirty_kib_" + group] = alone.dirtyKib[group];
  }
  std::fprintf(stderr,
               "memory: %s, %d caller(s) in %zu process(es): PSS %.2f MiB a caller (private %.2f), listener %.2f MiB "
               "(alone %.2f); KiB a caller, PSS/private:%s\n",
               options.transport.c_str(), options.callers, serving.size(), figures["pss_mib_per_caller"],
               figures["private_mib_per_caller"], figures["listener_pss_mib"], figures["listener_alone_pss_mib"],
               summary.c_str());
  std::fprintf(stderr, "memory: the link process, PSS %.0f KiB a caller, private %.0f (dirty %.0f); private KiB:%s\n",
               figures["link_pss_kib_per_caller"], figures["link_private_kib_per_caller"],
               figures["link_dirty_kib_per_caller"], linkSummary.c_str());
  return Json(figures, "memory");
}

std::string Page(const Options &options, Run &run) {
  std::vector<std::unique_ptr<Caller>> callers = run.IntoPicker(1);
  Caller &caller = *callers.front();
  caller.Type("\x1b");
  run.Wait(caller, kMenuPrompt);
  std::string page, menu; // the board's own answers, for the floor
  // Keys typed at once after the menu, then each after a person's pause (what a cold path pays).
  auto measure = [&](milliseconds pause, std::vector<double> &firstBytes, std::vector<double> &lastBytes) {
    for (int i = 0; i < options.repeats; ++i) {
      std::this_thread::sleep_for(pause); // the pause is what is measured
      caller.ReadAvailable(); // what is left of the menu is not the page's answer
      const auto sent = Clock::now(); // before the write: on loopback the answer may come during it
      caller.Type("M");
      bool answered = false;
      while (!caller.Saw(kHelpLineEnd)) {
        run.CheckTime();
        pollfd wanted{caller.Socket(), POLLIN, 0};
        poll(&wanted, 1, 50);
        const auto arrived = Clock::now();
        const bool got = caller.ReadAvailable();
        if (caller.Closed()) throw DriverError("the caller was hung up on");
        if (got && !answered) firstBytes.push_back(Ms(arrived - sent));
        answered = answered || got;
        if (caller.Saw(kHelpLineEnd)) lastBytes.push_back(Ms(arrived - sent));
      }
      if (page.empty()) page = caller.SinceType();
      caller.Type("\x1b");
      run.Wait(caller, kMenuPrompt);
      if (menu.empty()) menu = caller.SinceType();
    }
  };
  std::vector<double> firstAtOnce, lastAtOnce, firstPaused, lastPaused;
  measure(milliseconds(0), firstAtOnce, lastAtOnce);
  measure(milliseconds(options.pauseMs), firstPaused, lastPaused);

  // The floor in the same run: the same keys, at once and after the same pause, at a
  // server that answers M with the board's page and ESC with its menu.
  // And the same with the link process's two hops, a relay process in the connection.
  std::vector<double> floorAtOnce, floorPaused, relayedAtOnce, relayedPaused;
  for (const bool relayed : {false, true}) {
    ReplayServer server({{"M", page}, {"\x1b", menu}}, relayed);
    FloorCaller floorCaller(server.Port());
    auto key = [&](std::string_view keys, size_t bytes) {
      const auto sent = Clock::now();
      floorCaller.Type(keys);
      for (;;) {
        run.CheckTime();
        pollfd wanted{floorCaller.Socket(), POLLIN, 0};
        poll(&wanted, 1, 50);
        const auto arrived = Clock::now();
        if (floorCaller.ReadUntil(bytes)) return Ms(arrived - sent);
      }
    };
    for (auto [pause, taken] : {std::pair{milliseconds(0), relayed ? &relayedAtOnce : &floorAtOnce},
                                std::pair{milliseconds(options.pauseMs), relayed ? &relayedPaused : &floorPaused}}) {
      for (int i = 0; i < options.repeats; ++i) {
        std::this_thread::sleep_for(pause);
        taken->push_back(key("M", page.size()));
        key("\x1b", menu.size());
      }
    }
  }
  std::map<std::string, double> figures{{"areas", options.areas},
                                        {"repeats", options.repeats},
                                        {"pause_ms", options.pauseMs},
                                        {"page_bytes", static_cast<double>(page.size())},
                                        {"first_byte_p50_ms", Percentile(firstAtOnce, 0.5)},
                                        {"first_byte_max_ms", Percentile(firstAtOnce, 1.0)},
                                        {"last_byte_p50_ms", Percentile(lastAtOnce, 0.5)},
                                        {"last_byte_max_ms", Percentile(lastAtOnce, 1.0)},
                                        {"paused_first_byte_p50_ms", Percentile(firstPaused, 0.5)},
                                        {"paused_last_byte_p50_ms", Percentile(lastPaused, 0.5)},
                                        {"paused_last_byte_max_ms", Percentile(lastPaused, 1.0)},
                                        {"floor_p50_ms", Percentile(floorAtOnce, 0.5)},
                                        {"paused_floor_p50_ms", Percentile(floorPaused, 0.5)},
                                        {"relayed_floor_p50_ms", Percentile(relayedAtOnce, 0.5)},
                                        {"paused_relayed_floor_p50_ms", Percentile(relayedPaused, 0.5)}};
  std::fprintf(stderr,
               "page: menu key to the first page over %d areas (%zu bytes): at once last byte p50 %.3f ms (floor "
               "%.3f); after %d ms first byte p50 %.3f ms, last byte p50 %.3f ms (floor %.3f)\n",
               options.areas, page.size(), figures["last_byte_p50_ms"], figures["floor_p50_ms"], options.pauseMs,
               figures["paused_first_byte_p50_ms"], figures["paused_last_byte_p50_ms"], figures["paused_floor_p50_ms"]);
  return Json(figures, "page");
}

// --- the door under attack ---------------------------------------------------------------------

// The server's whole memory: the listener and every process it made.
double ServerPssMib(pid_t server) {
  double total = PssMib(server);
  for (pid_t child : support::ChildrenOf(server)) total += std::max(0.0, PssMib(child));
  return total;
}

std::string Logins(const Options &options, Run &run) {
  const double idle = ServerPssMib(run.ServerPid());
  std::vector<std::unique_ptr<Caller>> callers;
  std::vector<Caller *> all;
  for (int i = 0; i < options.callers; ++i) {
    callers.push_back(std::make_unique<Caller>(run.Port()));
    all.push_back(callers.back().get());
  }
  run.WaitAll(all, kNamePrompt);
  for (Caller *caller : all) caller->Type(std::string(kUser) + "\r");
  run.WaitAll(all, kPasswordPrompt);
  std::vector<Clock::time_point> sent(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    all[i]->Type(std::string(kPassword) + "\r");
    sent[i] = Clock::now();
  }
  std::vector<double> answers(all.size(), -1);
  double peak = idle;
  size_t done = 0;
  auto sampled = Clock::time_point{};
  while (done < all.size()) {
    run.CheckTime();
    run.ReadServer();
    if (Clock::now() - sampled >= milliseconds(20)) {
      peak = std::max(peak, ServerPssMib(run.ServerPid()));
      sampled = Clock::now();
    }
    std::vector<pollfd> wanted;
    for (Caller *caller : all) wanted.push_back({caller->Socket(), POLLIN, 0});
    poll(wanted.data(), wanted.size(), 20);
    for (size_t i = 0; i < all.size(); ++i) {
      if (wanted[i].revents == 0 || answers[i] >= 0) continue;
      all[i]->ReadAvailable();
      if (all[i]->Closed()) throw DriverError("a caller was hung up on");
      if (!all[i]->Saw(kMenuPrompt)) continue;
      answers[i] = Ms(Clock::now() - sent[i]);
      ++done;
    }
  }
  peak = std::max(peak, ServerPssMib(run.ServerPid()));
  for (Caller *caller : all) caller->Type("Gy");
  std::map<std::string, double> figures{{"callers", options.callers},
                                        {"idle_pss_mib", idle},
                                        {"peak_above_idle_mib", peak - idle},
                                        {"answer_p50_ms", Percentile(answers, 0.5)},
                                        {"answer_max_ms", Percentile(answers, 1.0)}};
  std::fprintf(stderr, "logins: %d at once, peak %.1f MiB above the idle server (%.1f MiB), answers p50 %.0f ms, max %.0f ms\n",
               options.callers, peak - idle, idle, figures["answer_p50_ms"], figures["answer_max_ms"]);
  return Json(figures, "logins");
}

// One wrong try for `name` on a connection of its own: Enter to "Login incorrect.".
double OneProbe(Run &run, const std::string &name) {
  Caller caller(run.Port());
  run.Wait(caller, kNamePrompt);
  caller.Type(name + "\r");
  run.Wait(caller, kPasswordPrompt);
  caller.Type("not-the-password\r");
  const auto sent = Clock::now();
  run.Wait(caller, "Login incorrect.");
  return Ms(Clock::now() - sent);
}

std::string Names(const Options &options, Run &run) {
  std::vector<double> existing, unknown;
  for (int i = 0; i < options.repeats; ++i) {
    for (bool user : {true, false}) {
      (user ? existing : unknown).push_back(OneProbe(run, user ? kUser : "Nobody"));
      run.Board().Run({"bans", "--clear", "127.0.0.1"}); // no guessing rule between probes
    }
  }
  // How often a probe of an existing name took longer than the unknown name's median: a
  // half means the two cannot be told apart.
  const double unknownMedian = Percentile(unknown, 0.5);
  const double slower = static_cast<double>(std::count_if(existing.begin(), existing.end(),
                                                         [&](double ms) { return ms > unknownMedian; })) /
                        static_cast<double>(existing.size());
  std::map<std::string, double> figures{{"probes", options.repeats},
                                        {"existing_median_ms", Percentile(existing, 0.5)},
                                        {"unknown_median_ms", unknownMedian},
                                        {"median_difference_ms", Percentile(existing, 0.5) - unknownMedian},
                                        {"existing_p90_ms", Percentile(existing, 0.9)},
                                        {"unknown_p90_ms", Percentile(unknown, 0.9)},
                                        {"existing_above_unknown_median", slower}};
  std::fprintf(stderr, "names: %d probes each, existing median %.2f ms, unknown %.2f ms (difference %.2f ms)\n",
               options.repeats, figures["existing_median_ms"], unknownMedian, figures["median_difference_ms"]);
  return Json(figures, "names");
}

std::string Guesses(const Options &options, Run &run) {
  struct Guesser {
    std::string source;
    std::unique_ptr<Caller> caller;
    enum { Name, Password, Answer } stage = Name;
  };
  std::vector<Guesser> guessers;
  for (int i = 0; i < options.callers; ++i) guessers.push_back({"127.0.0." + std::to_string(2 + i), nullptr});
  long answered = 0, refusals = 0, connections = 0;
  const auto started = Clock::now();
  const auto end = started + std::chrono::seconds(options.seconds);
  while (Clock::now() < end) {
    run.CheckTime();
    run.ReadServer();
    std::vector<pollfd> wanted;
    for (Guesser &g : guessers) {
      if (!g.caller || g.caller->Closed()) {
        g.caller = std::make_unique<Caller>(run.Port(), g.source);
        g.stage = Guesser::Name;
        ++connections;
      }
      wanted.push_back({g.caller->Socket(), POLLIN, 0});
    }
    poll(wanted.data(), wanted.size(), 50);
    for (size_t i = 0; i < guessers.size(); ++i) {
      Guesser &g = guessers[i];
      // What came in one read may take the guesser through more than one stage.
      if (wanted[i].revents != 0) g.caller->ReadAvailable();
      if (g.caller->Saw("from your address")) {
        ++refusals;
        g.caller.reset();
        // A banned source is refused at once; it calls again a moment later, as a script would.
        std::this_thread::sleep_for(milliseconds(100));
        continue;
      }
      if (g.stage == Guesser::Answer && g.caller->Saw("Login incorrect.")) {
        ++answered; // the next prompt comes after the answer, so it is still ahead of the mark
        g.stage = Guesser::Name;
      }
      if (g.stage == Guesser::Name && g.caller->Saw(kNamePrompt)) {
        g.caller->Type(std::string(kUser) + "\r");
        g.stage = Guesser::Password;
      } else if (g.stage == Guesser::Password && g.caller->Saw(kPasswordPrompt)) {
        g.caller->Type("guess-" + std::to_string(answered) + "\r");
        g.stage = Guesser::Answer;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  guessers.clear();
  // The owner from an address of their own: slowed by the account's failures, never shut out.
  Caller owner(run.Port(), "127.0.1.1");
  run.Wait(owner, kNamePrompt);
  owner.Type(std::string(kUser) + "\r");
  run.Wait(owner, kPasswordPrompt);
  owner.Type(std::string(kPassword) + "\r");
  const auto asked = Clock::now();
  run.Wait(owner, kMenuPrompt);
  const double ownerMs = Ms(Clock::now() - asked);
  owner.Type("Gy");
  std::map<std::string, double> figures{{"sources", options.callers},
                                        {"seconds", seconds},
                                        {"guesses_answered", static_cast<double>(answered)},
                                        {"guesses_per_second", static_cast<double>(answered) / seconds},
                                        {"refusals", static_cast<double>(refusals)},
                                        {"connections", static_cast<double>(connections)},
                                        {"owner_login_ms", ownerMs}};
  std::fprintf(stderr,
               "guesses: %d source(s), %ld guesses answered in %.0f s (%.2f/s), %ld refusals; the owner then got in "
               "in %.0f ms\n",
               options.callers, answered, seconds, figures["guesses_per_second"], refusals, ownerMs);
  return Json(figures, "guesses");
}

// A silent connection from `source` to `port`, not yet connected (non-blocking); -1 when
// the system has no more descriptors.
int SilentConnection(const std::string &source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string Door(const Options &options, Run &run) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  struct Holder {
    std::string source;
    int port;
    int fd = -1;
    Clock::time_point again{}; // a connection the board closed is opened again from then
  };
  const support::ServePorts &ports = run.Ports();
  std::vector<Holder> holders;
  for (int i = 0; i < options.callers; ++i) {
    const std::string source = "127.0.3." + std::to_string(1 + i);
    for (int port : {ports.telnet, ports.telnet, ports.ssh}) holders.push_back({source, port});
    for (int k = 0; k < 8; ++k) holders.push_back({source, ports.web});
  }
  long reopened = 0;
  // Every holder whose connection the board closed opens it again at once.
  auto keepHolding = [&] {
    std::vector<pollfd> wanted;
    for (Holder &h : holders) wanted.push_back({h.fd, POLLIN, 0});
    poll(wanted.data(), wanted.size(), 0);
    for (size_t i = 0; i < holders.size(); ++i) {
      Holder &h = holders[i];
      if (h.fd >= 0 && (wanted[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[4096];
        const ssize_t got = ::recv(h.fd, buffer, sizeof buffer, 0);
        if (got > 0 || (got < 0 && errno == EAGAIN)) continue; // a prompt or a banner: still held
        ::close(h.fd);
        h.fd = -1;
        h.again = Clock::now() + milliseconds(options.gapMs);
      }
      if (h.fd < 0 && Clock::now() >= h.again) {
        h.fd = SilentConnection(h.source, h.port);
        ++reopened;
      }
    }
  };
  const auto warm = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < warm) {
    run.CheckTime();
    run.ReadServer();
    keepHolding();
    std::this_thread::sleep_for(milliseconds(20));
  }
  std::vector<double> times;
  int within = 0;
  for (int attempt = 0; attempt < options.repeats; ++attempt) {
    run.CheckTime();
    const auto started = Clock::now();
    const auto limit = started + std::chrono::seconds(10);
    bool menu = false;
    // One caller, called again when the board turns it away, until the menu or 10 s.
    while (!menu && Clock::now() < limit) {
      Caller caller(run.Port(), "127.0.0.9");
      enum { Name, Password, Menu } stage = Name;
      while (Clock::now() < limit && !caller.Closed()) {
        keepHolding();
        run.ReadServer();
        pollfd wanted{caller.Socket(), POLLIN, 0};
        poll(&wanted, 1, 10);
        caller.ReadAvailable();
        if (stage == Name && caller.Saw(kNamePrompt)) {
          caller.Type(std::string(kUser) + "\r");
          stage = Password;
        } else if (stage == Password && caller.Saw(kPasswordPrompt)) {
          caller.Type(std::string(kPassword) + "\r");
          stage = Menu;
        } else if (stage == Menu && caller.Saw(kMenuPrompt)) {
          menu = true;
          caller.Type("G");
          break;
        }
      }
    }
    const double ms = Ms(Clock::now() - started);
    times.push_back(menu ? ms : 1e9);
    if (menu && ms <= 2000) ++within;
  }
  for (Holder &h : holders)
    if (h.fd >= 0) ::close(h.fd);
  std::map<std::string, double> figures{{"sources", options.callers},
                                        {"held_connections", static_cast<double>(holders.size())},
                                        {"tries", static_cast<double>(options.repeats)},
                                        {"menu_within_2s", within},
                                        {"menu_ms_p50", Percentile(times, 0.5)},
                                        {"menu_ms_max", Percentile(times, 1.0)},
                                        {"reopened", static_cast<double>(reopened)}};
  std::fprintf(stderr,
               "door: %d source(s) holding %zu silent connections (%ld opened), a caller from elsewhere at the "
               "menu within 2 s in %d of %d tries (p50 %.0f ms, max %.0f ms)\n",
               options.callers, holders.size(), reopened, within, options.repeats, figures["menu_ms_p50"],
               figures["menu_ms_max"]);
  return Json(figures, "door");
}

std::string Flood(const Options &options, Run &run) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  struct Open {
    int fd;
    Clock::time_point opened;
  };
  std::vector<Open> open;
  std::vector<double> banners;
  long opened = 0, refused = 0, failed = 0;
  const std::optional<Scheduled> before = SchedulerFigures(run.ServerPid());
  const auto started = Clock::now();
  const long total = static_cast<long>(options.rate) * options.seconds;
  // Whatever answered: a banner is timed, anything else (a refusal, a close) is a refusal.
  auto collect = [&](int waitMs) {
    std::vector<pollfd> wanted;
    for (const Open &o : open) wanted.push_back({o.fd, POLLIN, 0});
    if (poll(wanted.data(), wanted.size(), waitMs) <= 0) return;
    std::vector<Open> still;
    for (size_t i = 0; i < open.size(); ++i) {
      if ((wanted[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        still.push_back(open[i]);
        continue;
      }
      char buffer[256];
      const ssize_t got = ::recv(open[i].fd, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EAGAIN) {
        still.push_back(open[i]);
        continue;
      }
      if (got >= 4 && std::string_view(buffer, 4) == "SSH-")
        banners.push_back(Ms(Clock::now() - open[i].opened));
      else
        ++refused;
      ::close(open[i].fd);
    }
    open.swap(still);
  };
  for (long n = 0; n < total; ++n) {
    run.CheckTime();
    // Paced to the rate: the n-th connection at n / rate seconds, answers read meanwhile.
    const auto due = started + std::chrono::microseconds(n * 1000000L / options.rate);
    while (Clock::now() < due) collect(0);
    const std::string spread = "127.0." + std::to_string(4 + (n / 254) % 4) + "." + std::to_string(1 + n % 254);
    const int fd = SilentConnection(spread, run.Ports().ssh);
    if (fd < 0) {
      ++failed;
      continue;
    }
    open.push_back({fd, Clock::now()});
    ++opened;
  }
  const auto drain = Clock::now() + std::chrono::seconds(10);
  while (!open.empty() && Clock::now() < drain) collect(10);
  const long unanswered = static_cast<long>(open.size());
  for (const Open &o : open) ::close(o.fd);
  run.ReadServer();
  // The listener's own time on a CPU for each connection, whether admitted or refused.
  const std::optional<Scheduled> after = SchedulerFigures(run.ServerPid());
  const double listenerMs = before && after && opened > 0 ? (after->cpuNs - before->cpuNs) / 1e6 / static_cast<double>(opened) : -1;
  std::map<std::string, double> figures{{"rate", options.rate},
                                        {"connections", static_cast<double>(opened)},
                                        {"banners", static_cast<double>(banners.size())},
                                        {"refused", static_cast<double>(refused)},
                                        {"unanswered", static_cast<double>(unanswered + failed)},
                                        {"banner_ms_p50", Percentile(banners, 0.5)},
                                        {"banner_ms_p99", Percentile(banners, 0.99)},
                                        {"banner_ms_max", Percentile(banners, 1.0)},
                                        {"listener_cpu_ms_per_connection", listenerMs}};
  std::fprintf(stderr,
               "flood: %ld SSH connection(s) at %d/s: %zu banner(s) (p50 %.1f ms, p99 %.1f ms, max %.1f ms), %ld "
               "refused, %ld unanswered; the listener %.3f ms of CPU a connection\n",
               opened, options.rate, banners.size(), figures["banner_ms_p50"], figures["banner_ms_p99"],
               figures["banner_ms_max"], refused, unanswered + failed, listenerMs);
  return Json(figures, "flood");
}

} // namespace

int main(int argc, char **argv) {
  Options options = ParseOptions(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  try {
    const int callers = options.mode == "escape"                            ? 3
                        : options.mode == "page" || options.mode == "names" ? 1
                                                                            : options.callers;
    const bool defaults = options.mode == "door" || options.mode == "flood";
    Run run(options, defaults ? 4 : std::min(kMaxCallers, callers + 1));
    std::string result;
    if (options.mode == "latency") result = Latency(options, run);
    if (options.mode == "idle") result = Idle(options, run);
    if (options.mode == "escape") result = Escape(options, run);
    if (options.mode == "page") result = Page(options, run);
    if (options.mode == "memory") result = Memory(options, run);
    if (options.mode == "logins") result = Logins(options, run);
    if (options.mode == "names") result = Names(options, run);
    if (options.mode == "guesses") result = Guesses(options, run);
    if (options.mode == "door") result = Door(options, run);
    if (options.mode == "flood") result = Flood(options, run);
    std::printf("%s\n", result.c_str());
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "load_driver: %s\n", error.what());
    return 2;
  }
}
