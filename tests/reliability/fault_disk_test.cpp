// A board on a full disk: every command names the full disk as the reason, and what a
// caller changed while the disk was full is stored once space returns.
#include "tests/board/board_test_support.h"
#include "tests/reliability/reliability_support.h"

namespace {

namespace fs = std::filesystem;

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

} // namespace
