// How long a caller's flip waits for the store when many nodes store flips at once: each
// "node" a thread with its own handle on the store (as each node process has its own
// connection), each storing one user's changed sets again and again, every store timed.
//
//   store_wait_bench [--callers 50,150,250] [--flips 40] [--url URL --password-file PATH]
//
// Without --url on a board.db in a temporary directory; with it on that (empty) PostgreSQL
// database. Prints p50, p99 and the worst wait per caller count.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/data/postgresql/pg_store.h"
#include "board/data/sqlite_store.h"
#include "board/data/store_open.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::vector<int> callers{50, 150, 250};
  int flips = 40;
  std::string url;
  std::string passwordFile;
};

std::vector<int> Numbers(const std::string &list) {
  std::vector<int> numbers;
  std::istringstream in(list);
  std::string one;
  while (std::getline(in, one, ',')) numbers.push_back(std::stoi(one));
  return numbers;
}

double Percentile(std::vector<double> &waits, double fraction) {
  const size_t at = std::min(waits.size() - 1, static_cast<size_t>(fraction * static_cast<double>(waits.size())));
  std::nth_element(waits.begin(), waits.begin() + static_cast<long>(at), waits.end());
  return waits[at];
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string word = argv[i];
    if (word == "--callers") options.callers = Numbers(argv[i + 1]);
    if (word == "--flips") options.flips = std::stoi(argv[i + 1]);
    if (word == "--url") options.url = argv[i + 1];
    if (word == "--password-file") options.passwordFile = argv[i + 1];
  }
  std::string pattern = (fs::temp_directory_path() / "store_wait_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path directory = pattern;
  board::StoreSettings settings;
  if (!options.url.empty()) {
    settings.kind = board::StoreKind::Postgresql;
    settings.url = options.url;
    settings.passwordFile = fs::absolute(options.passwordFile);
  }
  const int most = *std::max_element(options.callers.begin(), options.callers.end());
  {
    std::unique_ptr<board::Store> made = board::OpenStore(
        directory, settings, options.url.empty() ? board::StoreOpening::Made : board::StoreOpening::Either);
    for (int user = 0; user < most; ++user) {
      board::UserRow row;
      row.name = "Caller " + std::to_string(user);
      made->AddUser(row, std::nullopt);
    }
  }
  std::printf("%s: callers, flips stored, wait p50 / p99 / max (ms)\n", options.url.empty() ? "sqlite" : "postgresql");
  for (int callers : options.callers) {
    std::vector<std::vector<double>> waits(static_cast<size_t>(callers));
    std::vector<std::thread> nodes;
    for (int node = 0; node < callers; ++node) {
      nodes.emplace_back([&, node] {
        std::unique_ptr<board::Store> store = board::OpenStore(directory, settings);
        const int64_t id = store->FindUser("Caller " + std::to_string(node))->id;
        board::AreaSetBytes set{};
        for (int flip = 0; flip < options.flips; ++flip) {
          board::SetChange change{set, set};
          change.after[static_cast<size_t>(flip % 125)] ^= 1;
          const auto start = Clock::now();
          store->StoreChangedSets(id, change, {});
          waits[static_cast<size_t>(node)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          set = change.after;
        }
      });
    }
    for (std::thread &node : nodes) node.join();
    std::vector<double> all;
    for (const auto &one : waits) all.insert(all.end(), one.begin(), one.end());
    const double worst = *std::max_element(all.begin(), all.end());
    const double p50 = Percentile(all, 0.50), p99 = Percentile(all, 0.99);
    std::printf("%4d callers, %6zu flips: %7.2f / %7.2f / %8.2f\n", callers, all.size(), p50, p99, worst);
  }
  fs::remove_all(directory);
  return 0;
}
