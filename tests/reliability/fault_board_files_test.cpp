// board.db as a sysop's mistake leaves it: read-only, damaged where no read looks, or
// served twice. Each is refused before anything is written, with one line that says what
// to do.
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "tests/board/board_test_support.h"
#include "tests/board/serve_harness.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/hand_over.h"

namespace {

namespace fs = std::filesystem;

class BoardFiles : public boardtest::DemoBoard {
protected:
  void SetUp() override {
    // Free ports, so the refused server meets no other test's board on init's fixed ones.
    std::string ini = boardtest::ReadFile(board / "board.ini");
    for (const char *fixed : {"127.0.0.1:2222", "127.0.0.1:8023"})
      ini.replace(ini.find(fixed), std::strlen(fixed), "127.0.0.1:0");
    boardtest::WriteText(board / "board.ini", ini);
    reliability::HandOver(directory, board);
  }
  // As the account the board belongs to, so that file modes bind when the tests run as root.
  pty::Captured AsOwner(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), boardtest::kBoard);
    arguments.insert(arguments.end(), {"--board", board.string()});
    return pty::Run(reliability::Unprivileged(arguments));
  }
  static mode_t ModeOf(const fs::path &file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
  }
};

TEST_F(BoardFiles, AReadOnlyBoardIsRefusedBeforeAnythingIsWrittenAndOneChmodMendsIt) {
  fs::permissions(board / "board.db", static_cast<fs::perms>(0400), fs::perm_options::replace);
  // A reading command on it, as a sysop would run one, leaves SQLite's -shm with board.db's mode.
  ASSERT_EQ(AsOwner({"user", "show", "Demo"}).status.code, 0);
  ASSERT_EQ(ModeOf(board / "board.db-shm"), 0400u);

  pty::Captured serve = AsOwner({"serve", "--listen", "127.0.0.1:0"});
  EXPECT_EQ(serve.status.code, 2) << serve.out;
  ASSERT_EQ(boardtest::Lines(serve.err).size(), 1u) << serve.err;
  const std::string expected = "chmod 600 " + (board / "board.db").string();
  EXPECT_NE(serve.err.find(expected), std::string::npos) << serve.err;
  EXPECT_NE(serve.err.find((board / "board.db-shm").string()), std::string::npos) << serve.err;

  const fs::path packet = board / "DEMO.QWK";
  pty::Captured pack = AsOwner({"qwk", "pack", "Demo", "--out", packet.string()});
  EXPECT_EQ(pack.status.code, 2);
  EXPECT_NE(pack.err.find("chmod 600"), std::string::npos) << pack.err;
  EXPECT_FALSE(fs::exists(packet));

  pty::Captured set = AsOwner({"user", "set", "Demo", "--level", "31"});
  EXPECT_EQ(set.status.code, 2);
  EXPECT_NE(set.err.find("chmod 600"), std::string::npos) << set.err;

  // The mend the line names for board.db alone is enough: the board sets -wal and -shm itself.
  fs::permissions(board / "board.db", static_cast<fs::perms>(0600), fs::perm_options::replace);
  set = AsOwner({"user", "set", "Demo", "--level", "31"});
  EXPECT_EQ(set.status.code, 0) << set.err;
  EXPECT_NE(UserJson().find("\"level\":31"), std::string::npos) << UserJson();
  for (const char *left : {"board.db-wal", "board.db-shm"}) {
    EXPECT_TRUE(!fs::exists(board / left) || ModeOf(board / left) == 0600u) << left; // gone at the close, or mended
  }
}

TEST_F(BoardFiles, AWrongFreePageCountInTheHeaderStopsEveryWritingCommand) {
  {
    // Bytes 36 to 39 of the header: the number of pages on the free list.
    std::fstream file(board / "board.db", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(36);
    file.write("\x00\x00\x00\x07", 4);
  }
  const auto before = boardtest::Snapshot(board);
  const std::vector<std::vector<std::string>> writes = {
      {"user", "set", "Demo", "--level", "30"}, {"user", "add", "Newcomer"},     {"area", "add", "900", "New"},
      {"msg", "remove", "1", "1"},              {"user", "rename", "Demo", "D2"},
  };
  for (const std::vector<std::string> &command : writes) {
    pty::Captured run = AsOwner(command);
    EXPECT_EQ(run.status.code, 2) << command[0] << " " << command[1];
    EXPECT_EQ(boardtest::Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("board.db is damaged"), std::string::npos) << run.err;
  }
  EXPECT_EQ(boardtest::Snapshot(board), before);
  EXPECT_EQ(AsOwner({"user", "show", "Demo"}).status.code, 0); // what is sound is still read
}

using SecondServer = servetest::ServedBoard;

TEST_F(SecondServer, IsRefusedWithTheFirstOnesPid) {
  StartServer();
  pty::Captured second = Board({"serve", "--listen", "127.0.0.1:0"});
  EXPECT_EQ(second.status.code, 2);
  ASSERT_EQ(boardtest::Lines(second.err).size(), 1u) << second.err;
  EXPECT_NE(second.err.find("(PID " + std::to_string(server->Pid()) + ")"), std::string::npos) << second.err;
  // The first goes on serving.
  servetest::TelnetCaller caller(port);
  EXPECT_TRUE(caller.LogIn());
  caller.HangUp();
  pty::ExitStatus stopped = StopServer();
  EXPECT_EQ(stopped.code, 0);
  // Once it is gone the board may be served again.
  StartServer();
  EXPECT_GT(port, 0);
}

} // namespace
