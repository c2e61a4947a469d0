// Bytes on the wire for what a caller waits to see: the real plug-in files run on the fake
// host, their output put through board's translation and, for comparison, through a naive
// one that sends a full SGR for every colour. The figures are counters; the time measured
// is the translation's own.
#include <algorithm>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/plug_in.h"
#include "bench/wire.h"
#include "board/terminal/screen_model.h"
#include "board/terminal/shadow_screen.h"
#include "board/terminal/terminal_output.h"
#include "tests/support/fake_host.h"

namespace {

constexpr int kAreas = 1000;
constexpr int kScreenLines = 25; // 20 rows of cells, two columns: 40 areas a page
constexpr int kColumns = 80;
constexpr uint32_t kTakesCursorPositioning = 0x0002;
constexpr char kDown[] = "\x1b[B"; // as a remote terminal sends it

enum class Module { Marklist, Tagalong };

struct Scenario {
  const char *name;
  Module module;
  bool positioning;     // the user record says the terminal takes cursor positioning
  std::string before;   // remote keys typed before the measured ones
  std::string measured; // the keys whose answer is measured; empty = everything up to the first key
};

const std::vector<Scenario> &Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"first_page", Module::Marklist, true, "", ""},          {"cursor_move", Module::Marklist, true, kDown, kDown},
      {"flip_positioned", Module::Marklist, true, kDown, " "}, {"flip_plain", Module::Marklist, false, "1", " "},
      {"tagalong_question", Module::Tagalong, true, "", ""},   {"next_page", Module::Marklist, true, "", "\r"},
  };
  return scenarios;
}

// A board of 1000 readable areas; every third one in the mail-check set; areas 5 and 9
// forced for the caller's .ini key; the caller in area 9 (not in the set).
void FillBoard(fake::FakeHost &host, bool positioning) {
  static const char *const names[] = {"General Chatter",     "Sysop Corner",        "Programming in C",
                                      "DOS Utilities",       "Games and Doors",     "For Sale and Wanted",
                                      "Ham Radio Operators", "Local Events",        "Netmail",
                                      "Pascal and Modula-2", "Fidonet Echo Policy", "Modems and Comms"};
  for (int n = 1; n <= kAreas; ++n) host.AddArea(n, std::string(names[n % std::size(names)]) + " " + std::to_string(n));
  for (int n = 1; n <= kAreas; n += 3) record::AreaSet(host.MailCheckSet()).Set(n);
  host.SetScreenLines(kScreenLines);
  host.SetFlags(positioning ? kTakesCursorPositioning : 0);
  host.SetNodeCount(4);
  host.node = 2;
  host.SetIniKey(7);
  host.ini[{host.IniPath(), "7"}] = "5,9";
  host.SetCurrentArea(9);
  host.answers.push_back(true);
}

std::vector<fake::OutputEvent> RunOnce(bench::PlugIn &plugIn, const Scenario &scenario, const std::string &keys) {
  fake::FakeHost host;
  FillBoard(host, scenario.positioning);
  host.Type(keys);
  host.TypeLocal("\x1b"); // a local Esc ends the picker at once and prints nothing
  plugIn.Run(host, scenario.module == Module::Marklist ? std::vector<std::string>{"/M"} : std::vector<std::string>{});
  if (host.exhausted) throw std::runtime_error(std::string(scenario.name) + ": the module wanted more input");
  return host.output;
}

struct Capture {
  std::vector<fake::OutputEvent> before; // the output of the keys before the measured ones
  std::vector<fake::OutputEvent> piece;  // the measured keys' answer
};

