// Packing offline mail: a user's 2500 new messages (about 1 KB of text each, over 20
// areas of board.db) made into a QWK packet in-process, as the node does before the
// ZMODEM download: the queries, code page 437, MESSAGES.DAT and the indexes, the ZIP.
// Goal: under 100 ms a packet. The format alone (no store) is measured beside it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>

#include "board/data/area_list.h"
#include "board/data/board_directory.h"
#include "board/data/message_store.h"
#include "board/qwk/offline_mail.h"
#include "board/qwk/qwk_packet.h"
#include "board/qwk/qwk_zip.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 2500;
constexpr int kAreas = 20;

// Words are added until the text reaches 1000 bytes, so a body ends up between 1001 and 1009 bytes
// with its closing newline. The generator is passed by reference so that each call carries on its
// sequence and the bodies differ.
std::string Body(std::mt19937 &random) {
  static const char *words[] = {"offline", "mail", "the", "board", "caller", "reader", "packet", "and",
                                "message", "area",  "of",  "reply", "QWK",    "news",   "a",      "to"};
  std::string body;
  size_t line = 0;
  while (body.size() < 1000) {
    const std::string word = words[random() % 16];
    // line counts the space after each word: at 68, "packet" would reach 74, so it starts a new
    // line and no word passes column 72.
    if (line + word.size() > 72) {
      body += '\n';
      line = 0;
    }
    body += word + ' ';
    line += word.size() + 1;
  }
  return body + "\n";
}

struct BenchBoard {
  fs::path directory;
  std::optional<board::Board> board;
  board::UserRow user;

  BenchBoard() {
    // mkdtemp fills in the X's in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "qwk_bench_XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
    board::Board::Init(directory / "b", 1, false, MODULES_DIRECTORY);
    board.emplace(board::Board::Open(directory / "b"));
    for (int area = 1; area <= kAreas; ++area) board->Data().AddArea({area, "Area " + std::to_string(area), {}});
    board::UserRow row;
    row.name = "Bench Caller";
    row.combined = board::ParseAreaList("1-" + std::to_string(kAreas));
    board->Data().AddUser(row, std::nullopt);
    user = *board->Data().FindUser(row.name);
    // A fixed seed gives the same texts on every run, which keeps times and packet sizes
    // comparable.
    std::mt19937 random(2500);
    std::vector<board::NewMessage> batch;
    for (int i = 0; i < kMessages; ++i) {
      board::NewMessage m;
      // Each area gets 125 messages. As 10 divides 20, those addressed to the caller all land in
      // areas 1 and 11 and fill them: i = 0 goes to area 1, i = 10 to area 11.
      m.area = 1 + i % kAreas;
      m.from = "Somebody " + std::to_string(i % 50);
      m.to = i % 10 == 0 ? row.name : "All";
      m.subject = "About the thing number " + std::to_string(i);
      // A minute apart; the last, at 1798149940, still lies before the 1798200000 given to
      // PackOfflineMail.
      m.posted = 1798000000 + i * 60;
      m.body = Body(random);
      batch.push_back(std::move(m));
    }
    board->Data().Messages().PostBatch(batch);
  }
  ~BenchBoard() {
    // The board is closed before its files are deleted.
    board.reset();
    fs::remove_all(directory);
  }
};

void PackFromTheStore(benchmark::State &state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the board is filled once, outside the timed loop.
  static BenchBoard bench;
  size_t bytes = 0;
  for (auto _ : state) {
    const board::OfflinePacket packet = board::PackOfflineMail(*bench.board, bench.user, false, 1798200000);
    // Every pass packs the same store, so a pack that used up the new messages would fail here on
    // the next pass.
    if (packet.messages != kMessages) state.SkipWithError("the packet is not whole");
    bytes = packet.bytes.size();
    benchmark::DoNotOptimize(packet.bytes.data());
  }
  state.counters["messages"] = kMessages;
  state.counters["packet_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(PackFromTheStore)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void PackTheFormatAlone(benchmark::State &state) {
  // Same seed and order of calls as in BenchBoard, so both benchmarks pack identical bodies.
  std::mt19937 random(2500);
  std::vector<board::qwk::Message> messages(kMessages);
  board::qwk::PacketInfo info;
  info.boardName = "Bench BBS";
  info.id = "BENCH";
  info.caller = "Bench Caller";
  for (int area = 1; area <= kAreas; ++area) info.conferences.push_back({area, "Area " + std::to_string(area)});
  for (int i = 0; i < kMessages; ++i) {
    messages[static_cast<size_t>(i)] = {1 + i % kAreas, i + 1, {2026, 12, 23, 16, 0, 0}, "All", "Somebody",
                                        "About the thing", 0, false, false, Body(random)};
  }
  for (auto _ : state) {
    const std::string zip = board::qwk::ZipFiles(board::qwk::BuildPacket(info, messages));
    benchmark::DoNotOptimize(zip.data());
  }
}
BENCHMARK(PackTheFormatAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
