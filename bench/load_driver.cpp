// The load driver: whole telnet sessions against a real `board serve` on loopback. It
// makes a demo board in a temporary directory, starts the server on a free port, logs its
// callers in, opens the mail-check picker for each, and measures one of:
//
//   latency  key to screen: from a cursor key sent by a caller to the last byte of its
//            answer (the help line's closing carriage return), p50 / p99 / max, with
//            --callers callers typing at once, each --keys keys, --think-ms apart
//   idle     CPU per node process (utime + stime from /proc/PID/stat) while --callers
//            callers sit in the picker for --seconds without typing, and the resident
//            size of each node process (VmRSS, and its peak VmHWM, from /proc/PID/status)
//   escape   how long a lone ESC takes to end the picker, and whether ESC [ B sent in
//            three packets --gap-ms apart still moves the bar as one key
//
// Everything is bounded: at most 250 callers, a limit on keys, and --time-limit seconds
// for the whole run, after which the driver stops the server and exits with 2. It prints
// one JSON object on standard output and a summary on standard error, and leaves nothing
// behind: the server is stopped (and killed if it must be), the board removed.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
constexpr int kMaxCallers = 250;
constexpr int kMaxKeys = 100000;
constexpr int kLoginsAtOnce = 8; // a password check takes 64 MiB for a moment
constexpr int kRows = 25;
constexpr int kColumns = 80;

struct DriverError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --- options ------------------------------------------------------------------------------------

struct Options {
  std::string mode;
  fs::path boardExecutable;
  int callers = 1;
  int keys = 200;
  int thinkMs = 0;
  int seconds = 30;
  int gapMs = 20;
  int escapes = 5;
  int timeLimit = 180;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: load_driver latency|idle|escape --board-exe PATH [--callers N] [--keys N]\n"
                       "                   [--think-ms N] [--seconds N] [--gap-ms N] [--escapes N] [--time-limit N]\n");
  std::exit(64);
}

Options ParseOptions(int argc, char **argv) {
  if (argc < 2) Usage();
  Options options;
  options.mode = argv[1];
  if (options.mode != "latency" && options.mode != "idle" && options.mode != "escape") Usage();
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
    } else if (name == "--time-limit") {
      options.timeLimit = number(1, 3600);
    } else {
      Usage();
    }
  }
  if (options.boardExecutable.empty()) Usage();
  return options;
}

// --- the board and its server -----------------------------------------------------------------

// Runs the board program to its end with `input` on its standard input.
void RunBoard(const Options &options, const std::vector<std::string> &arguments, const std::string &input = "") {
  int in[2];
  if (pipe(in) != 0) throw DriverError("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw DriverError("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char *> argv{const_cast<char *>(options.boardExecutable.c_str())};
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    close(in[1]);
    waitpid(pid, nullptr, 0);
    throw DriverError("cannot feed the board program");
  }
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw DriverError("board " + arguments.front() + " failed");
}

// A demo board in a temporary directory, with enough nodes for every caller.
class TemporaryBoard {
public:
  TemporaryBoard(const Options &options, int nodes) {
    char pattern[] = "/tmp/load_driver.XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr) throw DriverError("no temporary directory");
    top_ = made;
    directory_ = top_ / "board";
    RunBoard(options, {"init", "--demo", "--no-messages", "--nodes", std::to_string(nodes), directory_.string()});
    RunBoard(options, {"user", "set", kUser, "--board", directory_.string(), "--ansi", "--password-stdin"},
             std::string(kPassword) + "\n");
    // Every caller comes from the loopback address, all at once.
    std::ofstream(directory_ / "board.ini", std::ios::app)
        << "\n[serve]\nlogins per source = " << nodes << "\nlogins at once = " << nodes << "\n";
  }
  ~TemporaryBoard() {
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }
  TemporaryBoard(const TemporaryBoard &) = delete;
  TemporaryBoard &operator=(const TemporaryBoard &) = delete;
  const fs::path &Directory() const { return directory_; }

private:
  fs::path top_;
  fs::path directory_;
};