Capture CaptureScenario(bench::PlugIn &plugIn, const Scenario &scenario) {
  Capture capture;
  if (scenario.measured.empty()) {
    capture.piece = RunOnce(plugIn, scenario, scenario.before);
    return capture;
  }
  capture.before = RunOnce(plugIn, scenario, scenario.before);
  std::vector<fake::OutputEvent> all = RunOnce(plugIn, scenario, scenario.before + scenario.measured);
  for (size_t i = 0; i < capture.before.size(); ++i) {
    const fake::OutputEvent &a = capture.before[i];
    if (i >= all.size() || a.kind != all[i].kind || a.text != all[i].text || a.first != all[i].first ||
        a.second != all[i].second)
      throw std::runtime_error(std::string(scenario.name) + ": the longer run does not begin as the shorter one");
  }
  capture.piece.assign(all.begin() + static_cast<long>(capture.before.size()), all.end());
  if (capture.piece.empty()) throw std::runtime_error(std::string(scenario.name) + ": the keys drew nothing");
  return capture;
}

enum class Translation { Ansi, Cp437, Naive, NaiveCp437, NaiveSkip, NaiveSkipCp437, Plain };
const char *NameOf(Translation translation) {
  switch (translation) {
  case Translation::Ansi:
    return "ansi";
  case Translation::Cp437:
    return "cp437";
  case Translation::Naive:
    return "naive";
  case Translation::NaiveCp437:
    return "naive_cp437";
  case Translation::NaiveSkip:
    return "naive_skip";
  case Translation::NaiveSkipCp437:
    return "naive_skip_cp437";
  case Translation::Plain:
    return "plain";
  }
  return "";
}

template <class Output> void Measure(benchmark::State &state, const Capture &capture, Output start) {
  std::string beforeBytes = fake::ReplayOutput(capture.before, start);
  std::string pieceBytes;
  for (auto _ : state) {
    Output out = start;
    pieceBytes = fake::ReplayOutput(capture.piece, out);
    benchmark::DoNotOptimize(pieceBytes);
  }
  bench::SgrAudit audit = bench::AuditSgr(pieceBytes, bench::PenAfter(beforeBytes));
  state.counters["bytes"] = static_cast<double>(pieceBytes.size());
  state.counters["s_at_2400"] = bench::SecondsAt(pieceBytes.size(), 2400);
  state.counters["s_at_9600"] = bench::SecondsAt(pieceBytes.size(), 9600);
  state.counters["s_at_33600"] = bench::SecondsAt(pieceBytes.size(), 33600);
  state.counters["sgr"] = audit.sgrs;
  state.counters["sgr_bytes"] = audit.sgrBytes;
  state.counters["redundant_sgr"] = audit.Redundant();
  state.counters["unchanged_sgr"] = audit.unchanged;
  state.counters["overwritten_sgr"] = audit.overwritten;
  state.counters["longer_sgr"] = audit.longer;
  state.counters["restore_disagreements"] = audit.restoreDisagreements;
}

// What a node sends: board's translation, then the shadow screen at each flush (one after
// the keys before the measured ones, one after the measured ones).
class NodeOutput {
public:
  explicit NodeOutput(board::TerminalSettings settings) : output_(settings), shadow_(settings.utf8) {
    output_.MarkClears(true);
  }
  void Text(std::string_view bytes) { output_.Text(bytes); }
  void Character(uint8_t character) { output_.Character(character); }
  void MoveCursor(int column, int row) { output_.MoveCursor(column, row); }
  void SetAttribute(int attribute) { output_.SetAttribute(attribute); }
  std::string Take() {
    const size_t clearAt = output_.ClearAt();
    return shadow_.Flush(output_.Take(), clearAt, kScreenLines, kColumns) + shadow_.Settle(); // as a session writes
  }

private:
  board::TerminalOutput output_;
  board::ShadowScreen shadow_;
};

// The floor: the cells the measured keys change on the caller's screen (text, colour),
// and the bytes their characters take on the wire (UTF-8, or one each in code page 437).
// `withMoves` adds, for each run of changed cells, the cheapest way of reaching it from
// where the run before left the cursor (the first from where the screen before left it).
struct Floor {
  int cells = 0;
  int bytes = 0;
  int runs = 0;
  int withMoves = 0;
};

