// How long a caller's flip waits for the store when many nodes store flips at once: each
// "node" a thread or a process with its own handle on the store (as each node process has
// its own connection), each storing one user's changed sets again and again, every store timed.
//
//   store_wait_bench [--callers 50,150,250] [--flips 40] [--processes] [--rate FLIPS_PER_S]
//                    [--no-queue] [--url URL --password-file PATH]
//
// Without --url on a board.db in a temporary directory; with it on that (empty) PostgreSQL
// database. --processes forks the nodes as the board does; --rate paces each caller as a
// person flips (each at its own phase) instead of as fast as a loop can; --no-queue leaves
// board.db's writers to SQLite's busy handler alone. Prints p50, p99 and the worst wait per
// caller count.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/data/postgresql/pg_store.h"
#include "board/data/sqlite.h"
#include "board/data/sqlite_store.h"
#include "board/data/store_open.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::vector<int> callers{50, 150, 250};
  int flips = 40;
  bool processes = false;
  double rate = 0; // flips a second per caller; 0: as fast as it can
  bool queue = true;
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

// One caller's flips, each timed; `ready` is called once its store is open, and it starts
// when that returns.
std::vector<double> Flip(const Options &options, const fs::path &directory, const board::StoreSettings &settings,
                         int node, int callers, const std::function<void()> &ready) {
  std::unique_ptr<board::Store> store = board::OpenStore(directory, settings);
  const int64_t id = store->FindUser("Caller " + std::to_string(node))->id;
  ready();
  std::vector<double> waits;
  waits.reserve(static_cast<size_t>(options.flips));
  board::AreaSetBytes set{};
  auto next = Clock::now();
  if (options.rate > 0) {
    const auto period = std::chrono::duration<double>(1.0 / options.rate);
    next += std::chrono::duration_cast<Clock::duration>(period * (static_cast<double>(node) / callers));
  }
  for (int flip = 0; flip < options.flips; ++flip) {
    if (options.rate > 0) {
      std::this_thread::sleep_until(next);
      next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.rate));
    }
    board::SetChange change{set, set};
    change.after[static_cast<size_t>(flip % 125)] ^= 1;
    const auto start = Clock::now();
    store->StoreChangedSets(id, change, {});
    waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    set = change.after;
  }
  return waits;
}

std::vector<double> RunThreads(const Options &options, const fs::path &directory,
                               const board::StoreSettings &settings, int callers) {
  std::vector<std::vector<double>> waits(static_cast<size_t>(callers));
  std::latch opened(callers);
  std::vector<std::thread> nodes;
  for (int node = 0; node < callers; ++node) {
    nodes.emplace_back([&, node] {
      waits[static_cast<size_t>(node)] =
          Flip(options, directory, settings, node, callers, [&] { opened.arrive_and_wait(); });
    });
  }
  for (std::thread &node : nodes) node.join();
  std::vector<double> all;
  for (const auto &one : waits) all.insert(all.end(), one.begin(), one.end());
  return all;
}

// Each node a process, as the board's are: its waits come back in a file of its own.
std::vector<double> RunProcesses(const Options &options, const fs::path &directory,
                                 const board::StoreSettings &settings, int callers) {
  int ready[2], start[2];
  if (::pipe(ready) != 0 || ::pipe(start) != 0) return {};
  std::vector<pid_t> nodes;
  for (int node = 0; node < callers; ++node) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      ::close(start[1]);
      const std::vector<double> waits = Flip(options, directory, settings, node, callers, [&] {
        char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        if (::read(start[0], &byte, 1) != 0) ::_exit(1); // the parent closes it to start every node at once
      });
      std::ofstream out(directory / ("waits-" + std::to_string(node)), std::ios::binary);
      out.write(reinterpret_cast<const char *>(waits.data()), static_cast<std::streamsize>(waits.size() * sizeof(double)));
      out.close(); // _exit flushes nothing
      ::_exit(out ? 0 : 1);
    }
    nodes.push_back(child);
  }
  ::close(ready[1]);
  ::close(start[0]);
  char byte = 0;
  for (int node = 0; node < callers; ++node)
    if (::read(ready[0], &byte, 1) != 1) break;
  ::close(start[1]);
  ::close(ready[0]);
  std::vector<double> all;
  for (int node = 0; node < callers; ++node) {
    int status = 0;
    ::waitpid(nodes[static_cast<size_t>(node)], &status, 0);
    const fs::path file = directory / ("waits-" + std::to_string(node));
    std::ifstream in(file, std::ios::binary);
    for (double wait = 0; in.read(reinterpret_cast<char *>(&wait), sizeof wait);) all.push_back(wait);
    fs::remove(file);
  }
  return all;
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool valued = i + 1 < argc;
    if (word == "--processes") options.processes = true;
    if (word == "--no-queue") options.queue = false;
    if (!valued) continue;
    if (word == "--callers") options.callers = Numbers(argv[++i]);
    if (word == "--flips") options.flips = std::stoi(argv[++i]);
    if (word == "--rate") options.rate = std::stod(argv[++i]);
    if (word == "--url") options.url = argv[++i];
    if (word == "--password-file") options.passwordFile = argv[++i];
  }
  board::sql::UseWriterQueue(options.queue);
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
  std::string kind = options.url.empty() ? (options.queue ? "sqlite, writer queue" : "sqlite, busy handler alone")
                                         : "postgresql";
  kind += options.processes ? ", processes" : ", threads";
  kind += options.rate > 0 ? ", " + std::to_string(options.rate).substr(0, 4) + " flips/s each" : ", flat out";
  std::printf("%s: callers, flips stored, wait p50 / p99 / max (ms)\n", kind.c_str());
  for (int callers : options.callers) {
    std::vector<double> all = options.processes ? RunProcesses(options, directory, settings, callers)
                                                : RunThreads(options, directory, settings, callers);
    if (all.empty()) {
      fs::remove_all(directory);
      return 1;
    }
    const double worst = *std::max_element(all.begin(), all.end());
    const double p50 = Percentile(all, 0.50), p99 = Percentile(all, 0.99);
    std::printf("%4d callers, %6zu flips: %7.2f / %7.2f / %8.2f\n", callers, all.size(), p50, p99, worst);
    std::fflush(stdout);
  }
  fs::remove_all(directory);
  return 0;
}
