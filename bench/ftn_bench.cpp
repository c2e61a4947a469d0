// The network's toss and scan at size: a board.db of 1000 areas holding 1,000,000
// messages, areas 1 to 10 echoes fed by and sent to one link.
//
//   toss   `board ftn toss` of one 20,000-message packet (items/s = messages/s): read,
//          checked, dupes looked up, posted with their records, in one transaction
//   scan   `board ftn scan` of 10,000 new local messages spread over the ten echoes: each
//          given a MSGID, packed, zipped into the outbound and marked sent
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "board/data/board_directory.h"
#include "board/data/ftn_store.h"
#include "board/data/message_store.h"
#include "board/network/packet.h"
#include "board/network/scan.h"
#include "board/network/toss.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAreas = 1000;
constexpr int kPerArea = 1000;
constexpr int kEchoes = 10;
constexpr int kTossed = 20000;
constexpr int kScanned = 10000;
constexpr char kBody[] = "A line of an ordinary message, as callers write them on a board.\n"
                         "A second line, somewhat shorter.\n\nAnd a signature.\n-- Someone\n";

void Write(const fs::path &file, const std::string &bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class BenchBoard {
public:
  BenchBoard() {
    char pattern[] = "/tmp/ftn_bench.XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("no temporary directory");
    top_ = made;
    const fs::path directory = top_ / "board";
    board::Board::Init(directory, 4, false, MODULES_DIRECTORY, false);
    std::ofstream(directory / "board.ini", std::ios::app)
        << "\n[ftn]\naddress = 21:1/200\nlink = 21:1/100 password-file=ftn/link.pw\norigin = Bench\n";
    fs::create_directories(directory / "ftn" / "inbound");
    std::ofstream(directory / "ftn" / "link.pw") << "pw\n";
    board_.emplace(board::Board::Open(directory));
    board::Store &store = board_->Data();
    {
      board::StoreTransaction transaction(store, board::Changing::NewRows());
      for (int area = 1; area <= kAreas; ++area) store.AddArea({area, "Area " + std::to_string(area), {}});
      transaction.Commit();
    }
    size_t made_messages = 0;
    store.Messages().PostEach([&](board::NewMessage &message) {
      if (made_messages == static_cast<size_t>(kAreas) * kPerArea) return false;
      message.area = static_cast<int>(made_messages % kAreas) + 1;
      message.from = "Writer " + std::to_string(made_messages % 97);
      message.to = "All";
      message.subject = "Subject number " + std::to_string(made_messages);
      message.posted = 1796083200 + static_cast<int64_t>(made_messages);
      message.body = kBody;
      ++made_messages;
      return true;
    });
    const auto network = board::OpenFtnStore(store);
    for (int area = 1; area <= kEchoes; ++area) network->SetEcho(area, "BENCH." + std::to_string(area), {"21:1/100"});
    // What is there now is old: the scan figure counts only what is posted for it.
    for (int area = 1; area <= kEchoes; ++area) network->SetScanned(area, kPerArea);
  }
  ~BenchBoard() {
    board_.reset();
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }
  board::Board &Board() { return *board_; }

private:
  fs::path top_;
  std::optional<board::Board> board_;
};

BenchBoard &Shared() {
  static BenchBoard board;
  return board;
}

std::string TossPacket(int round) {
  board::ftn::Packet packet;
  packet.header.from = {21, 1, 100, 0};
  packet.header.to = {21, 1, 200, 0};
  packet.header.password = "pw";
  for (int i = 0; i < kTossed; ++i) {
    board::ftn::PackedMessage message;
    message.origNet = 1;
    message.origNode = 100;
    message.destNet = 1;
    message.destNode = 200;
    message.dateTime = "31 Dec 26  12:00:00";
    message.to = "All";
    message.from = "Writer " + std::to_string(i % 97);
    message.subject = "Tossed number " + std::to_string(i);
    char msgid[64];
    std::snprintf(msgid, sizeof msgid, "21:1/100 %04x%04x", round & 0xFFFF, i & 0xFFFF);
    message.text = "AREA:BENCH." + std::to_string(i % kEchoes + 1) + "\r\x01MSGID: " + msgid +
                   "\r\x01PID: bench\r\x01" "CHRS: CP437 2\r" + std::string(kBody) +
                   "--- bench\r * Origin: Bench (21:1/100)\rSEEN-BY: 1/100 200\r\x01PATH: 1/100\r";
    packet.messages.push_back(std::move(message));
  }
  return board::ftn::WritePacket(packet);
}

void Toss(benchmark::State &state) {
  BenchBoard &bench = Shared();
  const fs::path inbound = bench.Board().Directory() / "ftn" / "inbound";
  int round = 0;
  int tossed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Write(inbound / "bench.pkt", TossPacket(++round));
    state.ResumeTiming();
    tossed = board::ftn::Toss(bench.Board(), [](const std::string &) {}).messages;
  }
  if (tossed != kTossed) state.SkipWithError("the toss did not take every message");
  state.SetItemsProcessed(state.iterations() * kTossed);
}
BENCHMARK(Toss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Scan(benchmark::State &state) {
  BenchBoard &bench = Shared();
  const fs::path outbound = bench.Board().Directory() / "ftn" / "outbound";
  int scanned = 0;
  for (auto _ : state) {
    state.PauseTiming();
    int posted = 0;
    bench.Board().Data().Messages().PostEach([&](board::NewMessage &message) {
      if (posted == kScanned) return false;
      message.area = posted % kEchoes + 1;
      message.from = "Local " + std::to_string(posted % 31);
      message.subject = "Local number " + std::to_string(posted);
      message.body = kBody;
      ++posted;
      return true;
    });
    std::error_code ignored;
    fs::remove_all(outbound, ignored);
    state.ResumeTiming();
    scanned = board::ftn::Scan(bench.Board(), [](const std::string &) {}).messages;
  }
  if (scanned != kScanned) state.SkipWithError("the scan did not send every message");
  state.SetItemsProcessed(state.iterations() * kScanned);
}
BENCHMARK(Scan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
