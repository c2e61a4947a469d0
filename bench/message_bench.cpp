// The message store at size: a board.db of 1000 areas holding 1,000,000 messages (1000 an
// area, one in every hundred to the bench caller, half of those already received), and a
// caller whose mail-check set holds all 1000 areas.
//
//   new_mail_check   the check after login: which readable areas of the set hold mail for
//                    the caller not yet received (the query and the access test per area)
//   next_message     N in the reader, from key to screen bytes: the next readable message
//                    found, marked, the lastread pointer moved, the header and body
//                    translated for an ANSI terminal
//   mbox_import      `board msg import` of a 20,000-message mbox file (items/s = messages/s)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "board/data/area_list.h"
#include "board/data/board_directory.h"
#include "board/data/sqlite.h"
#include "board/data/mbox_import.h"
#include "board/data/message_store.h"
#include "board/serve/message_reader.h"
#include "board/terminal/caller_link.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAreas = 1000;
constexpr int kPerArea = 1000;
constexpr int kImported = 20000;
constexpr char kUser[] = "Bench Caller";

class ScriptedLink : public board::CallerLink {
public:
  void Keys(std::string_view keys) { keys_.assign(keys.begin(), keys.end()); }
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds) override {
    if (keys_.empty()) return std::nullopt;
    uint8_t byte = keys_.front();
    keys_.pop_front();
    return byte;
  }
  void Write(std::string_view bytes) override { written += bytes.size(); }
  int WindowRows() const override { return 25; }
  bool Remote() const override { return true; }
  bool Closed() const override { return keys_.empty(); }
  size_t written = 0;

private:
  std::deque<uint8_t> keys_;
};

class BenchBoard {
public:
  BenchBoard() {
    char pattern[] = "/tmp/message_bench.XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("no temporary directory");
    top_ = made;
    fs::path directory = top_ / "board";
    board::Board::Init(directory, 4, false, MODULES_DIRECTORY);
    board_.emplace(board::Board::Open(directory));
    board::Store &store = board_->Data();
    {
      board::StoreTransaction transaction(store, board::Changing::NewRows());
      for (int area = 1; area <= kAreas; ++area) store.AddArea({area, "Area " + std::to_string(area), {}});
      board::UserRow user;
      user.name = kUser;
      user.level = 20;
      user.mailCheck.fill(0xFF);
      user.combined.fill(0xFF);
      store.AddUser(user, std::nullopt);
      transaction.Commit();
    }
    user_ = *store.FindUser(kUser);
    board::MessageStore &messages = store.Messages();
    const std::string body = "A line of an ordinary message, as callers write them on a board.\n"
                             "A second line, somewhat shorter.\n\nAnd a signature.\n-- Someone\n";
    size_t made_messages = 0;
    messages.PostEach([&](board::NewMessage &message) {
      if (made_messages == static_cast<size_t>(kAreas) * kPerArea) return false;
      message.area = static_cast<int>(made_messages % kAreas) + 1;
      message.from = "Writer " + std::to_string(made_messages % 97);
      message.to = (made_messages / kAreas) % 100 == 7 ? kUser : "All"; // 10 in every area
      message.subject = "Subject number " + std::to_string(made_messages);
      message.posted = 1796083200 + static_cast<int64_t>(made_messages);
      message.body = body;
      ++made_messages;
      return true;
    });
    // Half the caller's mail is read already, as on a board they call daily.
    board::sql::Database(directory / "board.db", board::sql::Database::Mode::Existing)
        .Execute("UPDATE messages SET received = 1 WHERE to_name = 'Bench Caller' AND number % 200 = 8");
  }
  ~BenchBoard() {
    board_.reset();
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  board::Board &Board() { return *board_; }
  const board::UserRow &User() const { return user_; }
  const fs::path &Top() const { return top_; }

private:
  fs::path top_;
  std::optional<board::Board> board_;
  board::UserRow user_;
};

BenchBoard &Shared() {
  static BenchBoard board;
  return board;
}

void NewMailCheck(benchmark::State &state) {
  BenchBoard &bench = Shared();
  size_t areas = 0;
  for (auto _ : state) {
    std::vector<board::AreaMailCount> mail = board::NewMailFor(bench.Board(), bench.User());
    areas = mail.size();
    benchmark::DoNotOptimize(mail.data());
  }
  state.counters["areas_with_mail"] = static_cast<double>(areas);
}
BENCHMARK(NewMailCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void NextMessage(benchmark::State &state) {
  BenchBoard &bench = Shared();
  constexpr int kKeys = 200;
  ScriptedLink link;
  board::TerminalSettings terminal;
  int area = 500;
  for (auto _ : state) {
    bench.Board().Data().Messages().SetLastRead(bench.User().id, area, 0);
    link.Keys(std::string(kKeys, 'N') + "S");
    board::CallerText text(link, terminal);
    board::MessageRoom room{bench.Board(), text, bench.User(), 25, 80};
    board::ReadArea(room, area);
    area = area % kAreas + 1;
  }
  state.SetItemsProcessed(state.iterations() * kKeys); // keys a second, wall clock
}
BENCHMARK(NextMessage)->Unit(benchmark::kMillisecond)->UseRealTime();

void MboxImport(benchmark::State &state) {
  BenchBoard &bench = Shared();
  fs::path mbox = bench.Top() / "import.mbox";
  {
    std::ofstream out(mbox, std::ios::binary);
    for (int i = 0; i < kImported; ++i) {
      out << "From writer" << i << "@example.org Mon Dec 21 10:00:00 2026\n"
          << "From: Writer " << i % 50 << " <writer@example.org>\n"
          << "To: " << (i % 10 == 0 ? "Bench Caller" : "All") << " <list@example.org>\n"
          << "Subject: =?iso-8859-1?q?Caf=E9_number_" << i << "?=\n"
          << "Date: Mon, 21 Dec 2026 10:00:00 +0000\n"
          << "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n"
          << "The body of message " << i << ", with a line or two of text.\n>From the list.\n\n";
    }
  }
  int area = 1;
  for (auto _ : state) {
    board::MessageStore &messages = bench.Board().Data().Messages();
    board::ImportResult result = board::ImportMbox(messages, area, mbox, nullptr);
    if (result.imported != static_cast<size_t>(kImported)) state.SkipWithError("not every message was imported");
    area = area % kAreas + 1;
  }
  state.SetItemsProcessed(state.iterations() * kImported);
}
BENCHMARK(MboxImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
