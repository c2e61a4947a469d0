// ZEPHYR.ON through the fake host's real files: the records, creation, the retries and
// their limits, and many nodes writing at once.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/fake_host.h"
#include "toolkit/node_activity.h"

namespace {

// Drives WriteNodeActivity inside a fake host and compares the bytes left in ZEPHYR.ON with a file
// built by hand from Record and FullFile. Node n owns the 31 bytes at (n - 1) * 31, which gives
// the offsets 31, 62, 93 and 155 used below. Besides the bytes, tests check the host's log of
// opens, since the order of "wbx" (create) and "r+b" (update) shows which path was taken. Races
// are staged by swapping a function in hostServiceSlots, and the last test uses real processes
// instead.
constexpr int kRecord = NODE_RECORD_SIZE;

// The record a node's text makes: at most 30 characters, zero bytes up to 31.
std::string Record(const std::string &text) {
  // 35 characters are cut to 30 and an empty text becomes 31 zero bytes, so byte 31 is zero for
  // any text.
  std::string record = text.substr(0, 30);
  record.resize(kRecord, '\0');
  return record;
}

std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWholeFile(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every record a different text, so any stray write shows.
std::string FullFile(int records) {
  std::string bytes;
  for (int node = 1; node <= records; ++node) bytes += Record("text of node " + std::to_string(node));
  return bytes;
}

std::vector<std::string> OpenModes(const fake::FakeHost &host) {
  std::vector<std::string> modes;
  // A refused open stays in the list with " failed" added, so an expected list fixes the number
  // and order of attempts as well as their outcome.
  for (const auto &open : host.opens) modes.push_back(open.mode + (open.succeeded ? "" : " failed"));
  return modes;
}

// Runs WriteNodeActivity as a module would, with the host's variable block filled.
uint8_t WriteActivity(fake::FakeHost &host, const char *text) {
  // The lambda given to Run captures nothing, so the text and the result travel through statics.
  static const char *pendingText;
  static uint8_t result;
  pendingText = text;
  // Neither 0 nor 1, so a run that never reaches the call fails either expectation.
  result = 0xFF;
  host.Run([](int, char **) {
    result = toolkit::WriteNodeActivity(pendingText);
    return 0;
  });
  return result;
}

class NodeActivity : public testing::Test {
protected:
  std::filesystem::path File() const { return host.directory / "ZEPHYR.ON"; }
  fake::FakeHost host;
};

struct CreateCase {
  const char *name;
  int16_t nodeCount;
  int node;
  std::string text;
  // Length of the whole file afterwards: node 6 with a count of 4 gives 6 * 31 = 186, not 4 * 31 =
  // 124.
  size_t fileSize;
  size_t recordAt;
  std::string stored;
};

// GoogleTest finds this by overload and prints the case's name instead of the struct's raw bytes.
void PrintTo(const CreateCase &c, std::ostream *out) { *out << c.name; }

class NodeActivityCreates : public NodeActivity, public testing::WithParamInterface<CreateCase> {};

TEST_P(NodeActivityCreates, AMissingFileWithZeroRecordsAndTheNodesText) {
  const CreateCase &c = GetParam();
  host.SetNodeCount(c.nodeCount);
  host.node = static_cast<uintptr_t>(c.node);
  EXPECT_EQ(WriteActivity(host, c.text.c_str()), 1);
  // Starting from all zeros also checks the gap: when node 6 writes, record 5 must be zero too.
  std::string expected(c.fileSize, '\0');
  expected.replace(c.recordAt, kRecord, Record(c.stored));
  EXPECT_EQ(ReadFile(File()), expected);
  // The "x" makes the create fail if the file already exists. The node's text then goes in through
  // a second open, the same one used for an existing file.
  EXPECT_EQ(OpenModes(host), (std::vector<std::string>{"wbx", "r+b"}));
  EXPECT_EQ(host.openFiles, 0);
}

// Counts of 0 and -5 both end in a 31-byte file, just long enough for node 1's record.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeActivityCreates,
    testing::Values(CreateCase{"FourNodesNodeTwo", 4, 2, "Tagalonging Area", 124, 31, "Tagalonging Area"},
                    CreateCase{"NoNodesGivesOneRecord", 0, 1, "User Selecting QWK Areas", 31, 0,
                               "User Selecting QWK Areas"},
                    CreateCase{"NegativeCountIsNone", -5, 1, "x", 31, 0, "x"},
                    CreateCase{"TextOf35IsCutTo30", 4, 1, "abcdefghijklmnopqrstuvwxyz0123456789", 124, 0,
                               "abcdefghijklmnopqrstuvwxyz0123"},
                    CreateCase{"TextOf30IsWhole", 4, 4, "User Selecting New Mail Areas!", 124, 93,
                               "User Selecting New Mail Areas!"},
                    CreateCase{"NodePastTheCreatedRecords", 4, 6, "Tagalonging Area", 186, 155, "Tagalonging Area"},
                    CreateCase{"EmptyText", 3, 3, "", 93, 62, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NodeActivity, ChangesOnlyTheNodesOwnRecordOfAnExistingFile) {
  WriteWholeFile(File(), FullFile(4));
  host.node = 3;
  // An empty text is still a write: it clears record 3, at bytes 62 to 92, and must leave its
  // neighbours alone.
  EXPECT_EQ(WriteActivity(host, ""), 1);
  std::string expected = FullFile(4);
  expected.replace(62, kRecord, std::string(kRecord, '\0'));
  EXPECT_EQ(ReadFile(File()), expected);
  EXPECT_EQ(OpenModes(host), std::vector<std::string>{"r+b"});
  EXPECT_EQ(host.openFiles, 0);
}

TEST_F(NodeActivity, ARecordPastTheEndExtendsTheFileWithZeros) {
  WriteWholeFile(File(), FullFile(4));
  host.node = 6;
  EXPECT_EQ(WriteActivity(host, "Tagalonging Area"), 1);
  // The file grows from 124 to 186 bytes, and the skipped record 5 reads as zeros.
  EXPECT_EQ(ReadFile(File()), FullFile(4) + std::string(kRecord, '\0') + Record("Tagalonging Area"));
}

TEST_F(NodeActivity, AFileThatCannotBeCreatedEndsAtOnce) {
  host.FailOpens("wbx");
  EXPECT_EQ(WriteActivity(host, "Tagalonging Area"), 0);
  // One entry only: unlike a failed "r+b", a failed create that leaves no file is not retried.
  EXPECT_EQ(OpenModes(host), std::vector<std::string>{"wbx failed"});
  EXPECT_FALSE(std::filesystem::exists(File()));
}

struct RetryCase {
  int failedOpens;
  int shortWrites;
  uint8_t result;
  // Expected number of attempts. Failed opens and short writes draw on the same ten: 5 + 4
  // failures still leave the tenth to succeed, while 10 of either kind use them up.
  int updateOpens;
};

TEST_F(NodeActivity, UpdateOpensAndShortWritesAreRetriedTenTimesWithoutPause) {
  for (const RetryCase &c :
       {RetryCase{9, 0, 1, 10}, RetryCase{10, 0, 0, 10}, RetryCase{1 << 30, 0, 0, 10}, RetryCase{0, 1, 1, 2},
        RetryCase{0, 9, 1, 10}, RetryCase{0, 10, 0, 10}, RetryCase{5, 4, 1, 10}}) {
    SCOPED_TRACE(testing::Message() << c.failedOpens << " failed opens, " << c.shortWrites << " short writes");
    // Hides the fixture's host, so each case starts with its own logs, counters and file.
    fake::FakeHost host;
    std::filesystem::path file = host.directory / "ZEPHYR.ON";
    WriteWholeFile(file, FullFile(4));
    host.node = 2;
    if (c.failedOpens > 0) host.FailOpens("r+b", c.failedOpens);
    if (c.shortWrites > 0) host.ShortWrites(c.shortWrites);
    EXPECT_EQ(WriteActivity(host, "Tagalonging Area"), c.result);
    EXPECT_EQ(static_cast<int>(host.opens.size()), c.updateOpens);
    EXPECT_EQ(host.Calls(SLOT_FILE_TEST), c.updateOpens); // each attempt tests for the file again
    // The clock is never asked, so no attempt waits on it.
    EXPECT_EQ(host.Calls(SLOT_TIME), 0);
    EXPECT_EQ(host.openFiles, 0);
    std::string expected = FullFile(4);
    if (c.result == 1) {
      expected.replace(31, kRecord, Record("Tagalonging Area"));
    } else if (c.shortWrites > 0) {
      // Half of 31 is 15 bytes, so "Tagalonging Are" stands over the old start of record 2 and the
      // bytes from the 16th on are the old ones. With failed opens alone the file stays as it was.
      expected.replace(31, kRecord / 2, Record("Tagalonging Area").substr(0, kRecord / 2)); // torn by the host
    }
    EXPECT_EQ(ReadFile(file), expected);
  }
}

// Test doubles wrapped around single slots, to make the file come and go between calls.
SlotFileTest realFileTest;
SlotOpenFile realOpen;
// Shared by both doubles and lowered on each use, so setting it to 1 disturbs one call and lets
// later ones through.
int fileTestsToFake;

int FileTestMissingOnce(const char *path, int mode) {
  if (fileTestsToFake > 0) {
    --fileTestsToFake;
    realFileTest(path, mode);
    return -1;
  }
  return realFileTest(path, mode);
}

void *OpenRemovingTheFileOnce(const char *path, const char *mode) {
  // Only an update open triggers the removal; the "wbx" that follows must reach the real function
  // untouched.
  if (std::string(mode) == "r+b" && fileTestsToFake > 0) {
    --fileTestsToFake;
    std::remove(path);
    return realOpen(path, "r+b"); // fails: the file is gone
  }
  return realOpen(path, mode);
}

TEST_F(NodeActivity, AFileMadeByAnotherNodeBeforeTheCreateIsUpdatedNotEmptied) {
  WriteWholeFile(File(), FullFile(4));
  // The real function has to be saved before the slot is overwritten, or the double would have
  // nothing to pass calls on to.
  realFileTest = reinterpret_cast<SlotFileTest>(hostServiceSlots[SLOT_FILE_TEST]);
  hostServiceSlots[SLOT_FILE_TEST] = reinterpret_cast<void *>(FileTestMissingOnce);
  fileTestsToFake = 1;
  host.node = 4;
  EXPECT_EQ(WriteActivity(host, "Tagalonging Area"), 1);
  std::string expected = FullFile(4);
  expected.replace(93, kRecord, Record("Tagalonging Area"));
  EXPECT_EQ(ReadFile(File()), expected);
  // The create fails because the file is there after all, and the call goes on to update it. The
  // three other records surviving shows that nothing was truncated.
  EXPECT_EQ(OpenModes(host), (std::vector<std::string>{"wbx failed", "r+b"}));
}

// Another node writes its record while this one is still making the file (after the
// create, before the close that flushes what the creator wrote).
SlotClose realClose;
std::string otherNodesPath;

int CloseAfterAnotherNodeWrites(void *file) {
  // The path doubles as a one-shot switch, and the mode check limits the write to the close of the
  // creating handle.
  if (!otherNodesPath.empty() && fake::FakeHost::Current().opens.back().mode == "wbx") {
    int fd = open(otherNodesPath.c_str(), O_WRONLY);
    std::string record = Record("written by node 3 meanwhile");
    // Goes straight to the descriptor at offset 62, so it is in the file before the real close
    // flushes whatever the creator still has buffered.
    EXPECT_EQ(pwrite(fd, record.data(), record.size(), 2 * kRecord), kRecord);
    close(fd);
    otherNodesPath.clear();
  }
  return realClose(file);
}

TEST_F(NodeActivity, ARecordWrittenWhileTheFileIsBeingMadeIsKept) {
  realClose = reinterpret_cast<SlotClose>(hostServiceSlots[SLOT_CLOSE]);
  hostServiceSlots[SLOT_CLOSE] = reinterpret_cast<void *>(CloseAfterAnotherNodeWrites);
  otherNodesPath = File().string();
  host.node = 1;
  EXPECT_EQ(WriteActivity(host, "Tagalonging Area"), 1);
  // An empty path proves that the double ran; otherwise the test could pass without any race.
  EXPECT_TRUE(otherNodesPath.empty());
  EXPECT_EQ(ReadFile(File()), Record("Tagalonging Area") + std::string(kRecord, '\0') +
                                  Record("written by node 3 meanwhile") + std::string(kRecord, '\0'));
}

TEST_F(NodeActivity, AFileThatDisappearsBetweenAttemptsIsCreatedAgain) {
  WriteWholeFile(File(), FullFile(4));
  realOpen = reinterpret_cast<SlotOpenFile>(hostServiceSlots[SLOT_OPEN_FILE]);
  hostServiceSlots[SLOT_OPEN_FILE] = reinterpret_cast<void *>(OpenRemovingTheFileOnce);
  fileTestsToFake = 1;
  host.node = 1;
  EXPECT_EQ(WriteActivity(host, "Tagalonging Area"), 1);
  // The old texts went with the removed file, so records 2 to 4 are 93 zero bytes.
  EXPECT_EQ(ReadFile(File()), Record("Tagalonging Area") + std::string(3 * kRecord, '\0'));
  EXPECT_EQ(OpenModes(host), (std::vector<std::string>{"r+b failed", "wbx", "r+b"}));
}

TEST_F(NodeActivity, ANodeBelowOneWritesNothing) {
  for (uintptr_t node : {uintptr_t{0}, uintptr_t{0xFFFD}}) { // 0 and -3
    host.node = node;
    host.ClearRecords();
    EXPECT_EQ(WriteActivity(host, "Tagalonging Area"), 0);
    // No host service at all may be called, so the node number has to be checked first.
    EXPECT_TRUE(host.slotCalls.empty());
    EXPECT_FALSE(std::filesystem::exists(File()));
  }
}

TEST_F(NodeActivity, ASystemDirectoryTooLongForThePathWritesNothing) {
  // 246 characters still fit the 256-byte path with "ZEPHYR.ON"; 247 do not.
  std::string base = host.directory.string() + "/";
  // The final slash counts towards the 246: 246 + 9 for the name + 1 for the terminator = 256. The
  // subtraction needs a base path shorter than that.
  std::string fits = base + std::string(246 - base.size() - 1, 'd') + "/";
  ASSERT_EQ(fits.size(), 246u);
  std::filesystem::create_directory(fits);
  host.systemDirectory = fits;
  EXPECT_EQ(WriteActivity(host, "Tagalonging Area"), 1);
  EXPECT_EQ(ReadFile(fits + "ZEPHYR.ON").size(), 4u * kRecord);

  std::string tooLong = base + std::string(247 - base.size() - 1, 'd') + "/";
  ASSERT_EQ(tooLong.size(), 247u);
  std::filesystem::create_directory(tooLong);
  host.systemDirectory = tooLong;
  // Drops the log of the successful write, so the checks below see only the second call.
  host.ClearRecords();
  EXPECT_EQ(WriteActivity(host, "Tagalonging Area"), 0);
  EXPECT_TRUE(host.opens.empty());
  EXPECT_EQ(host.Calls(SLOT_FILE_TEST), 0);
  EXPECT_FALSE(std::filesystem::exists(tooLong + "ZEPHYR.ON"));
  // Nor a cut path: the name 246 characters in would be this one.
  EXPECT_FALSE(std::filesystem::exists(tooLong + "ZEPHYR.O"));
}

// Many nodes on one fresh file at once, over and over: each node reads its own record
// back after every write, so a record emptied by another node's creation, overwritten by
// a neighbour or torn shows at once.
TEST_F(NodeActivity, ManyNodesWritingAtOnceLoseNoRecord) {
  constexpr int kNodes = 20;
  constexpr int kRounds = 20;
  constexpr int kWrites = 500;
  host.SetNodeCount(8); // fewer than write: some records lie past the created end
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Each round starts without a file, so the race to create it is run again.
    std::filesystem::remove(File());
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int node = 1; node <= kNodes; ++node) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // A read reports the end of the pipe only when every write end is closed, so a child
        // keeping its own copy would wait forever.
        close(gate[1]);
        char go;
        if (read(gate[0], &go, 1) != 0) _exit(3); // all start when the parent closes the gate
        host.node = static_cast<uintptr_t>(node);
        std::string path = File().string();
        for (int i = 0; i < kWrites; ++i) {
          // Alternate short and full-length texts, so a torn record cannot look whole.
          std::string text = "n" + std::to_string(node) + " w" + std::to_string(i);
          // Pads to 30 with a letter per node, 'b' for node 1 up to 'u' for node 20, so a
          // neighbour's bytes are recognisable.
          if (i % 2 == 1) text.resize(30, static_cast<char>('a' + node));
          if (WriteActivity(host, text.c_str()) != 1) _exit(2);
          int fd = open(path.c_str(), O_RDONLY);
          char back[kRecord];
          ssize_t got = pread(fd, back, kRecord, static_cast<off_t>(node - 1) * kRecord);
          close(fd);
          // Exit codes tell the failures apart: 1 for a wrong record, 2 for a failed write, 3 for
          // the gate. _exit also keeps a child from running the parent's test clean-up.
          if (got != kRecord || std::string(back, kRecord) != Record(text)) _exit(1);
        }
        _exit(0);
      }
      children.push_back(child);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a node saw its record changed, status " << status;
    }
    std::string file = ReadFile(File());
    ASSERT_EQ(file.size(), static_cast<size_t>(kNodes) * kRecord);
    for (int node = 1; node <= kNodes; ++node) {
      // The last write is number 499, which is odd, so each node ends on its padded text.
      std::string text = "n" + std::to_string(node) + " w" + std::to_string(kWrites - 1);
      text.resize(30, static_cast<char>('a' + node));
      EXPECT_EQ(file.substr(static_cast<size_t>(node - 1) * kRecord, kRecord), Record(text)) << "node " << node;
    }
  }
}

} // namespace
