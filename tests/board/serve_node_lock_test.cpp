// Node numbers: lowest free first, none beyond the node count, freed by a process that
// dies; and the emptying of a node's ZEPHYR.ON record.
#include "board/common/node_file.h"
#include "board/common/node_lock.h"
#include "host/binding.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Checks who gets which node number in a folder, and that emptying one record of ZEPHYR.ON leaves
// its neighbours alone. A number stays taken while its lock object and the process holding it
// live, so the tests give numbers back by resetting a lock or by killing a child process. Every
// test works in a temporary folder of its own, where no lock or record exists at the start.
struct NodeLocks : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "node_lock_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(NodeLocks, TheLowestFreeNumberIsTakenAndNoneBeyondTheCount) {
  auto first = board::NodeLock::Acquire(dir, 3);
  auto second = board::NodeLock::Acquire(dir, 3);
  auto third = board::NodeLock::Acquire(dir, 3);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->Number(), 1);
  EXPECT_EQ(second->Number(), 2);
  EXPECT_EQ(third->Number(), 3);
  EXPECT_FALSE(board::NodeLock::Acquire(dir, 3));
  EXPECT_TRUE(board::NodeLock::InUse(dir, 2));

  // Giving back the middle number leaves 1 and 3 taken, so the next request has to fill the gap.
  second.reset();
  EXPECT_FALSE(board::NodeLock::InUse(dir, 2));
  auto again = board::NodeLock::Acquire(dir, 3);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Number(), 2);
  EXPECT_FALSE(board::NodeLock::Acquire(dir, 0));
}

TEST_F(NodeLocks, AKilledNodeProcessFreesItsNumber) {
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = board::NodeLock::Acquire(dir, 2);
    char byte = lock ? static_cast<char>('0' + lock->Number()) : '!';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    const bool held = ::read(hold[0], &byte, 1) >= 0; // until killed
    ::_exit(held ? 0 : 1);
  }
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  EXPECT_EQ(taken, '1');
  EXPECT_TRUE(board::NodeLock::InUse(dir, 1));
  {
    auto next = board::NodeLock::Acquire(dir, 2);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Number(), 2);
  }

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);

  EXPECT_FALSE(board::NodeLock::InUse(dir, 1));
  auto freed = board::NodeLock::Acquire(dir, 2);
  ASSERT_TRUE(freed);
  EXPECT_EQ(freed->Number(), 1);
}

TEST_F(NodeLocks, ClearingANodeRecordTouchesThatRecordOnly) {
  std::string records(3 * NODE_RECORD_SIZE, '\0');
  // A record takes 31 bytes, so the three start at 0, 31 and 62. The replaced lengths equal those
  // of the texts, which keeps the total size.
  records.replace(0, 5, "First");
  records.replace(31, 24, "User Selecting QWK Areas");
  records.replace(62, 5, "Third");
  std::ofstream(dir / "ZEPHYR.ON", std::ios::binary) << records;

  board::ClearNodeRecord(dir, 2);
  std::string expected = records;
  expected.replace(31, 31, std::string(31, '\0'));
  EXPECT_EQ(ReadFile(dir / "ZEPHYR.ON"), expected);

  // A node past the end of the file has an empty record already: the file stays as it is.
  board::ClearNodeRecord(dir, 7);
  EXPECT_EQ(ReadFile(dir / "ZEPHYR.ON"), expected);
}

TEST_F(NodeLocks, ClearingWithoutANodeFileCreatesNone) {
  board::ClearNodeRecord(dir, 1);
  EXPECT_FALSE(fs::exists(dir / "ZEPHYR.ON"));
}

TEST_F(NodeLocks, TheBoardsOwnTextIsWrittenAsAModuleWritesIt) {
  // No file yet: it is made as long as the node count's records, the text in its record.
  board::WriteNodeRecord(dir, 2, 4, board::kAtTheMenu);
  std::string expected(4 * NODE_RECORD_SIZE, '\0');
  expected.replace(NODE_RECORD_SIZE, 11, "At the menu");
  EXPECT_EQ(ReadFile(dir / "ZEPHYR.ON"), expected);

  // A longer text over a shorter one leaves no tail of the old; the others stay.
  board::WriteNodeRecord(dir, 1, 4, "First node");
  board::WriteNodeRecord(dir, 2, 4, board::kOfflineTransfer);
  board::WriteNodeRecord(dir, 2, 4, board::kReadingMessages);
  expected.replace(0, 10, "First node");
  expected.replace(NODE_RECORD_SIZE, NODE_RECORD_SIZE, std::string(NODE_RECORD_SIZE, '\0'));
  expected.replace(NODE_RECORD_SIZE, 16, "Reading messages");
  EXPECT_EQ(ReadFile(dir / "ZEPHYR.ON"), expected);

  // A text past the record's 30 characters is cut, its last byte zero; a node past the
  // node count's end lengthens the file to its own record.
  board::WriteNodeRecord(dir, 6, 4, std::string(40, 'x'));
  const std::string file = ReadFile(dir / "ZEPHYR.ON");
  ASSERT_EQ(file.size(), 6u * NODE_RECORD_SIZE);
  EXPECT_EQ(file.substr(5 * NODE_RECORD_SIZE), std::string(NODE_TEXT_LIMIT, 'x') + '\0');
  EXPECT_EQ(board::ReadNodeActivity(dir / "ZEPHYR.ON", 2), (std::vector<std::string>{"First node", "Reading messages"}));
}

} // namespace
