// A board on a full disk: every command names the full disk as the reason, and what a
// caller changed while the disk was full is stored once space returns.
#include "tests/board/board_test_support.h"
#include "tests/board/serve_harness.h"
#include "tests/reliability/reliability_support.h"

#include <unistd.h>

#include <optional>

namespace {

namespace fs = std::filesystem;

constexpr char kDown[] = "\x1b[B";

class BoardOnAFullDisk : public boardtest::DemoBoard {
protected:
  BoardOnAFullDisk() : disk(directory / "disk", "8m") {}
  void SetUp() override {
    if (!disk.Available()) GTEST_SKIP() << "a tmpfs is mounted only as root";
    small = directory / "disk" / "board";
    pty::Captured init = Board({"init", small.string(), "--demo", "--no-messages"});
    ASSERT_EQ(init.status.code, 0) << init.err;
  }
  pty::Captured OnSmall(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--board", small.string()});
    return Board(arguments);
  }

  reliability::SmallDisk disk;
  fs::path small;
};

TEST_F(BoardOnAFullDisk, AnIdleBoardSaysTheDiskIsFull) {
  disk.Fill();
  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"user", "show", "Demo"}, {"user", "set", "Demo", "--level", "30"}, {"area", "list"}}) {
    pty::Captured run = OnSmall(command);
    EXPECT_EQ(run.status.code, 2) << command[0];
    EXPECT_EQ(boardtest::Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("the disk is full: free some space"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("check the disk"), std::string::npos) << run.err;
  }
  disk.Empty();
  pty::Captured run = OnSmall({"user", "set", "Demo", "--level", "30"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(reliability::IntegrityCheck(small / "board.db"), "ok");
}

// The served board on a small disk of its own: its files copied onto a tmpfs mounted over
// the board directory.
class FullDiskWhileServing : public servetest::ServedBoard {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a tmpfs is mounted only as root";
    const fs::path aside = directory / "aside";
    fs::copy(board, aside, fs::copy_options::recursive);
    disk.emplace(board, "8m");
    ASSERT_TRUE(disk->Available());
    fs::copy(aside, board, fs::copy_options::recursive);
    fs::permissions(board, static_cast<fs::perms>(0710), fs::perm_options::replace);
    SetServe("store retry", "60");
  }
  void TearDown() override {
    if (server) StopServer();
    disk.reset();
  }

  std::optional<reliability::SmallDisk> disk;
};

TEST_F(FullDiskWhileServing, FlipsShownWhileTheDiskIsFullAreStoredOnceSpaceReturns) {
  StartServer();
  servetest::TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  ASSERT_TRUE(caller.SeeRow(25, servetest::kHelpLine));
  disk->Fill();
  caller.Type(std::string(kDown) + kDown + " ");
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Cell(5, 6) == " "; }));
  caller.Type(servetest::kEsc);
  // Not the end of the call: the caller is told, and the flip is kept.
  ASSERT_TRUE(caller.Expect("The board cannot store your changes just now"));
  ASSERT_TRUE(caller.Expect(servetest::kMenuPrompt));
  caller.Type("Gy");
  ASSERT_TRUE(caller.Expect("it keeps trying for up to 60 seconds."));
  EXPECT_NE(UserJson().find(R"("mailCheck":[1,2,3,5,36])"), std::string::npos) << UserJson();
  disk->Empty();
  EXPECT_TRUE(caller.Expect("Your changes are stored."));
  EXPECT_TRUE(caller.SeeClosed());
  ASSERT_TRUE(WaitUntil([&] { return NodeProcesses().empty(); }));
  EXPECT_NE(UserJson().find(R"("mailCheck":[1,3,5,36])"), std::string::npos) << UserJson();
  EXPECT_EQ(reliability::IntegrityCheck(board / "board.db"), "ok");
}

} // namespace
