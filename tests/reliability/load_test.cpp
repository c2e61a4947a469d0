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
// CI runs 50 callers for 20 seconds. The full run:
//   LOAD_CALLERS=200 LOAD_SECONDS=60 build/default/tests/reliability/reliability_load_test
// (LOAD_SEED picks other keys.) The figures go to standard output.
#include <sodium.h>
#include <sys/resource.h>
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
#include "tests/board/serve_harness.h"
#include "tests/reliability/picker_model.h"
#include "tests/reliability/reliability_support.h"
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
};

struct Outcome {
  std::string failure; // empty: the call went as planned
  AreaSetBits mailCheck{};
  AreaSetBits combined{};
  int keys = 0;
  int flips = 0;
  int pickerRuns = 0;
  bool toldOfTheStop = false;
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

void Call(const Doors &doors, const Plan &plan, const std::map<int, reliability::AccessWords> &areas, Gates &gates,
          Outcome &outcome) {
  Arrival inPicker(gates.inPickers), done(gates.done);
  auto fail = [&](const std::string &why) { outcome.failure = why; };
  Clock::time_point end = Clock::time_point::max();
  try {
    outcome.mailCheck = plan.row.mailCheck;
    outcome.combined = plan.row.combined;
    const std::unique_ptr<Line> line = Connect(doors, plan);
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
        client.Type(burst);
        if (!heard.WaitForHelpLines(wanted))
          return fail("the picker did not take keys " + std::to_string(outcome.keys) + " in time");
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

class Load : public servetest::ServedBoard {
protected:
  Load() { reliability::AdoptOrphans(); }

  // Areas 61 to 400 with gaps and mixed access words beside the demo board's 60, a user
  // per caller, and the forced lists.
  std::vector<Plan> MakeCallers(int callers, unsigned seed) {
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
};

std::string ReadAll(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t DifferentBits(const AreaSetBits &a, const board::AreaSetBytes &b) {
  size_t count = 0;
  for (size_t i = 0; i < a.size(); ++i) count += static_cast<size_t>(__builtin_popcount(a[i] ^ b[i]));
  return count;
}

TEST_F(Load, EveryCallersSetsAreWhatItsKeysMakeThemAndNothingIsLeft) {
  const int callers = std::clamp(Setting("LOAD_CALLERS", 50), 1, board::kMaxNodes);
  const int seconds = std::max(Setting("LOAD_SECONDS", 20), 1);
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

  const std::vector<Plan> plans = MakeCallers(callers, seed);
  SetNodes(callers);
  // The callers count the picker's redraws of its help line in what they receive, so
  // every byte the picker prints must reach them.
  SetServe("changes only", "no");
  SetServe("logins per source", std::to_string(callers)); // every caller is on loopback
  StartServer();
  ASSERT_GT(sshPort, 0);
  ASSERT_GT(webPort, 0);
  Doors doors{port, sshPort, webPort, (directory / "askpass").string(), (directory / "known_hosts").string()};
  {
    const pty::Captured key = Board({"ssh-key"});
    ASSERT_EQ(key.status.code, 0) << key.err;
    std::ofstream(doors.knownHosts) << "[127.0.0.1]:" << sshPort << " " << key.out.substr(key.out.find('\n') + 1);
    std::ofstream(doors.askPass) << "#!/bin/sh\necho '" << servetest::kPassword << "'\n";
    fs::permissions(doors.askPass, fs::perms::owner_all);
  }

  const auto started = Clock::now();
  Gates gates{Gate(callers), Gate(callers), Gate(0)};
  std::vector<Outcome> outcomes(static_cast<size_t>(callers));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < plans.size(); ++i)
    threads.emplace_back([&, i] { Call(doors, plans[i], areas, gates, outcomes[i]); });

  // Held at once: every caller logged in and on the first page of a picker.
  const bool allIn = gates.inPickers.AllArrived(Clock::now() + 120s + callers * 1s);
  const auto loggedIn = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  const std::vector<std::string> activities = Activities();
  const auto inPickers =
      std::count_if(activities.begin(), activities.end(), [](const std::string &text) { return text != "idle"; });
  const size_t nodeProcesses = NodeProcesses().size();
  gates.inPickers.Open(Clock::now() + std::chrono::seconds(seconds));
  EXPECT_TRUE(allIn);
  EXPECT_EQ(inPickers, callers);
  EXPECT_EQ(nodeProcesses, static_cast<size_t>(callers));

  // Half logged off, half in a picker: the stop ends those, every node storing at once.
  EXPECT_TRUE(gates.done.AllArrived(Clock::now() + std::chrono::seconds(seconds) + 2 * kStepLimit));
  const pty::ExitStatus stopped = StopServer();
  gates.stopped.Open(Clock::now());
  for (auto &thread : threads) thread.join();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  EXPECT_TRUE(stopped.exited);
  EXPECT_EQ(stopped.code, 0);

  // Every caller's sets as its own keys made them.
  size_t flipsLost = 0, keys = 0, flips = 0, runs = 0, failed = 0, endedByTheStop = 0;
  std::map<std::string, std::pair<int, size_t>> byTransport; // callers, keys
  {
    std::unique_ptr<board::SqliteStore> opened = board::SqliteStore::Open(board / "board.db");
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
    }
  }

  // Nothing left: node records empty, node numbers free, no process of ours anywhere.
  const std::string records = ReadAll(board / "system" / "ZEPHYR.ON");
  EXPECT_EQ(records, std::string(records.size(), '\0'));
  for (int node = 1; node <= callers; ++node) EXPECT_FALSE(board::NodeLock::InUse(board / "system", node)) << node;
  EXPECT_EQ(reliability::ChildrenOf(getpid()), std::vector<pid_t>{});
  EXPECT_EQ(reliability::IntegrityCheck(board / "board.db"), "ok");
  const std::string log = Log();
  EXPECT_EQ(log.find("failed"), std::string::npos);
  EXPECT_EQ(log.find("ended by signal"), std::string::npos);
  EXPECT_EQ(log.find("did not end"), std::string::npos);
  if (failed > 0 || flipsLost > 0) { // what the log says beyond the calls' usual lines
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      bool usual = false;
      for (const char *part : {"] connect", "] login ", "] run ", "] end of ", "] logoff "})
        usual = usual || line.find(part) != std::string::npos;
      if (!usual) std::cerr << line << "\n";
    }
  }

  std::cout << "load: " << callers << " callers held at once (" << inPickers << " nodes in a picker, " << nodeProcesses
            << " node processes), all in after " << loggedIn.count() << " ms; " << seconds << " s of keys: " << keys
            << " keys, " << flips << " flips in " << runs << " picker runs; " << endedByTheStop
            << " calls ended by the stop; " << failed << " calls failed; " << flipsLost << " flips lost; "
            << elapsed.count() << " ms in all\n";
  for (const auto &[name, figures] : byTransport) {
    std::cout << "load: " << name << ": " << figures.first << " callers, " << figures.second << " keys, "
              << figures.second / static_cast<size_t>(seconds) << " keys/s\n";
  }
  RecordProperty("callers", callers);
  RecordProperty("keys", static_cast<int>(keys));
  RecordProperty("flips", static_cast<int>(flips));
  RecordProperty("flipsLost", static_cast<int>(flipsLost));
}

} // namespace
