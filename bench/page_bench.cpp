// The picker's page cycle over a board of 1000 areas in board.db, in-process: the real
// marklist.so entered by board's own Session and slots, the caller's link scripted. Each
// run walks all 25 pages with Enter (40 areas a page on an 80x25 screen), so a page costs
// the run's time / 25: title box, node activity write, page build through SLOT_READ_AREA and
// SLOT_ACCESS_TEST, DrawPage through the output translation, and the write to the link.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/data/area_list.h"
#include "board/data/board_directory.h"
#include "board/common/board_log.h"
#include "board/terminal/caller_link.h"
#include "board/plugin/module_loader.h"
#include "board/plugin/module_run.h"
#include "board/plugin/session.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAreas = 1000;
constexpr int kPages = kAreas / 40;
constexpr int kScreenLines = 25;
constexpr char kUser[] = "Bench Caller";

// The caller's side: the keys of one run, typed at once; the link closes when they are read.
class ScriptedLink : public board::CallerLink {
public:
  explicit ScriptedLink(std::string_view keys) : keys_(keys.begin(), keys.end()) {}
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds) override {
    if (keys_.empty()) return std::nullopt;
    uint8_t byte = keys_.front();
    keys_.pop_front();
    return byte;
  }
  void Write(std::string_view bytes) override { written += bytes.size(); }
  int WindowRows() const override { return kScreenLines; }
  bool Remote() const override { return true; }
  bool Closed() const override { return keys_.empty(); }
  size_t written = 0;

private:
  std::deque<uint8_t> keys_;
};

// A board in a temporary directory with 1000 areas and one caller; removed at exit.
class BenchBoard {
public:
  BenchBoard() {
    char pattern[] = "/tmp/page_bench.XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("no temporary directory");
    directory_ = fs::path(made) / "board";
    board::Board::Init(directory_, 4, false, fs::path(MODULES_DIRECTORY));
    board_.emplace(board::Board::Open(directory_));
    static const char *const names[] = {"General Chatter",     "Sysop Corner",    "Programming in C",
                                        "DOS Utilities",       "Games and Doors", "For Sale and Wanted",
                                        "Ham Radio Operators", "Local Events"};
    for (int n = 1; n <= kAreas; ++n) {
      board::AreaRow area;
      area.number = n;
      area.name = std::string(names[n % std::size(names)]) + " " + std::to_string(n);
      board_->Data().AddArea(area);
    }
    board::UserRow user;
    user.name = kUser;
    user.level = 20;
    user.screenLines = kScreenLines;
    user.terminalFlags = board::kTerminalAnsi;
    for (int n = 1; n <= kAreas; n += 3) board::AddToSet(user.mailCheck, n);
    board_->Data().AddUser(user, std::nullopt);
    user_ = *board_->Data().FindUser(kUser);
  }
  ~BenchBoard() {
    std::error_code ignored;
    board_.reset();
    fs::remove_all(directory_.parent_path(), ignored);
  }

  board::Board &Board() { return *board_; }
  const board::UserRow &User() const { return user_; }

  board::SessionSetup Setup() {
    board::SessionSetup setup;
    setup.node = 1;
    setup.nodeCount = board_->Settings().nodes;
    setup.systemDirectory = board_->SystemDirectory().string() + "/";
    setup.user = user_;
    setup.areas = board_->Data().Areas();
    setup.terminal.hostColours = board_->Settings().hostColours;
    return setup;
  }

private:
  fs::path directory_;
  std::optional<board::Board> board_;
  board::UserRow user_;
};

BenchBoard &TheBoard() {
  static BenchBoard board;
  return board;
}

const std::string kAllPages(kPages, '\r'); // Enter on each page; the last one leaves

// The areas read from board.db, as every run does once before the module starts.
void AreasFromDatabase(benchmark::State &state) {
  BenchBoard &board = TheBoard();
  for (auto _ : state) {
    std::vector<board::AreaRow> areas = board.Board().Data().Areas();
    benchmark::DoNotOptimize(areas);
  }
  state.SetItemsProcessed(state.iterations() * kAreas);
}

// The page cycles alone: the session is set up outside the timed part.
void PageCycles(benchmark::State &state) {
  BenchBoard &board = TheBoard();
  board::ModuleFile module(board.Board().ModulePath("marklist"));
  board::BoardLog log(board.Board().LogFile(), 1);
  board::SessionSetup setup = board.Setup();
  size_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ScriptedLink link(kAllPages);
    auto session = std::make_unique<board::Session>(link, log, setup);
    state.ResumeTiming();
    board::EnterModule(module, *session, {"/M"});
    state.PauseTiming();
    written = link.written;
    session.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPages);
  state.counters["pages"] = kPages;
  state.counters["bytes_per_page"] = static_cast<double>(written) / kPages;
}

// What every menu entry of a module pays before the module runs: the file checked, loaded
// and, when the module returns, unloaded (its statics are zero at each entry).
void ModuleLoad(benchmark::State &state) {
  BenchBoard &board = TheBoard();
  const fs::path path = board.Board().ModulePath("marklist");
  for (auto _ : state) {
    board::ModuleFile module(path);
    benchmark::DoNotOptimize(&module);
  }
}

// A whole use as `board run` makes it: the module file loaded, the areas read from
// board.db, the session set up, the 25 pages, the changed sets stored, the log lines.
void WholeRun(benchmark::State &state) {
  BenchBoard &board = TheBoard();
  board::RunOptions options;
  for (auto _ : state) {
    ScriptedLink link(kAllPages);
    board::ModuleFile module(board.Board().ModulePath("marklist"));
    board::RunForCaller(board.Board(), board.User(), link, module, {"/M"}, options);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
  state.counters["pages"] = kPages;
}

} // namespace

BENCHMARK(AreasFromDatabase)->Name("page/areas_from_db")->Unit(benchmark::kMicrosecond);
BENCHMARK(PageCycles)->Name("page/page_cycles")->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeRun)->Name("page/whole_run")->Unit(benchmark::kMicrosecond);
BENCHMARK(ModuleLoad)->Name("page/module_load")->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    TheBoard();
  } catch (const std::exception &error) {
    std::fprintf(stderr, "page_bench: %s\n", error.what());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
