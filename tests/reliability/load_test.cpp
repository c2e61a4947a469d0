// Callers by the dozen or the hundred at once over loopback, a third each over telnet (the
// tests' client), SSH (Debian's ssh in a pseudo-terminal, by password) and the web (a
// WebSocket client), each a user of its own with its own access, forced areas, window and
// terminal: each logs in, and for a
// bounded time runs the pickers with random keys of its own (seeded), waiting for the
// picker to take each burst before it types the next. Then half of them log off, and the
// other half are still in a picker when the server is told to stop, so that their nodes
// all store their sets at once. Afterwards every caller's stored sets equal what the
// reference model of its own keys predicts, every node record is empty, no node number
// is held, and no process is left.
//
// The same run goes across two servers: two board directories (two machines) on one
// PostgreSQL, the callers split between them, each transport's callers on both; the
// registry then holds no row of either machine at the end.
//
// CI runs 50 callers for 20 seconds on one server, and 50 for 10 seconds on two. The full runs:
//   LOAD_CALLERS=200 LOAD_SECONDS=60 build/default/tests/reliability/reliability_load_test
// (--gtest_filter=Load.Every* or Load.TwoServers* for one of them; LOAD_SEED picks other keys.)
// The figures go to standard output: keys a second, the time from a burst of keys holding a
// flip to the picker's whole answer (the node stores the flip before it answers), and the
// nodes' memory (Pss) a caller while all are held (and PostgreSQL's, on two servers).
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "board/data/board_ini.h"
#include "board/data/sqlite_store.h"
#include "board/common/node_lock.h"
#include "board/data/store.h"
#include "board/data/store_open.h"
#include "tests/board/serve_harness.h"
#include "tests/reliability/picker_model.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/postgres_server.h"
#include "tests/support/web_caller.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using reliability::AreaSetBits;
using reliability::PickerKey;

constexpr char kHelpLine[] = "Cursor Up/Down";
constexpr char kPrompt[] = "your choice:";
constexpr auto kStepLimit = 60s; // for any one answer of the board, however loaded the machine

int Setting(const char *name, int fallback) {
  const char *text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// The demo board's forced lists, and two with what a sysop might write by mistake.
constexpr char kMarklistIni[] = "[Forced areas]\n"
                                "0 = 1,58\n"
                                "1 = 1,5,36\n"
                                "2 = 3, 7,12,400,-4,x,,60,0061\n"
                                "3 =\n";

// The .ini value as the board's reader hands it to MARKLIST, made into its forced list.
std::string ForcedList(int key) {
  switch (key) {
  case 0:
    return ",1,58,";
  case 1:
    return ",1,5,36,";
  case 2:
    return ",3, 7,12,400,-4,x,,60,0061,";
  case 3:
    return ",,";
  default:
    return ""; // no value for the key
  }
}

enum class Transport { Telnet, Ssh, Web };
constexpr const char *kTransportNames[] = {"telnet", "ssh", "web"};

struct Plan {
  std::string name;
  Transport transport = Transport::Telnet;
  board::UserRow row;
  int rows = 24; // the window the client reports
  unsigned seed = 0;
  bool staysForTheStop = false; // still in a picker when the server stops, instead of logging off
  size_t machine = 0;           // the server it calls (0 on one server)
};

struct Outcome {
  std::string failure; // empty: the call went as planned
  AreaSetBits mailCheck{};
  AreaSetBits combined{};
  int keys = 0;
  int flips = 0;
  int pickerRuns = 0;
  bool toldOfTheStop = false;
  std::vector<double> flipAnswersMs; // a burst holding a flip, from its send to the whole answer
};

// A count of callers still to come, and a start signal: everyone in a picker before the
// keys start (so that the callers are held at once; their time runs from the opening),
// and everyone done before the server is stopped.
class Gate {
public:
  explicit Gate(int callers) : waiting_(callers) {}
  void Arrive() {
    std::lock_guard lock(mutex_);
    --waiting_;
    changed_.notify_all();
  }
  bool AllArrived(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return waiting_ == 0; });
  }
  void Open(Clock::time_point end) {
    std::lock_guard lock(mutex_);
    end_ = end;
    open_ = true;
    changed_.notify_all();
  }
  Clock::time_point WaitOpen() { // the end of the callers' time
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
    return end_;
  }
  bool IsOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_;
  bool open_ = false;
  Clock::time_point end_;
};

