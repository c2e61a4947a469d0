// ZEPHYR.ON that cannot be written (the system directory gone or read-only, the file
// read-only or a directory, the disk full): the modules go on, and what the caller chose
// is stored as ever. ZEPHYR.ON cut short or holding control bytes: `board nodes` says so,
// shows what is there without passing the bytes to the terminal, and --clean mends it.
#include <sys/stat.h>
#include <unistd.h>

#include "board/plugin/session.h"
#include "board/plugin/slots.h"
#include "tests/board/board_test_support.h"
#include "tests/board/serve_harness.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/no_caller.h"

namespace {

namespace fs = std::filesystem;
using boardtest::ReadFile;
using boardtest::WriteText;

constexpr char kDown[] = "\x1b[B";
constexpr char kQuestion[] = "Would you like to include this area in your Personal Mail scan?";

enum class Fault { SystemDirectoryMissing, SystemDirectoryReadOnly, NodeFileReadOnly, NodeFileIsADirectory, DiskFull };

struct NodeFileCase {
  const char *name;
  Fault fault;
  bool picker; // MARKLIST's picker, or TAGALONG's question
};
void PrintTo(const NodeFileCase &c, std::ostream *out) { *out << c.name; }

// The system directory writable again, so that the board can be removed by a user who
// is not root too.
void MakeWritable(const fs::path &directory) {
  std::error_code ignored;
  fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, ignored);
}

class UnwritableNodeFile : public boardtest::DemoBoard, public testing::WithParamInterface<NodeFileCase> {
protected:
  void TearDown() override { MakeWritable(System()); }
  fs::path System() { return board / "system"; }
  fs::path NodeFile() { return System() / "ZEPHYR.ON"; }

  void Break(Fault fault) {
    switch (fault) {
    case Fault::SystemDirectoryMissing:
      fs::remove_all(System());
      break;
    case Fault::SystemDirectoryReadOnly:
      fs::remove(NodeFile());
      fs::permissions(System(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
      break;
    case Fault::NodeFileReadOnly:
      fs::permissions(NodeFile(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      break;
    case Fault::NodeFileIsADirectory:
      fs::remove(NodeFile());
      fs::create_directory(NodeFile());
      break;
    case Fault::DiskFull: // every write fails with ENOSPC
      fs::remove(NodeFile());
      fs::create_symlink("/dev/full", NodeFile());
      break;
    }
  }

  // The node file as it is: its bytes, a directory, a link, or nothing.
  std::string NodeFileState() {
    if (fs::is_symlink(NodeFile())) return "link to " + fs::read_symlink(NodeFile()).string();
    if (fs::is_directory(NodeFile())) return "directory";
    if (!fs::exists(NodeFile())) return "missing";
    return ReadFile(NodeFile());
  }
};

TEST_P(UnwritableNodeFile, TheModulesGoOnAndTheCallersChoiceIsStored) {
  Break(GetParam().fault);
  const std::string before = NodeFileState();
  reliability::HandOver(directory, board);

  std::vector<std::string> run{boardtest::kBoard, "run", "--board", board.string()};
  if (GetParam().picker) {
    run.insert(run.end(), {"marklist", "/M"});
  } else {
    run.push_back("tagalong");
  }
  reliability::TerminalRun caller(reliability::Unprivileged(run));
  if (GetParam().picker) {
    ASSERT_TRUE(caller.SeeText("Cursor Up/Down")) << caller.process.Output();
    caller.Type(std::string(kDown) + kDown + " ");
    ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Cell(5, 6) == " "; }));
    caller.Type("\x1b");
  } else {
    ASSERT_TRUE(caller.SeeText(kQuestion)) << caller.process.Output();
    caller.Type("y");
  }
  pty::ExitStatus status = caller.Wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);