int CharacterBytes(const board::ModelCell &cell, bool utf8) {
  const uint32_t code = cell.chars[0] == 0 ? ' ' : cell.chars[0];
  return !utf8 || code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

int Digits(int n) { return n < 10 ? 1 : n < 100 ? 2 : 3; }

// The fewest bytes that take the cursor from (row, column) to (toRow, toColumn): the
// cells between written again (`rewrite`: their bytes), BS, CR, LF, or a CSI move.
int CheapestMove(int row, int column, int toRow, int toColumn, const std::vector<int> &rewrite) {
  auto across = [&](int from) { // along the target row, from column `from`
    if (from == toColumn) return 0;
    if (from > toColumn) {
      const int back = from - toColumn;
      return std::min(back, 3 + (back > 1 ? Digits(back) : 0)); // BS each, or CSI n D
    }
    int again = 0;
    for (int c = from; c < toColumn; ++c) again += rewrite[static_cast<size_t>(toRow * kColumns + c)];
    const int ahead = toColumn - from;
    return std::min(again, 3 + (ahead > 1 ? Digits(ahead) : 0)); // rewritten, or CSI n C
  };
  const int down = toRow - row;
  int vertical = 0;
  if (down > 0) vertical = std::min(down, 3 + (down > 1 ? Digits(down) : 0)); // LF each, or CSI n B
  if (down < 0) vertical = 3 + (-down > 1 ? Digits(-down) : 0);                // CSI n A
  const int direct = 4 + Digits(toRow + 1) + Digits(toColumn + 1);              // CSI r ; c H
  return std::min({direct, vertical + across(column), vertical + 1 + across(0)}); // CR first
}

Floor FloorOf(const Capture &capture, bool utf8) {
  board::TerminalSettings settings;
  board::TerminalOutput direct(settings);
  board::ScreenModel screen(kScreenLines, kColumns);
  screen.Feed(fake::ReplayOutput(capture.before, direct));
  std::vector<board::ModelCell> before;
  for (int row = 0; row < kScreenLines; ++row)
    for (int column = 0; column < kColumns; ++column) before.push_back(screen.Cell(row, column));
  const board::ModelCursor start = screen.Cursor();
  screen.Feed(fake::ReplayOutput(capture.piece, direct));
  Floor floor;
  std::vector<int> rewrite(before.size());
  std::vector<bool> changed(before.size());
  size_t at = 0;
  for (int row = 0; row < kScreenLines; ++row) {
    for (int column = 0; column < kColumns; ++column, ++at) {
      const board::ModelCell cell = screen.Cell(row, column);
      rewrite[at] = CharacterBytes(cell, utf8);
      if (board::LooksSame(cell, before[at])) continue;
      changed[at] = true;
      ++floor.cells;
      floor.bytes += CharacterBytes(cell, utf8);
    }
  }
  // The cursor after a run stands on the cell after it; past the last column it waits
  // there, and the next character written goes to the next row's first.
  int row = start.row, column = start.column;
  bool pendingWrap = false;
  floor.withMoves = floor.bytes;
  for (at = 0; at < changed.size(); ++at) {
    if (!changed[at] || (at > 0 && changed[at - 1])) continue;
    const int toRow = static_cast<int>(at) / kColumns, toColumn = static_cast<int>(at) % kColumns;
    ++floor.runs;
    if (!(pendingWrap && toColumn == 0 && toRow == row + 1))
      floor.withMoves += CheapestMove(row, pendingWrap ? kColumns - 1 : column, toRow, toColumn, rewrite);
    size_t end = at;
    while (end + 1 < changed.size() && changed[end + 1]) ++end;
    row = static_cast<int>(end) / kColumns;
    column = static_cast<int>(end) % kColumns + 1;
    pendingWrap = column == kColumns;
    if (pendingWrap) column = kColumns - 1;
  }
  return floor;
}

void MeasureShadow(benchmark::State &state, const Capture &capture, bool utf8) {
  board::TerminalSettings settings;
  settings.utf8 = utf8;
  std::string beforeBytes, pieceBytes;
  for (auto _ : state) {
    NodeOutput out(settings);
    beforeBytes = fake::ReplayOutput(capture.before, out);
    pieceBytes = fake::ReplayOutput(capture.piece, out);
    benchmark::DoNotOptimize(pieceBytes);
  }
  const Floor floor = FloorOf(capture, utf8);
  bench::SgrAudit audit = bench::AuditSgr(pieceBytes, bench::PenAfter(beforeBytes));
  state.counters["bytes"] = static_cast<double>(pieceBytes.size());
  state.counters["floor_cells"] = floor.cells;
  state.counters["floor_bytes"] = floor.bytes;
  state.counters["ratio"] = floor.bytes > 0 ? static_cast<double>(pieceBytes.size()) / floor.bytes : 0;
  state.counters["floor_runs"] = floor.runs;
  state.counters["floor_moves_bytes"] = floor.withMoves;
  state.counters["ratio_moves"] =
      floor.withMoves > 0 ? static_cast<double>(pieceBytes.size()) / floor.withMoves : 0;
  state.counters["s_at_2400"] = bench::SecondsAt(pieceBytes.size(), 2400);
  state.counters["s_at_9600"] = bench::SecondsAt(pieceBytes.size(), 9600);
  state.counters["s_at_33600"] = bench::SecondsAt(pieceBytes.size(), 33600);
  state.counters["sgr"] = audit.sgrs;
  state.counters["sgr_bytes"] = audit.sgrBytes;
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::vector<std::pair<Scenario, Capture>> captures;
  try {
    bench::PlugIn marklist(MARKLIST_MODULE_FILE);
    bench::PlugIn tagalong(TAGALONG_MODULE_FILE);
    for (const Scenario &scenario : Scenarios())
      captures.emplace_back(scenario,
                            CaptureScenario(scenario.module == Module::Marklist ? marklist : tagalong, scenario));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "wire_bench: %s\n", error.what());
    return 1;
  }

  for (const auto &[scenario, capture] : captures) {
    std::vector<Translation> translations = {Translation::Ansi,      Translation::Cp437,          Translation::Naive,
                                             Translation::NaiveCp437, Translation::NaiveSkip, Translation::NaiveSkipCp437};
    if (!scenario.positioning) translations.push_back(Translation::Plain);
    for (Translation translation : translations) {
      std::string name = std::string("wire/") + scenario.name + "/" + NameOf(translation);
      const Capture *captured = &capture;
      benchmark::RegisterBenchmark(name.c_str(), [captured, translation](benchmark::State &state) {
        board::TerminalSettings settings;
        // The CP437 forms are a caller whose terminal takes code page 437: one byte a character.
        settings.utf8 = translation != Translation::Cp437 && translation != Translation::NaiveCp437 &&
                        translation != Translation::NaiveSkipCp437;
        if (translation == Translation::Naive || translation == Translation::NaiveCp437)
          return Measure(state, *captured, bench::NaiveOutput(settings));
        if (translation == Translation::NaiveSkip || translation == Translation::NaiveSkipCp437)
          return Measure(state, *captured, bench::NaiveOutput(settings, true));
        settings.ansi = translation != Translation::Plain;
        Measure(state, *captured, board::TerminalOutput(settings));
      });
    }
  }
  for (const auto &[scenario, capture] : captures) {
    if (!scenario.positioning) continue; // a plain terminal gets the direct stream
    for (bool utf8 : {true, false}) {
      std::string name = std::string("wire/") + scenario.name + (utf8 ? "/shadow" : "/shadow_cp437");
      const Capture *captured = &capture;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [captured, utf8](benchmark::State &state) { MeasureShadow(state, *captured, utf8); });
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