// Arrives at its gate once: when told, or when the call ends however it ends.
class Arrival {
public:
  explicit Arrival(Gate &gate) : gate_(gate) {}
  ~Arrival() { Now(); }
  Arrival(const Arrival &) = delete;
  Arrival &operator=(const Arrival &) = delete;
  void Now() {
    if (!done_) gate_.Arrive();
    done_ = true;
  }
  bool Done() const { return done_; }

private:
  Gate &gate_;
  bool done_ = false;
};

// One caller's connection, whatever the transport: keys out, the board's bytes in.
class Line {
public:
  virtual ~Line() = default;
  virtual void Type(std::string_view keys) = 0;
  // Reads until `done(what came so far)` holds or `limit` passes; done's last answer.
  virtual bool WaitFor(const std::function<bool(const std::string &)> &done, std::chrono::milliseconds limit) = 0;
  virtual const std::string &Received() const = 0;
  virtual bool WaitForClose(std::chrono::milliseconds limit) = 0;
};

class TelnetLine : public Line {
public:
  TelnetLine(int port, int rows) : client_(port, {.columns = 80, .rows = rows, .terminalType = "ANSI", .source = {}}) {}
  void Type(std::string_view keys) override { client_.Type(keys); }
  bool WaitFor(const std::function<bool(const std::string &)> &done, std::chrono::milliseconds limit) override {
    return client_.WaitFor(done, limit);
  }
  const std::string &Received() const override { return client_.Received(); }
  bool WaitForClose(std::chrono::milliseconds limit) override { return client_.WaitForClose(limit); }

private:
  support::TelnetClient client_;
};

// ssh in a terminal of the caller's size; what the terminal shows is what the board sent.
class SshLine : public Line {
public:
  SshLine(const std::vector<std::string> &argv, int rows) : process_(argv, rows, 80) {}
  void Type(std::string_view keys) override { process_.Write(keys); }
  bool WaitFor(const std::function<bool(const std::string &)> &done, std::chrono::milliseconds limit) override {
    return process_.ReadUntil([&] { return done(process_.Output()); }, limit);
  }
  const std::string &Received() const override { return process_.Output(); }
  bool WaitForClose(std::chrono::milliseconds limit) override { return process_.Wait(limit).exited; }

private:
  pty::Process process_;
};

class WebLine : public Line {
public:
  WebLine(int port, int rows) : caller_(port, rows, 80) {
    if (!caller_.Upgraded()) throw std::runtime_error("the WebSocket upgrade failed: " + caller_.Answer());
  }
  void Type(std::string_view keys) override { caller_.Type(keys); }
  bool WaitFor(const std::function<bool(const std::string &)> &done, std::chrono::milliseconds limit) override {
    return caller_.See([&] { return done(caller_.Output()); }, limit);
  }
  const std::string &Received() const override { return caller_.Output(); }
  bool WaitForClose(std::chrono::milliseconds limit) override { return caller_.SeeClosed(limit); }

private:
  servetest::WebCaller caller_;
};

// Where the callers connect, and how ssh is run.
struct Doors {
  int telnet = 0, ssh = 0, web = 0;
  std::string askPass, knownHosts;
};

