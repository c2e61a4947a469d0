// board.db's writer queue across real processes: writers let in one at a time in the order
// they asked, a writer killed while it holds its turn or waits for it never wedging the
// ones behind, and the store's writes (in a transaction or on their own) waiting their turn.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/data/sqlite_store.h"
#include "board/data/sqlite_writer_queue.h"

namespace {

namespace fs = std::filesystem;
using board::sql::WriterQueue;

class WriterQueueTest : public testing::Test {
protected:
  WriterQueueTest() {
    char pattern[] = "/tmp/board-writers-XXXXXX";
    directory = mkdtemp(pattern);
    queueFile = WriterQueue::FileFor(directory / "board.db");
  }
  ~WriterQueueTest() override {
    for (pid_t child : children) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    fs::remove_all(directory);
  }

  // A process of its own running `body`, which ends it.
  pid_t Fork(const std::function<void()> &body) {
    const pid_t child = ::fork();
    if (child == 0) {
      body();
      ::_exit(0);
    }
    children.push_back(child);
    return child;
  }

  void Reap(pid_t child) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::erase(children, child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // One line appended to the shared log, whole, by whichever process writes it.
  void Note(const std::string &line) const {
    const int fd = ::open((directory / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string whole = line + "\n";
    EXPECT_EQ(::write(fd, whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
    ::close(fd);
  }

  std::vector<std::string> Log() const {
    std::ifstream in(directory / "log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The next ticket the queue will hand out: `tickets` handed means that many writers have asked.
  uint64_t Handed() const {
    uint64_t next = 0;
    const int fd = ::open(queueFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::pread(fd, &next, sizeof next, 0) != static_cast<ssize_t>(sizeof next)) next = 0;
    if (fd >= 0) ::close(fd);
    return next;
  }

  // Waits (to a deadline) until `tickets` writers have asked, so the next one asks after them.
  void AwaitHanded(uint64_t tickets) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Handed() < tickets && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(Handed(), tickets);
  }

  // Whether a writer is blocked waiting for the place at `offset` in the queue file, as the
  // kernel's lock table shows it ("->" marks a request waiting behind the lock on that line).
  bool Waiting(off_t offset) const {
    struct stat status {};
    if (::stat(queueFile.c_str(), &status) != 0) return false;
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x:", major(status.st_dev), minor(status.st_dev));
    const std::string range = device + std::to_string(status.st_ino) + " " + std::to_string(offset) + " " +
                              std::to_string(offset);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("->") != std::string::npos && line.find(range) != std::string::npos) return true;
    return false;
  }

  // The table is read in pieces while other processes' locks come and go, so one reading can
  // miss a line that is there (never show one that is not): a line seen once counts.
  void AwaitWaiting(off_t offset) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool seen = false;
    while (!(seen = Waiting(offset)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(seen) << "no writer waits at " << offset;
  }

  fs::path directory;
  fs::path queueFile;
  std::vector<pid_t> children;
};

// Ticket t's place, and its wait (held until its turn), in the queue file.
constexpr off_t kFirstPlace = 4096;
constexpr off_t kFirstWait = kFirstPlace + (off_t{1} << 20);

// Waits (to a deadline) for one byte on `fd`; false when none came.
bool AwaitByte(int fd) {
  pollfd ready{fd, POLLIN, 0};
  char byte = 0;
  return ::poll(&ready, 1, 20000) == 1 && ::read(fd, &byte, 1) == 1;
}

TEST_F(WriterQueueTest, LetsWritersInOneAtATimeInTheOrderTheyAsked) {
  WriterQueue first(queueFile);
  ASSERT_TRUE(first.Enter());
  constexpr int kWriters = 6;
  std::vector<pid_t> writers;
  for (int writer = 1; writer <= kWriters; ++writer) {
    writers.push_back(Fork([&, writer] {
      WriterQueue queue(queueFile);
      if (!queue.Enter()) ::_exit(3);
      Note("in " + std::to_string(writer));
      Note("out " + std::to_string(writer));
      queue.Leave();
    }));
    AwaitHanded(static_cast<uint64_t>(writer) + 1);
  }
  Note("out 0");
  first.Leave();
  for (pid_t writer : writers) Reap(writer);

  std::vector<std::string> expected{"out 0"};
  for (int writer = 1; writer <= kWriters; ++writer) {
    expected.push_back("in " + std::to_string(writer));
    expected.push_back("out " + std::to_string(writer));
  }
  EXPECT_EQ(Log(), expected);
}

TEST_F(WriterQueueTest, AWriterKilledHoldingItsTurnLetsTheNextIn) {
  int held[2];
  ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
  const pid_t holder = Fork([&] {
    WriterQueue queue(queueFile);
    if (!queue.Enter()) ::_exit(3);
    [[maybe_unused]] const ssize_t told = ::write(held[1], "h", 1);
    ::pause();
  });
  ASSERT_TRUE(AwaitByte(held[0]));
  const pid_t next = Fork([&] {
    WriterQueue queue(queueFile);
    if (!queue.Enter()) ::_exit(3);
    Note("next in");
    queue.Leave();
  });
  AwaitHanded(2);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  std::erase(children, holder);
  Reap(next);
  EXPECT_EQ(Log(), std::vector<std::string>{"next in"});

  // And the queue goes on as before for a writer that comes later.
  WriterQueue later(queueFile);
  EXPECT_TRUE(later.Enter());
  EXPECT_EQ(later.Ticket(), uint64_t{2});
  ::close(held[0]);
  ::close(held[1]);
}

TEST_F(WriterQueueTest, AWriterKilledWhileWaitingNeitherWedgesNorJumpsTheLine) {
  WriterQueue first(queueFile);
  ASSERT_TRUE(first.Enter());
  const pid_t doomed = Fork([&] {
    WriterQueue queue(queueFile);
    queue.Enter();
    Note("doomed in");
  });
  AwaitHanded(2);
  const pid_t last = Fork([&] {
    WriterQueue queue(queueFile);
    if (!queue.Enter()) ::_exit(3);
    Note("last in");
    queue.Leave();
  });
  AwaitHanded(3);
  AwaitWaiting(kFirstWait + 1); // the last one waits behind the doomed one
  ::kill(doomed, SIGKILL);
  ::waitpid(doomed, nullptr, 0);
  std::erase(children, doomed);
  // The dead one's place let the last one go on to wait behind the first, which holds its turn.
  AwaitWaiting(kFirstPlace);
  Note("first out");
  first.Leave();
  Reap(last);
  EXPECT_EQ(Log(), (std::vector<std::string>{"first out", "last in"}));
}

// The store's writes wait for a turn held elsewhere: a caller's flips (a transaction) and a
// write of its own outside any transaction.
TEST_F(WriterQueueTest, TheStoresWritesWaitTheirTurn) {
  const fs::path database = directory / "board.db";
  {
    auto made = board::SqliteStore::Create(database);
    board::UserRow user;
    user.name = "Demo";
    made->AddUser(user, std::nullopt);
  }
  const std::vector<std::pair<std::string, std::function<void(board::SqliteStore &, int64_t)>>> writes{
      {"flips",
       [](board::SqliteStore &store, int64_t id) {
         board::AreaSetBytes set{};
         board::SetChange change{set, set};
         change.after[0] = 1;
         store.StoreChangedSets(id, change, {});
       }},
      {"current area", [](board::SqliteStore &store, int64_t id) { store.SetCurrentArea(id, 7); }},
  };
  uint64_t tickets = Handed();
  for (const auto &[name, write] : writes) {
    SCOPED_TRACE(name);
    fs::remove(directory / "log");
    WriterQueue sysop(queueFile);
    ASSERT_TRUE(sysop.Enter());
    const pid_t node = Fork([&, &write = write] {
      auto store = board::SqliteStore::Open(database);
      write(*store, store->FindUser("Demo")->id);
      Note("stored");
    });
    AwaitHanded(tickets + 2);
    Note("sysop out");
    sysop.Leave();
    Reap(node);
    EXPECT_EQ(Log(), (std::vector<std::string>{"sysop out", "stored"}));
    tickets = Handed();
  }
  auto store = board::SqliteStore::Open(database);
  const board::UserRow demo = *store->FindUser("Demo");
  EXPECT_EQ(demo.mailCheck[0], 1);
  EXPECT_EQ(demo.currentArea, 7);
}

// A reader makes no queue file and takes no ticket: a read-only command stays read-only.
TEST_F(WriterQueueTest, ReadersNeverTouchTheQueue) {
  const fs::path database = directory / "board.db";
  board::SqliteStore::Create(database).reset();
  fs::remove(queueFile);
  auto store = board::SqliteStore::Open(database);
  EXPECT_FALSE(store->FindUser("Nobody"));
  store->Users();
  store->Areas();
  store->AreasVersion();
  store->CheckIntact();
  store->Messages().After(1, 0, "Nobody", 10);
  EXPECT_FALSE(fs::exists(queueFile));
}

} // namespace
