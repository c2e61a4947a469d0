// board backup while callers flip: every copy whole, checked and the owner's alone;
// board restore waits for the server to stop, refuses what is no sound copy, and keeps the
// board it replaces.
#include <sys/stat.h>

#include "tests/board/board_test_support.h"
#include "tests/board/serve_harness.h"
#include "tests/reliability/reliability_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char kDown[] = "\x1b[B";

mode_t ModeOf(const fs::path &file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

using BackupWhileServed = servetest::ServedBoard;

TEST_F(BackupWhileServed, EveryCopyIsWholeAndPrivateAndRestoreWaitsForTheServer) {
  constexpr int kCallers = 50;
  SetNodes(kCallers);
  SetServe("one node per user", "no");
  StartServer();
  std::vector<std::unique_ptr<servetest::TelnetCaller>> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(std::make_unique<servetest::TelnetCaller>(port));
    ASSERT_TRUE(callers.back()->LogIn());
    callers.back()->Type("M");
    ASSERT_TRUE(callers.back()->SeeRow(25, servetest::kHelpLine));
  }
  std::vector<fs::path> copies;
  for (int round = 0; round < 10; ++round) {
    // Each caller flips an area and moves on, so the nodes write while the copy is made.
    for (auto &caller : callers) caller->Type(std::string(" ") + kDown);
    copies.push_back(directory / ("copy" + std::to_string(round) + ".db"));
    pty::Captured backup = Board({"backup", copies.back().string()});
    ASSERT_EQ(backup.status.code, 0) << backup.err;
    EXPECT_NE(backup.out.find("integrity ok"), std::string::npos) << backup.out;
    EXPECT_EQ(ModeOf(copies.back()), 0600u);
    EXPECT_EQ(reliability::IntegrityCheck(copies.back()), "ok");
    EXPECT_FALSE(fs::exists(copies.back().string() + "-wal")); // the copy is one file
  }

  pty::Captured refused = Board({"restore", copies.front().string()});
  EXPECT_EQ(refused.status.code, 2);
  EXPECT_NE(refused.err.find("(PID " + std::to_string(server->Pid()) + ")"), std::string::npos) << refused.err;

  // Fifty callers of one user flip each area an even number of times, which ends where it
  // began; one more flip, of an area the first copy cannot hold changed, tells the two apart.
  callers.front()->Type(" ");
  for (auto &caller : callers) {
    caller->Type(servetest::kEsc);
    ASSERT_TRUE(caller->Expect(servetest::kMenuPrompt));
    caller->Type("Gy");
    EXPECT_TRUE(caller->SeeClosed());
  }
  ASSERT_TRUE(WaitUntil([&] { return NodeProcesses().empty(); }));
  const std::string flipped = UserJson();
  EXPECT_EQ(StopServer().code, 0);

  // The first copy is from before most flips: restored, the board is as it was then.
  EXPECT_EQ(Board({"user", "set", "Demo", "--level", "44"}).status.code, 0);
  pty::Captured restore = Board({"restore", copies.front().string()});
  ASSERT_EQ(restore.status.code, 0) << restore.err;
  EXPECT_NE(UserJson().find("\"level\":20"), std::string::npos) << UserJson();
  EXPECT_NE(UserJson(), flipped);
  EXPECT_EQ(reliability::IntegrityCheck(board / "board.db"), "ok");
  // The board it replaced is kept, with the change made before the restore.
  ASSERT_TRUE(fs::exists(board / "board.db.before-restore"));
  EXPECT_EQ(ModeOf(board / "board.db.before-restore"), 0600u);
  EXPECT_EQ(reliability::IntegrityCheck(board / "board.db.before-restore"), "ok");
  pty::Captured back = Board({"restore", (board / "board.db.before-restore").string()});
  ASSERT_EQ(back.status.code, 0) << back.err;
  EXPECT_NE(UserJson().find("\"level\":44"), std::string::npos) << UserJson();
}

using Restore = boardtest::DemoBoard;

TEST_F(Restore, RefusesWhatIsNoSoundBoardCopyAndChangesNothing) {
  const fs::path copy = directory / "copy.db";
  ASSERT_EQ(Board({"backup", copy.string(), "--board", board.string()}).status.code, 0);
  const fs::path cut = directory / "cut.db", text = directory / "text.db";
  fs::copy_file(copy, cut);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  boardtest::WriteText(text, "no database at all");
  const auto before = boardtest::Snapshot(board);
  for (const fs::path &bad : {cut, text, directory / "missing.db"}) {
    pty::Captured run = Board({"restore", bad.string(), "--board", board.string()});
    EXPECT_EQ(run.status.code, 2) << bad;
    EXPECT_EQ(boardtest::Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("no board database to restore"), std::string::npos) << run.err;
  }
  EXPECT_EQ(boardtest::Snapshot(board), before);
  EXPECT_FALSE(fs::exists(board / "board.db.before-restore"));
}

} // namespace