std::unique_ptr<Line> Connect(const Doors &doors, const Plan &plan) {
  switch (plan.transport) {
  case Transport::Ssh:
    return std::make_unique<SshLine>(
        std::vector<std::string>{"/usr/bin/env", "SSH_ASKPASS=" + doors.askPass, "SSH_ASKPASS_REQUIRE=force", "ssh",
                                 "-F", "/dev/null", "-e", "none", "-tt", "-o", "UserKnownHostsFile=" + doors.knownHosts,
                                 "-o", "StrictHostKeyChecking=yes", "-o", "PreferredAuthentications=password", "-o",
                                 "PubkeyAuthentication=no", "-p", std::to_string(doors.ssh), "-l", plan.name,
                                 "127.0.0.1"},
        plan.rows);
  case Transport::Web:
    return std::make_unique<WebLine>(doors.web, plan.rows);
  default:
    return std::make_unique<TelnetLine>(doors.telnet, plan.rows);
  }
}

// What the board sent one caller, read as it comes: help lines counted, texts found
// from a place on.
class Received {
public:
  explicit Received(Line &client) : client_(client) {}

  bool WaitForHelpLines(int count) {
    return client_.WaitFor(
        [&](const std::string &received) {
          for (size_t at; (at = received.find(kHelpLine, scanned_)) != std::string::npos;) {
            ++helpLines_;
            scanned_ = at + 1;
          }
          scanned_ = std::max(scanned_, received.size() < sizeof kHelpLine ? 0 : received.size() - sizeof kHelpLine);
          return helpLines_ >= count;
        },
        kStepLimit);
  }
  bool WaitForText(const std::string &text, size_t from) {
    return client_.WaitFor([&](const std::string &received) { return received.find(text, from) != std::string::npos; },
                           kStepLimit);
  }
  int HelpLines() const { return helpLines_; }
  size_t Size() const { return client_.Received().size(); }

private:
  Line &client_;
  size_t scanned_ = 0;
  int helpLines_ = 0;
};

reliability::PickerSetup SetupFor(const Plan &plan, const std::map<int, reliability::AccessWords> &areas) {
  reliability::PickerSetup setup;
  setup.areas = areas;
  setup.level = plan.row.level;
  setup.flags = plan.row.accessFlags;
  setup.forced = ForcedList(plan.row.iniKey);
  setup.screenLines = plan.rows;
  setup.ansi = (plan.row.terminalFlags & 0x6002) != 0;
  return setup;
}

// The next key, weighted toward moving and flipping; digits aim at the page's own areas.
PickerKey ChooseKey(std::mt19937 &random, const reliability::PickerModel &model, std::string &digits) {
  if (!digits.empty()) return PickerKey::Digit;
  const unsigned roll = random() % 100;
  if (roll < 22) return PickerKey::Down;
  if (roll < 30) return PickerKey::Up;
  if (roll < 35) return PickerKey::Left;
  if (roll < 40) return PickerKey::Right;
  if (roll < 68) return PickerKey::Space;
  if (roll < 73) return PickerKey::Backspace;
  if (roll < 75) return PickerKey::Home;
  if (roll < 77) return PickerKey::Delete;
  if (roll < 80) return PickerKey::Enter;
  // An area number: mostly one of this page's, sometimes any number at all.
  int number = static_cast<int>(random() % 1200);
  if (model.LastIndex() >= 0 && random() % 4 != 0)
    number = model.CellArea(static_cast<int>(random() % (model.LastIndex() + 1)));
  digits = std::to_string(number);
  return PickerKey::Digit;
}

struct Gates {
  Gate inPickers; // every caller on the first page of a picker
  Gate done;      // every caller logged off, or waiting in a picker for the stop
  Gate stopped;   // the server has been told to stop
};