// `board serve` on a free loopback port; stopped with SIGTERM (and killed after 20 s) when
// the object goes. It also dies with the driver, whatever ends the driver.
class Server {
public:
  Server(const Options &options, const fs::path &board) {
    int out[2];
    if (pipe(out) != 0) throw DriverError("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw DriverError("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::string boardText = board.string();
      const char *argv[] = {
          options.boardExecutable.c_str(), "serve", "--board", boardText.c_str(), "--listen", "127.0.0.1:0", nullptr};
      execv(argv[0], const_cast<char **>(argv));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd wanted{out[0], POLLIN, 0};
      if (poll(&wanted, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    size_t colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
      Stop();
      throw DriverError("board serve did not start: " + line);
    }
    port_ = std::atoi(line.c_str() + colon + 1);
  }
  ~Server() { Stop(); }
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// --- /proc ----------------------------------------------------------------------------------------

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto &entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    char state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// utime + stime in clock ticks; -1 when the process is gone.
long long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

// A field of /proc/PID/status in KiB (VmRSS, VmHWM); -1 when missing.
long StatusKib(pid_t pid, const std::string &field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// --- a telnet caller ------------------------------------------------------------------------------

enum : uint8_t { SE = 240, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255 };
enum : uint8_t { OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31 };

class Caller {
public:
  explicit Caller(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw DriverError("socket failed");
    int yes = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes); // every key leaves at once
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      close(fd_);
      throw DriverError(std::string("cannot connect: ") + std::strerror(errno));
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Caller() {
    if (fd_ >= 0) close(fd_);
  }
  Caller(const Caller &) = delete;
  Caller &operator=(const Caller &) = delete;

  int Fd() const { return fd_; }
  bool Gone() const { return gone_; }

  void Send(std::string_view data) {
    std::string out;
    for (char c : data) {
      out += c;
      if (static_cast<uint8_t>(c) == IAC) out += c;
    }
    SendRaw(out);
  }

  // Takes in what the server sent; false when it hung up.
  bool Receive() {
    char buffer[8192];
    while (true) {
      ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got > 0) {
        for (ssize_t i = 0; i < got; ++i) Byte(static_cast<uint8_t>(buffer[i]));
        continue;
      }
      if (got == 0) gone_ = true;
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) gone_ = true;
      return !gone_;
    }
  }

  // The data received since the last Mark.
  std::string_view SinceMark() const { return std::string_view(data_).substr(mark_); }
  bool Saw(std::string_view part) const { return SinceMark().find(part) != std::string_view::npos; }
  void Mark() {
    data_.clear();
    mark_ = 0;
  }

private:
  void SendRaw(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd wanted{fd_, POLLOUT, 0};
        poll(&wanted, 1, 100);
      } else {
        gone_ = true;
        return;
      }
    }
  }

  void Answer(uint8_t command, uint8_t option) {
    if (!answered_.insert({command, option}).second) return;
    const bool wanted =
        option == OPT_BINARY || option == OPT_ECHO || option == OPT_SGA || option == OPT_TTYPE || option == OPT_NAWS;
    if (command == DO) {
      const bool will = wanted && option != OPT_ECHO;
      const uint8_t reply[] = {IAC, static_cast<uint8_t>(will ? WILL : WONT), option};
      SendRaw(std::string_view(reinterpret_cast<const char *>(reply), sizeof reply));
      if (will && option == OPT_NAWS) {
        const uint8_t size[] = {IAC, SB, OPT_NAWS, 0, kColumns, 0, kRows, IAC, SE};
        SendRaw(std::string_view(reinterpret_cast<const char *>(size), sizeof size));
      }
    } else if (command == WILL) {
      const uint8_t reply[] = {IAC, static_cast<uint8_t>(wanted ? DO : DONT), option};
      SendRaw(std::string_view(reinterpret_cast<const char *>(reply), sizeof reply));
    }
  }

  void Subnegotiation() {
    if (sub_.size() >= 2 && static_cast<uint8_t>(sub_[0]) == OPT_TTYPE && sub_[1] == 1) { // SEND
      std::string reply = {static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(OPT_TTYPE), 0};
      reply += "ANSI";
      reply += {static_cast<char>(IAC), static_cast<char>(SE)};
      SendRaw(reply);
    }
    sub_.clear();
  }

  void Byte(uint8_t byte) {
    switch (state_) {
    case State::Data:
      if (byte == IAC) {
        state_ = State::Command;
      } else if (afterCr_ && byte == 0) {
        afterCr_ = false; // CR NUL is a bare CR
      } else {
        afterCr_ = byte == '\r';
        data_ += static_cast<char>(byte);
      }
      return;
    case State::Command:
      if (byte == IAC) {
        data_ += static_cast<char>(byte);
        state_ = State::Data;
      } else if (byte >= WILL) {
        command_ = byte;
        state_ = State::Option;
      } else if (byte == SB) {
        state_ = State::Sub;
      } else {
        state_ = State::Data;
      }
      return;
    case State::Option:
      Answer(command_, byte);
      state_ = State::Data;
      return;
    case State::Sub:
      if (byte == IAC) {
        state_ = State::SubIac;
      } else if (sub_.size() < 256) {
        sub_ += static_cast<char>(byte);
      }
      return;
    case State::SubIac:
      if (byte == SE) {
        Subnegotiation();
        state_ = State::Data;
      } else {
        if (sub_.size() < 256) sub_ += static_cast<char>(byte);
        state_ = State::Sub;
      }
      return;
    }
  }

