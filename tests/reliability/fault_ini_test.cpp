// A marklist.ini that is there but cannot be read (no read permission, or a directory in
// its place): MARKLIST runs as without forced areas, and the board's log says which file
// could not be read and why.
#include "tests/board/board_test_support.h"
#include "tests/reliability/reliability_support.h"

namespace {

namespace fs = std::filesystem;

struct UnreadableCase {
  const char *name;
  bool directory; // else: a file without read permission
  const char *why;
};
void PrintTo(const UnreadableCase &c, std::ostream *out) { *out << c.name; }

class UnreadableMarklistIni : public boardtest::DemoBoard, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableMarklistIni, ThePickerRunsWithoutForcedAreasAndTheLogSaysWhy) {
  const fs::path ini = board / "modules" / "marklist.ini";
  if (GetParam().directory) {
    fs::remove(ini);
    fs::create_directory(ini);
  } else {
    fs::permissions(ini, fs::perms::none);
  }
  reliability::HandOver(directory, board);
  reliability::TerminalRun caller(
      reliability::Unprivileged({boardtest::kBoard, "run", "--board", board.string(), "marklist", "/M"}));
  ASSERT_TRUE(caller.SeeText("Cursor Up/Down")) << caller.process.Output();
  // Area 1 (row 4) is forced for the demo user's key: here it is a plain cell, and unticked.
  EXPECT_EQ(caller.screen.Text(4, 1, 7), "   1   ");
  caller.Type("\x1b");
  pty::ExitStatus status = caller.Wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);

  EXPECT_NE(UserJson().find(R"("mailCheck":[2,3])"), std::string::npos) << UserJson();
  const std::string log = boardtest::ReadFile(board / "logs" / "board.log");
  EXPECT_NE(
      log.find("[board] cannot read " + ini.string() + " (" + GetParam().why + "); the module gets no value for 1"),
      std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableMarklistIni,
                         testing::Values(UnreadableCase{"NoReadPermission", false, "Permission denied"},
                                         UnreadableCase{"Directory", true, "Is a directory"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
