// What a module's session pays at each key to see another writer's change of the user's
// row: the row's change mark alone against the whole row it read before, on board.db.
//
//   user_mark_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "board/data/sqlite_store.h"

namespace {

namespace fs = std::filesystem;

struct Board {
  Board() {
    std::string pattern = (fs::temp_directory_path() / "user-mark-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    directory = pattern;
    store = board::SqliteStore::Create(directory / "board.db");
    for (int i = 0; i < 1000; ++i) {
      board::UserRow user;
      user.name = "Caller " + std::to_string(i);
      user.mailCheck.fill(0x55);
      user.combined.fill(0xAA);
      store->AddUser(user, std::string("$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$aGFzaA"));
    }
    id = store->FindUser("Caller 500")->id;
  }
  ~Board() {
    store.reset();
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }
  fs::path directory;
  std::unique_ptr<board::SqliteStore> store;
  int64_t id = 0;
};

void BM_WholeRowEachKey(benchmark::State &state) {
  Board board;
  for (auto _ : state) benchmark::DoNotOptimize(board.store->FindUser("Caller 500"));
}
BENCHMARK(BM_WholeRowEachKey);

void BM_ChangeMarkEachKey(benchmark::State &state) {
  Board board;
  for (auto _ : state) benchmark::DoNotOptimize(board.store->UserChanges(board.id));
}
BENCHMARK(BM_ChangeMarkEachKey);

} // namespace

BENCHMARK_MAIN();