  enum class State { Data, Command, Option, Sub, SubIac };
  int fd_ = -1;
  State state_ = State::Data;
  uint8_t command_ = 0;
  bool afterCr_ = false;
  std::string sub_;
  std::string data_;
  size_t mark_ = 0;
  std::set<std::pair<uint8_t, uint8_t>> answered_;
  bool gone_ = false;
};

// --- waiting ----------------------------------------------------------------------------------------

class Run {
public:
  explicit Run(const Options &options) : deadline_(Clock::now() + std::chrono::seconds(options.timeLimit)) {}

  void CheckTime() const {
    if (Clock::now() >= deadline_) throw DriverError("the run passed its time limit");
  }

  // Reads from every caller until each has seen `part` since its mark.
  void WaitAll(const std::vector<Caller *> &callers, std::string_view part) {
    std::vector<Caller *> waiting = callers;
    while (!waiting.empty()) {
      CheckTime();
      std::vector<pollfd> wanted;
      for (Caller *caller : waiting) wanted.push_back({caller->Fd(), POLLIN, 0});
      poll(wanted.data(), wanted.size(), 50);
      for (size_t i = 0; i < waiting.size(); ++i) {
        if (wanted[i].revents != 0 && !waiting[i]->Receive()) throw DriverError("a caller was hung up on");
      }
      std::erase_if(waiting, [&](Caller *caller) { return caller->Saw(part); });
    }
  }

  void Wait(Caller &caller, std::string_view part) { WaitAll({&caller}, part); }

  // Connects, logs in and opens the mail-check picker; a few callers log in at once.
  std::vector<std::unique_ptr<Caller>> IntoPicker(int port, int count) {
    std::vector<std::unique_ptr<Caller>> callers;
    for (int first = 0; first < count; first += kLoginsAtOnce) {
      std::vector<Caller *> group;
      for (int i = first; i < std::min(count, first + kLoginsAtOnce); ++i) {
        callers.push_back(std::make_unique<Caller>(port));
        group.push_back(callers.back().get());
      }
      WaitAll(group, kNamePrompt);
      for (Caller *caller : group) Type(*caller, std::string(kUser) + "\r");
      WaitAll(group, kPasswordPrompt);
      for (Caller *caller : group) Type(*caller, std::string(kPassword) + "\r");
      WaitAll(group, kMenuPrompt);
      for (Caller *caller : group) Type(*caller, "M");
      WaitAll(group, kHelpLineEnd);
    }
    return callers;
  }

  static void Type(Caller &caller, std::string_view keys) {
    caller.Mark();
    caller.Send(keys);
  }

private:
  Clock::time_point deadline_;
};

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

std::string Json(const std::map<std::string, double> &figures, const std::map<std::string, std::string> &texts) {
  std::ostringstream out;
  out << "{";
  bool first = true;
  for (const auto &[name, value] : texts) {
    out << (first ? "" : ", ") << '"' << name << "\": \"" << value << '"';
    first = false;
  }
  for (const auto &[name, value] : figures) {
    out << (first ? "" : ", ") << '"' << name << "\": " << value;
    first = false;
  }
  out << "}";
  return out.str();
}

// --- the three measurements -------------------------------------------------------------------------