void Call(const std::vector<Doors> &machines, const Plan &plan, const std::map<int, reliability::AccessWords> &areas,
          Gates &gates, Outcome &outcome) {
  Arrival inPicker(gates.inPickers), done(gates.done);
  auto fail = [&](const std::string &why) { outcome.failure = why; };
  Clock::time_point end = Clock::time_point::max();
  try {
    outcome.mailCheck = plan.row.mailCheck;
    outcome.combined = plan.row.combined;
    const std::unique_ptr<Line> line = Connect(machines.at(plan.machine), plan);
    Line &client = *line;
    Received heard(client);
    if (plan.transport != Transport::Ssh) { // ssh logged in by password already
      if (!heard.WaitForText("Name: ", 0)) return fail("no login prompt");
      client.Type(plan.name + "\r");
      if (!heard.WaitForText("Password: ", 0)) return fail("no password prompt");
      client.Type(std::string(servetest::kPassword) + "\r");
    }
    if (!heard.WaitForText(kPrompt, 0)) return fail("no menu after the login");

    std::mt19937 random(plan.seed);
    int wanted = 0;
    do {
      const bool mailCheck = random() % 2 == 0;
      const size_t from = heard.Size();
      client.Type(mailCheck ? "M" : "Q");
      reliability::PickerModel model(SetupFor(plan, areas), mailCheck ? outcome.mailCheck : outcome.combined);
      wanted = heard.HelpLines() + model.Start();
      if (!heard.WaitForHelpLines(wanted)) return fail("the picker's first page did not come");
      if (!inPicker.Done()) {
        inPicker.Now();
        // Still reading while held, as a browser answers the board's pings: the board hangs
        // up a WebSocket that leaves them unanswered, however slowly the others log in.
        while (!gates.inPickers.IsOpen())
          client.WaitFor([&](const std::string &) { return gates.inPickers.IsOpen(); }, 100ms);
        end = gates.inPickers.WaitOpen();
      }
      std::string digits;
      while (!model.Ended() && Clock::now() < end) {
        const int flipsBefore = model.Flips();
        std::string burst;
        for (int n = 1 + static_cast<int>(random() % 5); n > 0 && !model.Ended(); --n) {
          const PickerKey key = ChooseKey(random, model, digits);
          int digit = 0;
          if (key == PickerKey::Digit) {
            digit = digits[0] - '0';
            digits.erase(0, 1);
          }
          wanted += model.Press(key, digit);
          burst += reliability::RemoteBytes(key, digit);
          ++outcome.keys;
        }
        const auto sent = Clock::now();
        client.Type(burst);
        if (!heard.WaitForHelpLines(wanted))
          return fail("the picker did not take keys " + std::to_string(outcome.keys) + " in time");
        if (model.Flips() != flipsBefore)
          outcome.flipAnswersMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
      outcome.flips += model.Flips();
      ++outcome.pickerRuns;
      const bool inside = !model.Ended(); // the time is up in the middle of the picker
      if (inside && plan.staysForTheStop) break;
      if (inside) client.Type(reliability::RemoteBytes(PickerKey::Esc));
      if (!heard.WaitForText(kPrompt, from)) return fail("no menu after the picker");
    } while (Clock::now() < end);

    if (plan.staysForTheStop) {
      const size_t from = heard.Size();
      done.Now();
      gates.stopped.WaitOpen();
      outcome.toldOfTheStop = heard.WaitForText("The board is shutting down.", from);
      if (!client.WaitForClose(kStepLimit)) return fail("the stop did not end the call");
      return;
    }
    client.Type("Gy");
    if (!client.WaitForClose(kStepLimit)) return fail("the board did not hang up after the logoff");
  } catch (const std::exception &error) {
    fail(error.what());
  }
}

constexpr char kPasswordFile[] = "pg-password"; // in each board directory, handed over with it

class Load : public servetest::ServedBoard {
protected:
  Load() { reliability::AdoptOrphans(); }
  ~Load() override {
    if (secondServer) {
      kill(secondServer->Pid(), SIGTERM);
      secondServer->Wait(servetest::kDeadline);
    }
    if (server) StopServer();
    if (!url.empty()) support::PostgresServer::Shared().Drop(url);
  }

  void Run(bool twoServers, int defaultSeconds);

  // Areas 61 to 400 with gaps and mixed access words beside the demo board's 60, a user
  // per caller, and the forced lists.
  std::vector<Plan> MakeCallers(int callers, unsigned seed, bool twoServers) {
    std::mt19937 random(seed);
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    std::unique_ptr<board::SqliteStore> opened = board::SqliteStore::Open(board / "board.db");
    board::Store &store = *opened;
    for (int number = 61; number <= 400; ++number) {
      if (random() % 10 < 4 && number != 400) continue;
      board::AreaRow area;
      area.number = number;
      area.name = "Load area " + std::to_string(number) + std::string(random() % 30, '.');
      static constexpr uint16_t kLevels[] = {0, 0, 0, 10, 20, 50, 100, 200};
      area.access = {kLevels[random() % 8], static_cast<uint16_t>(random() % 10 == 0 ? 1u << random() % 4 : 0),
                     static_cast<uint16_t>(random() % 20 == 0 ? 1u << random() % 2 : 0)};
      store.AddArea(area);
    }
    for (const board::AreaRow &area : store.Areas()) areas[area.number] = area.access;

    // The lowest cost libsodium allows: the load is the board's, not the password hash's.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, servetest::kPassword, sizeof servetest::kPassword - 1, crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0)
      throw std::runtime_error("cannot hash the password");
    std::vector<Plan> plans;
    for (int i = 0; i < callers; ++i) {
      Plan plan;
      plan.name = "Caller " + std::to_string(i + 1);
      plan.row.name = plan.name;
      static constexpr int kUserLevels[] = {0, 10, 20, 50, 100, 255};
      plan.row.level = kUserLevels[random() % 6];
      plan.row.accessFlags = random() % 3 == 0 ? static_cast<uint32_t>(random()) : 0;
      plan.row.iniKey = static_cast<int>(random() % 5);
      plan.row.terminalFlags = random() % 4 == 0 ? 0 : board::kTerminalAnsi;
      for (auto &byte : plan.row.mailCheck) byte = static_cast<uint8_t>(random() & random());
      for (auto &byte : plan.row.combined) byte = static_cast<uint8_t>(random() | random());
      plan.rows = 4 + static_cast<int>(random() % 40);
      plan.seed = seed * 1000003u + static_cast<unsigned>(i);
      plan.staysForTheStop = i % 2 == 1;
      plan.transport = static_cast<Transport>(i / 2 % 3); // each transport with callers of both kinds
      plan.machine = twoServers ? static_cast<size_t>(i / 6 % 2) : 0; // and on both machines
      // DEL is the Delete key as the model has it, whatever terminal type the transport names
      // (a browser's xterm.js sends DEL for Backspace).
      plan.row.delIsBackspace = false;
      store.AddUser(plan.row, std::string(hash));
      plans.push_back(std::move(plan));
    }
    std::ofstream(board / "modules" / "marklist.ini", std::ios::binary | std::ios::trunc) << kMarklistIni;
    return plans;
  }

  std::map<int, reliability::AccessWords> areas;
  // Two servers: the second machine's board directory and server, and the database.
  std::unique_ptr<support::DemoBoard> second;
  std::unique_ptr<pty::Process> secondServer;
  std::string url;
};

std::string ReadAll(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The proportional share of a process's pages, in KiB (0 once it is gone).
double PssKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::atof(line.c_str() + 4);
  return 0;
}

// The same, of a process and everything below it.
double TreePssKib(pid_t pid) {
  double kib = PssKib(pid);
  for (pid_t child : support::ChildrenOf(pid)) kib += TreePssKib(child);
  return kib;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

size_t DifferentBits(const AreaSetBits &a, const board::AreaSetBytes &b) {
  size_t count = 0;
  for (size_t i = 0; i < a.size(); ++i) count += static_cast<size_t>(__builtin_popcount(a[i] ^ b[i]));
  return count;
}

void Load::Run(bool twoServers, int defaultSeconds) {
  const int callers = std::clamp(Setting("LOAD_CALLERS", 50), 1, board::kMaxNodes);
  const int seconds = std::max(Setting("LOAD_SECONDS", defaultSeconds), 1);
  const auto seed = static_cast<unsigned>(Setting("LOAD_SEED", 1));

  // A socket per caller here, and the server's; the soft limit goes up to what is needed.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  const rlim_t needed = static_cast<rlim_t>(callers) * 2 + 64;
  if (files.rlim_cur < needed) {
    files.rlim_cur = std::min(needed, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  ASSERT_GE(files.rlim_cur, needed) << "the file descriptor limit is too low for " << callers << " callers";

  const std::vector<Plan> plans = MakeCallers(callers, seed, twoServers);
  // The callers count the picker's redraws of its help line in what they receive, so
  // every byte the picker prints must reach them.
  std::vector<const support::DemoBoard *> boards{&demo};
  support::PostgresServer *pg = nullptr;
  if (twoServers) {
    // A's board.db copied into a fresh database, and B joined to it with a directory of its own.
    pg = &support::PostgresServer::Shared();
    url = pg->FreshDatabase();
    second = std::make_unique<support::DemoBoard>(servetest::kBoard, servetest::kPassword, 4, "board_load_b");
    boards.push_back(second.get());
    for (const support::DemoBoard *one : boards) {
      std::ofstream(one->Board() / kPasswordFile) << pg->Password() << "\n";
      ::chmod((one->Board() / kPasswordFile).c_str(), 0600);
    }
    const pty::Captured copy =
        Board({"store", "copy", "--to", url, "--password-file", (board / kPasswordFile).string()});
    ASSERT_EQ(copy.status.code, 0) << copy.err;
    second->Set("store", "kind", "postgresql");
    second->Set("store", "url", url);
    second->Set("store", "password file", kPasswordFile);
    demo.Set("serve", "machine", "a");
    second->Set("serve", "machine", "b");
    second->Set("serve", "ssh", "127.0.0.1:0");
    second->Set("serve", "web", "127.0.0.1:0");
    std::ofstream(second->Board() / "modules" / "marklist.ini", std::ios::binary | std::ios::trunc) << kMarklistIni;
  }
  // What is left after the servers are our own: the database server, when there is one.
  const std::vector<pid_t> childrenBefore = reliability::ChildrenOf(getpid());
  for (const support::DemoBoard *one : boards) {
    one->Set("board", "nodes", std::to_string(callers));
    one->Set("serve", "changes only", "no");
    one->Set("serve", "logins per source", std::to_string(callers)); // every caller is on loopback
  }
  nodes = callers;
  StartServer();
  ASSERT_GT(sshPort, 0);
  ASSERT_GT(webPort, 0);
  const std::string askPass = (directory / "askpass").string(), knownHosts = (directory / "known_hosts").string();
  std::vector<Doors> machines{{port, sshPort, webPort, askPass, knownHosts}};
  std::vector<pid_t> servers{server->Pid()};
  if (twoServers) {
    support::ServePorts ports;
    secondServer = support::StartServe(*second, true, true, ports, servetest::kDeadline);
    machines.push_back({ports.telnet, ports.ssh, ports.web, askPass, knownHosts});
    servers.push_back(secondServer->Pid());
  }
  {
    std::ofstream known(knownHosts);
    for (size_t m = 0; m < machines.size(); ++m) {
      const pty::Captured key = boards[m]->Run({"ssh-key"});
      ASSERT_EQ(key.status.code, 0) << key.err;
      known << "[127.0.0.1]:" << machines[m].ssh << " " << key.out.substr(key.out.find('\n') + 1);
    }
    std::ofstream(askPass) << "#!/bin/sh\necho '" << servetest::kPassword << "'\n";
    fs::permissions(askPass, fs::perms::owner_all);
  }
  auto serverChildren = [&] {
    std::vector<pid_t> all;
    for (pid_t one : servers) {
      const std::vector<pid_t> children = support::ChildrenOf(one);
      all.insert(all.end(), children.begin(), children.end());
    }
    return all;
  };

  const auto started = Clock::now();
  Gates gates{Gate(callers), Gate(callers), Gate(0)};
  std::vector<Outcome> outcomes(static_cast<size_t>(callers));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < plans.size(); ++i)
    threads.emplace_back([&, i] { Call(machines, plans[i], areas, gates, outcomes[i]); });

  // Held at once: every caller logged in and on the first page of a picker. On a shared
  // registry A's `board nodes` lists both machines' callers.
  const bool allIn = gates.inPickers.AllArrived(Clock::now() + 120s + callers * 1s);
  const auto loggedIn = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  long inPickers = 0; // a shared registry has each machine's texts at its listener's next renewal
  WaitUntil([&] {
    const std::vector<std::string> activities = Activities();
    inPickers =
        std::count_if(activities.begin(), activities.end(), [](const std::string &text) { return text != "idle"; });
    return inPickers == callers;
  });
  const std::vector<pid_t> nodeProcesses = serverChildren();
  for (size_t m = 0; m < servers.size(); ++m) { // each machine serving its own share of the callers
    const auto planned =
        std::count_if(plans.begin(), plans.end(), [&](const Plan &plan) { return plan.machine == m; });
    EXPECT_EQ(support::ChildrenOf(servers[m]).size(), static_cast<size_t>(planned)) << "machine " << m;
  }
  double pssKib = 0;
  for (pid_t node : nodeProcesses) pssKib += PssKib(node);
  double databasePssKib = 0; // PostgreSQL's processes (a backend per node's connection), beside the test's own
  if (pg != nullptr)
    for (pid_t child : childrenBefore) databasePssKib += TreePssKib(child);
  gates.inPickers.Open(Clock::now() + std::chrono::seconds(seconds));
  EXPECT_TRUE(allIn);
  EXPECT_EQ(inPickers, callers);
  EXPECT_EQ(nodeProcesses.size(), static_cast<size_t>(callers));

  // Half logged off, half in a picker: the stop ends those, every node of every machine
  // storing at once.
  EXPECT_TRUE(gates.done.AllArrived(Clock::now() + std::chrono::seconds(seconds) + 2 * kStepLimit));
  if (secondServer) kill(secondServer->Pid(), SIGTERM);
  const pty::ExitStatus stopped = StopServer();
  pty::ExitStatus secondStopped = stopped;
  if (secondServer) {
    secondStopped = secondServer->Wait(servetest::kDeadline);
    secondServer.reset();
  }
  gates.stopped.Open(Clock::now());
  for (auto &thread : threads) thread.join();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  EXPECT_TRUE(stopped.exited);
  EXPECT_EQ(stopped.code, 0);
  EXPECT_TRUE(secondStopped.exited);
  EXPECT_EQ(secondStopped.code, 0);

  // Every caller's sets as its own keys made them.
  size_t flipsLost = 0, keys = 0, flips = 0, runs = 0, failed = 0, endedByTheStop = 0;
  std::map<std::string, std::pair<int, size_t>> byTransport; // callers, keys
  std::vector<double> flipAnswers;
  {
    std::unique_ptr<board::Store> opened = board::OpenStore(board, board::ReadStoreSettings(board / "board.ini"));
    board::Store &store = *opened;
    for (size_t i = 0; i < plans.size(); ++i) {
      const Outcome &outcome = outcomes[i];
      EXPECT_EQ(outcome.failure, "") << plans[i].name;
      failed += outcome.failure.empty() ? 0 : 1;
      std::optional<board::UserRow> stored = store.FindUser(plans[i].name);
      ASSERT_TRUE(stored) << plans[i].name;
      const size_t lost =
          DifferentBits(outcome.mailCheck, stored->mailCheck) + DifferentBits(outcome.combined, stored->combined);
      EXPECT_EQ(lost, 0u) << plans[i].name << " (seed " << plans[i].seed << ")";
      flipsLost += lost;
      if (plans[i].staysForTheStop) {
        EXPECT_TRUE(outcome.toldOfTheStop) << plans[i].name;
      }
      endedByTheStop += outcome.toldOfTheStop ? 1 : 0;
      keys += static_cast<size_t>(outcome.keys);
      auto &[transportCallers, transportKeys] = byTransport[kTransportNames[static_cast<int>(plans[i].transport)]];
      ++transportCallers;
      transportKeys += static_cast<size_t>(outcome.keys);
      flips += static_cast<size_t>(outcome.flips);
      runs += static_cast<size_t>(outcome.pickerRuns);
      flipAnswers.insert(flipAnswers.end(), outcome.flipAnswersMs.begin(), outcome.flipAnswersMs.end());
    }
  }

  // Nothing left: node records empty, node numbers free, no process of ours anywhere, no
  // registry row of either machine.
  std::string log;
  for (const support::DemoBoard *one : boards) {
    const std::string records = ReadAll(one->Board() / "system" / "ZEPHYR.ON");
    EXPECT_EQ(records, std::string(records.size(), '\0')) << one->Board();
    for (int node = 1; node <= callers; ++node)
      EXPECT_FALSE(board::NodeLock::InUse(one->Board() / "system", node)) << one->Board() << " node " << node;
    log += ReadAll(one->Board() / "logs" / "board.log");
  }
  EXPECT_EQ(reliability::ChildrenOf(getpid()), childrenBefore);
  if (pg != nullptr) {
    for (const char *table : {"node_machines", "node_registry", "node_logins"})
      EXPECT_EQ(pg->Count(std::string("SELECT count(*) FROM ") + table, url), 0) << table;
    const pty::Captured check = Board({"store", "check"});
    EXPECT_EQ(check.status.code, 0) << check.out << check.err;
  } else {
    EXPECT_EQ(reliability::IntegrityCheck(board / "board.db"), "ok");
  }
  EXPECT_EQ(log.find("failed"), std::string::npos);
  EXPECT_EQ(log.find("ended by signal"), std::string::npos);
  EXPECT_EQ(log.find("did not end"), std::string::npos);
  if (failed > 0 || flipsLost > 0) { // what the logs say beyond the calls' usual lines
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      bool usual = false;
      for (const char *part : {"] connect", "] login ", "] run ", "] end of ", "] logoff "})
        usual = usual || line.find(part) != std::string::npos;
      if (!usual) std::cerr << line << "\n";
    }
  }

  const char *where = twoServers ? "load (two servers on PostgreSQL)" : "load (one server on SQLite)";
  std::cout << where << ": " << callers << " callers held at once (" << inPickers << " nodes in a picker, "
            << nodeProcesses.size() << " node processes), all in after " << loggedIn.count() << " ms; " << seconds
            << " s of keys: " << keys << " keys (" << keys / static_cast<size_t>(seconds) << " keys/s), " << flips
            << " flips in " << runs << " picker runs; " << endedByTheStop << " calls ended by the stop; " << failed
            << " calls failed; " << flipsLost << " flips lost; " << elapsed.count() << " ms in all\n";
  std::cout << where << ": a burst with a flip to its whole answer, " << flipAnswers.size() << " bursts: p50 "
            << Percentile(flipAnswers, 0.5) << " ms, p99 " << Percentile(flipAnswers, 0.99) << " ms, max "
            << Percentile(flipAnswers, 1.0) << " ms; nodes' Pss while held " << pssKib / 1024.0 / callers
            << " MiB a caller";
  if (pg != nullptr) std::cout << ", PostgreSQL's Pss " << databasePssKib / 1024.0 / callers << " MiB a caller";
  std::cout << "\n";
  for (const auto &[name, figures] : byTransport) {
    std::cout << where << ": " << name << ": " << figures.first << " callers, " << figures.second << " keys, "
              << figures.second / static_cast<size_t>(seconds) << " keys/s\n";
  }
  RecordProperty("callers", callers);
  RecordProperty("keys", static_cast<int>(keys));
  RecordProperty("flips", static_cast<int>(flips));
  RecordProperty("flipsLost", static_cast<int>(flipsLost));
}

TEST_F(Load, EveryCallersSetsAreWhatItsKeysMakeThemAndNothingIsLeft) { Run(false, 20); }

// Callers split between two machines on one database: their flips stored by either and
// merged by none, every node of both storing at once at the stop.
TEST_F(Load, TwoServersOnOneDatabaseEveryCallersSetsAreWhatItsKeysMakeThemAndNothingIsLeft) { Run(true, 10); }

} // namespace