  const char *stored = GetParam().picker ? R"("mailCheck":[1,3,5,36])" : R"("mailCheck":[2,3,8])";
  EXPECT_NE(UserJson().find(stored), std::string::npos) << UserJson();
  EXPECT_EQ(NodeFileState(), before);
  const std::string log = ReadFile(board / "logs" / "board.log");
  EXPECT_NE(log.find(GetParam().picker ? "[board] end of marklist /M" : "[board] end of tagalong"), std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnwritableNodeFile,
    testing::Values(NodeFileCase{"SystemDirectoryMissingPicker", Fault::SystemDirectoryMissing, true},
                    NodeFileCase{"SystemDirectoryMissingQuestion", Fault::SystemDirectoryMissing, false},
                    NodeFileCase{"SystemDirectoryReadOnlyPicker", Fault::SystemDirectoryReadOnly, true},
                    NodeFileCase{"SystemDirectoryReadOnlyQuestion", Fault::SystemDirectoryReadOnly, false},
                    NodeFileCase{"NodeFileReadOnlyPicker", Fault::NodeFileReadOnly, true},
                    NodeFileCase{"NodeFileReadOnlyQuestion", Fault::NodeFileReadOnly, false},
                    NodeFileCase{"NodeFileIsADirectoryPicker", Fault::NodeFileIsADirectory, true},
                    NodeFileCase{"DiskFullPicker", Fault::DiskFull, true},
                    NodeFileCase{"DiskFullQuestion", Fault::DiskFull, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The server on a board whose system directory was made read-only after it had served
// (its node lock files are there, read-only too, and ZEPHYR.ON is gone): callers are
// served, and the picker's flips are stored.
class ReadOnlySystemDirectory : public servetest::ServedBoard {
protected:
  void TearDown() override { MakeWritable(board / "system"); }
  void StartServerUnprivileged() {
    server = std::make_unique<pty::Process>(
        reliability::Unprivileged({servetest::kBoard, "serve", "--board", board.string(), "--listen", "127.0.0.1:0"}));
    const std::string prefix = "listening on 127.0.0.1:";
    ASSERT_TRUE(server->ReadUntil(
        [&] {
          const size_t at = server->Output().find(prefix);
          return at != std::string::npos && server->Output().find('\n', at) != std::string::npos;
        },
        servetest::kDeadline))
        << server->Output();
    port = std::stoi(server->Output().substr(server->Output().find(prefix) + prefix.size()));
  }
};

TEST_F(ReadOnlySystemDirectory, CallersAreServedAndTheirFlipsStored) {
  const fs::path system = board / "system";
  for (int node = 1; node <= nodes; ++node) WriteText(system / ("node" + std::to_string(node) + ".lock"), "");
  fs::remove(system / "ZEPHYR.ON");
  for (const auto &entry : fs::directory_iterator(system))
    fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(system, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  reliability::HandOver(directory, board);
  StartServerUnprivileged();

  servetest::TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  ASSERT_TRUE(caller.SeeRow(25, servetest::kHelpLine));
  caller.Type(std::string(kDown) + kDown + " ");
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Cell(5, 6) == " "; }));
  caller.Type(servetest::kEsc);
  ASSERT_TRUE(caller.Expect(servetest::kMenuPrompt));
  caller.Type("Gy");
  EXPECT_TRUE(caller.SeeClosed());
  ASSERT_TRUE(WaitUntil([&] { return NodeProcesses().empty(); }));

  EXPECT_NE(UserJson().find(R"("mailCheck":[1,3,5,36])"), std::string::npos) << UserJson();
  EXPECT_FALSE(fs::exists(system / "ZEPHYR.ON"));
  EXPECT_NE(Log().find("logoff \"Demo\""), std::string::npos) << Log();
}

class DamagedNodeFile : public boardtest::DemoBoard {
protected:
  pty::Captured Nodes(std::vector<std::string> options = {}) {
    options.insert(options.begin(), "nodes");
    options.insert(options.end(), {"--board", board.string()});
    return Board(options);
  }
  fs::path NodeFile() { return board / "system" / "ZEPHYR.ON"; }
};

TEST_F(DamagedNodeFile, ACutFileIsShownAsFarAsItGoesAndCleaningWritesItOut) {
  std::string file(31, '\0');
  file.replace(0, 24, "User Selecting QWK Areas");
  file += "Tagalongi"; // node 2's record, cut after 9 bytes
  WriteText(NodeFile(), file);

  pty::Captured nodes = Nodes();
  EXPECT_EQ(nodes.status.code, 0);
  EXPECT_EQ(nodes.out, "node 1: User Selecting QWK Areas\nnode 2: Tagalongi\nnode 3: idle\nnode 4: idle\n");
  ASSERT_EQ(boardtest::Lines(nodes.err).size(), 1u) << nodes.err;
  EXPECT_NE(nodes.err.find("stops inside the record of node 2"), std::string::npos) << nodes.err;

  // A module on node 3 writes its record past the end and empties it again.
  reliability::TerminalRun tagalong({boardtest::kBoard, "run", "--board", board.string(), "--node", "3", "tagalong"});
  ASSERT_TRUE(tagalong.SeeText(kQuestion)) << tagalong.process.Output();
  tagalong.Type("n");
  EXPECT_EQ(tagalong.Wait().code, 0);
  EXPECT_EQ(ReadFile(NodeFile()), file + std::string(93 - file.size(), '\0'));

  pty::Captured clean = Nodes({"--clean"});
  EXPECT_EQ(clean.status.code, 0);
  EXPECT_EQ(clean.out, "node 1: stale activity text cleared\nnode 2: stale activity text cleared\n"
                       "node 1: idle\nnode 2: idle\nnode 3: idle\nnode 4: idle\n");
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(ReadFile(NodeFile()), std::string(4 * NODE_RECORD_SIZE, '\0'));
}

TEST_F(DamagedNodeFile, ControlBytesInARecordNeverReachTheTerminal) {
  std::string file(4 * NODE_RECORD_SIZE, '\0');
  file.replace(31, 24,
               "Evil\x1b]0;owned\x07\x1b[2J\x9b"
               "31m\r\n");
  WriteText(NodeFile(), file);
  pty::Captured nodes = Nodes();
  EXPECT_EQ(nodes.status.code, 0);
  EXPECT_EQ(nodes.out.find_first_of("\x1b\x07\r"), std::string::npos) << nodes.out;
  EXPECT_NE(nodes.out.find("node 2: Evil ]0;owned  [2J\xc2\xa2"
                           "31m  \n"),
            std::string::npos)
      << nodes.out;
  pty::Captured json = Nodes({"--json"});
  EXPECT_EQ(json.out.find_first_of("\x1b\x07\r"), std::string::npos) << json.out;
}

// Slot 26 as the node activity writer uses it, on a full disk: the write reports nothing
// written (so the writer tries again, and gives up after its tenth attempt), where the
// buffered write used to report success and let the close fail unseen.
using test::NoCaller;

TEST(FullDisk, TheWriteSlotReportsTheRecordTheDiskRefused) {
  NoCaller caller;
  board::BoardLog log("/dev/null", 1);
  board::Session session(caller, log, board::SessionSetup{});
  void *slots[HOST_SERVICE_SLOTS];
  board::FillServiceSlots(slots);
  board::Session::Running running(session);
  const auto open = reinterpret_cast<SlotOpenFile>(slots[SLOT_OPEN_FILE]);
  const auto write = reinterpret_cast<SlotWrite>(slots[SLOT_WRITE]);
  const auto close = reinterpret_cast<SlotClose>(slots[SLOT_CLOSE]);
  const char record[31] = "User Selecting QWK Areas";

  std::string pattern = (fs::temp_directory_path() / "node-file-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  for (const char *path : {"/dev/full", pattern.c_str()}) {
    void *file = open(path, "r+b");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(write(record, sizeof record, 1, file), std::string(path) == "/dev/full" ? 0u : 1u) << path;
    close(file);
  }
  EXPECT_EQ(ReadFile(pattern), std::string(record, sizeof record));
  fs::remove(pattern);
}

} // namespace