std::string Latency(const Options &options, Run &run, Server &server) {
  std::vector<std::unique_ptr<Caller>> callers = run.IntoPicker(server.Port(), options.callers);

  struct Typing {
    Caller *caller;
    int keysLeft;
    bool waiting = false;
    Clock::time_point sentAt{};
    Clock::time_point nextAt{};
  };
  std::vector<Typing> typing;
  for (auto &caller : callers) typing.push_back({caller.get(), options.keys});
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(options.callers) * static_cast<size_t>(options.keys));
  const milliseconds think(options.thinkMs);
  const auto started = Clock::now();
  // Callers start a think time apart from one another, so they do not type in lockstep.
  for (size_t i = 0; i < typing.size(); ++i)
    typing[i].nextAt = started + think * static_cast<long>(i) / static_cast<long>(typing.size());

  size_t done = 0;
  while (done < typing.size()) {
    run.CheckTime();
    auto now = Clock::now();
    auto wake = now + milliseconds(50);
    for (Typing &t : typing) {
      if (t.waiting || t.keysLeft == 0) continue;
      if (now >= t.nextAt) {
        Run::Type(*t.caller, kDown);
        t.sentAt = Clock::now();
        t.waiting = true;
      } else {
        wake = std::min(wake, t.nextAt);
      }
    }
    std::vector<pollfd> wanted;
    for (Typing &t : typing) wanted.push_back({t.caller->Fd(), POLLIN, 0});
    const auto timeout = std::chrono::duration_cast<milliseconds>(wake - Clock::now()).count();
    poll(wanted.data(), wanted.size(), static_cast<int>(std::max<long long>(0, timeout)));
    for (size_t i = 0; i < typing.size(); ++i) {
      if (wanted[i].revents == 0) continue;
      const auto arrived = Clock::now();
      Typing &t = typing[i];
      if (!t.caller->Receive()) throw DriverError("a caller was hung up on");
      if (!t.waiting || !t.caller->Saw(kHelpLineEnd)) continue;
      latencies.push_back(std::chrono::duration<double, std::milli>(arrived - t.sentAt).count());
      t.waiting = false;
      t.nextAt = arrived + think;
      if (--t.keysLeft == 0) ++done;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  for (auto &caller : callers) Run::Type(*caller, "\x1b"); // leave the picker

  std::map<std::string, double> figures{{"callers", options.callers},
                                        {"keys", static_cast<double>(latencies.size())},
                                        {"think_ms", options.thinkMs},
                                        {"p50_ms", Percentile(latencies, 0.50)},
                                        {"p99_ms", Percentile(latencies, 0.99)},
                                        {"max_ms", Percentile(latencies, 1.0)},
                                        {"keys_per_second", static_cast<double>(latencies.size()) / seconds}};
  std::fprintf(stderr, "latency: %d callers, %zu keys, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", options.callers,
               latencies.size(), figures["p50_ms"], figures["p99_ms"], figures["max_ms"]);
  return Json(figures, {{"mode", "latency"}});
}

std::string Idle(const Options &options, Run &run, Server &server) {
  std::vector<std::unique_ptr<Caller>> callers = run.IntoPicker(server.Port(), options.callers);
  std::vector<pid_t> nodes = ChildrenOf(server.Pid());
  if (nodes.size() != callers.size()) throw DriverError("not one node process per caller");
  // Settled: the last login's work is done before the window opens.
  std::this_thread::sleep_for(milliseconds(1000));

  std::vector<long long> before;
  for (pid_t pid : nodes) before.push_back(CpuTicks(pid));
  const long long serverBefore = CpuTicks(server.Pid());
  const auto started = Clock::now();
  const auto end = started + std::chrono::seconds(options.seconds);
  // Sitting: whatever the nodes send is read (there should be nothing), nothing is typed.
  size_t unexpectedBytes = 0;
  while (Clock::now() < end) {
    run.CheckTime();
    std::vector<pollfd> wanted;
    for (auto &caller : callers) wanted.push_back({caller->Fd(), POLLIN, 0});
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    poll(wanted.data(), wanted.size(), static_cast<int>(std::clamp<long long>(left, 0, 1000)));
    for (size_t i = 0; i < callers.size(); ++i) {
      if (wanted[i].revents == 0) continue;
      if (!callers[i]->Receive()) throw DriverError("a caller was hung up on while idle");
      unexpectedBytes += callers[i]->SinceMark().size();
      callers[i]->Mark();
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));

  std::vector<double> cpu;
  std::vector<double> rss;
  std::vector<double> peak;
  for (size_t i = 0; i < nodes.size(); ++i) {
    long long after = CpuTicks(nodes[i]);
    if (after < 0 || before[i] < 0) throw DriverError("a node process ended while idle");
    cpu.push_back(100.0 * static_cast<double>(after - before[i]) / ticksPerSecond / seconds);
    rss.push_back(static_cast<double>(StatusKib(nodes[i], "VmRSS")) / 1024.0);
    peak.push_back(static_cast<double>(StatusKib(nodes[i], "VmHWM")) / 1024.0);
  }
  const double serverCpu =
      100.0 * static_cast<double>(CpuTicks(server.Pid()) - serverBefore) / ticksPerSecond / seconds;
  const double serverRss = static_cast<double>(StatusKib(server.Pid(), "VmRSS")) / 1024.0;
  for (auto &caller : callers) Run::Type(*caller, "\x1b");

  auto mean = [](const std::vector<double> &values) {
    double sum = 0;
    for (double value : values) sum += value;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
  };
  std::map<std::string, double> figures{{"callers", options.callers},
                                        {"seconds", seconds},
                                        {"cpu_percent_mean", mean(cpu)},
                                        {"cpu_percent_max", Percentile(cpu, 1.0)},
                                        {"rss_mib_mean", mean(rss)},
                                        {"rss_mib_max", Percentile(rss, 1.0)},
                                        {"peak_rss_mib_max", Percentile(peak, 1.0)},
                                        {"server_cpu_percent", serverCpu},
                                        {"server_rss_mib", serverRss},
                                        {"bytes_sent_while_idle", static_cast<double>(unexpectedBytes)}};
  std::fprintf(stderr,
               "idle: %d nodes over %.1f s, CPU per node mean %.3f%% max %.3f%%, RSS mean %.2f MiB max %.2f MiB "
               "(peak %.2f MiB)\n",
               options.callers, seconds, figures["cpu_percent_mean"], figures["cpu_percent_max"],
               figures["rss_mib_mean"], figures["rss_mib_max"], figures["peak_rss_mib_max"]);
  return Json(figures, {{"mode", "idle"}});
}

std::string Escape(const Options &options, Run &run, Server &server) {
  std::vector<std::unique_ptr<Caller>> callers = run.IntoPicker(server.Port(), 1);
  Caller &caller = *callers.front();
  std::vector<double> escapes;
  std::vector<double> pickerOpens; // the menu key M to the picker's first page, whole
  for (int i = 0; i < options.escapes; ++i) {
    Run::Type(caller, "\x1b");
    auto sent = Clock::now();
    run.Wait(caller, kMenuPrompt);
    escapes.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
    Run::Type(caller, "M");
    sent = Clock::now();
    run.Wait(caller, kHelpLineEnd);
    pickerOpens.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }

  // ESC [ B in three packets: the bar must come up on the first cell (row 4, column 1, on
  // a blue background), and the picker must still be there.
  caller.Mark();
  for (char c : std::string_view(kDown)) {
    caller.Send(std::string_view(&c, 1));
    std::this_thread::sleep_for(milliseconds(options.gapMs));
  }
  run.Wait(caller, kHelpLineEnd);
  const std::string_view answer = caller.SinceMark();
  const size_t bar = answer.find("\x1b[4;1H");
  const bool oneKey =
      bar != std::string_view::npos && answer.find("44m", bar) != std::string_view::npos && !caller.Saw(kMenuPrompt);
  Run::Type(caller, "\x1b");
  run.Wait(caller, kMenuPrompt);

  std::map<std::string, double> figures{{"lone_esc_s_mean", Percentile(escapes, 0.5)},
                                        {"lone_esc_s_max", Percentile(escapes, 1.0)},
                                        {"escapes", options.escapes},
                                        {"menu_to_picker_ms_p50", Percentile(pickerOpens, 0.5)},
                                        {"menu_to_picker_ms_max", Percentile(pickerOpens, 1.0)},
                                        {"gap_ms", options.gapMs},
                                        {"split_sequence_one_key", oneKey ? 1 : 0}};
  std::fprintf(stderr,
               "escape: a lone ESC ends the picker in %.3f s (max of %d), split ESC [ B %s; menu key to picker "
               "%.3f ms (max %.3f ms)\n",
               figures["lone_esc_s_max"], options.escapes, oneKey ? "is one key" : "is NOT one key",
               figures["menu_to_picker_ms_p50"], figures["menu_to_picker_ms_max"]);
  return Json(figures, {{"mode", "escape"}});
}

} // namespace

int main(int argc, char **argv) {
  Options options = ParseOptions(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  try {
    const int callers = options.mode == "escape" ? 1 : options.callers;
    TemporaryBoard board(options, std::min(kMaxCallers, callers + 1));
    Server server(options, board.Directory());
    Run run(options);
    std::string result;
    if (options.mode == "latency") result = Latency(options, run, server);
    if (options.mode == "idle") result = Idle(options, run, server);
    if (options.mode == "escape") result = Escape(options, run, server);
    std::printf("%s\n", result.c_str());
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "load_driver: %s\n", error.what());
    return 2;
  }
}
