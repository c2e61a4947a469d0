// [serve] machine: the name a node goes by on other machines (MACHINE/N), so one that could
// not be read back out of `--end MACHINE/N` or a listing is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "board/common/error.h"
#include "board/data/board_ini.h"

namespace {

namespace fs = std::filesystem;

class MachineSetting : public testing::Test {
protected:
  MachineSetting() {
    std::string pattern = (fs::temp_directory_path() / "machine_ini_XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
  }
  ~MachineSetting() override { fs::remove_all(directory); }
  std::string Read(const std::string &value) {
    std::ofstream(directory / "board.ini") << "[serve]\nmachine = " << value << "\n";
    return board::ReadServeSettings(directory / "board.ini").machine;
  }
  fs::path directory;
};

TEST_F(MachineSetting, IsReadAndEmptyByDefault) {
  EXPECT_EQ(Read("alpha-2.east"), "alpha-2.east");
  std::ofstream(directory / "board.ini") << "[serve]\ninactivity = 30\n";
  EXPECT_EQ(board::ReadServeSettings(directory / "board.ini").machine, "");
}

TEST_F(MachineSetting, RefusesANameThatCannotNameANode) {
  for (const std::string &bad : {std::string("a/b"), std::string("two words"), std::string(64, 'm'),
                                 std::string("tab\there"), std::string("caf\xc3\xa9")}) {
    try {
      Read(bad);
      ADD_FAILURE() << bad;
    } catch (const board::BoardError &error) {
      EXPECT_NE(std::string(error.what()).find("machine"), std::string::npos) << error.what();
    }
  }
}

} // namespace
