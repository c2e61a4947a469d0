// board.ini's [store]: what is read from it, what is refused, and how `board store copy`
// rewrites it without touching the sections around it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "board/common/error.h"
#include "board/data/board_ini.h"

namespace {

namespace fs = std::filesystem;
using board::StoreKind;
using board::StoreSettings;

// Checks the [store] settings by round trips through a real file: Read writes an ini text as
// board.ini in a temporary directory and returns what ReadStoreSettings makes of it. gtest builds
// a new fixture for each test, so no test sees another's file. The rewrite test passes the result
// of WithStoreSection back through Read, which holds the writer to what the reader understands.
class StoreSettingsTest : public testing::Test {
protected:
  StoreSettingsTest() {
    // mkdtemp overwrites the six X's in place, so the path has to sit in a writable string.
    std::string pattern = (fs::temp_directory_path() / "store_ini_XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
  }
  ~StoreSettingsTest() override { fs::remove_all(directory); }
  StoreSettings Read(const std::string &text) {
    // The unnamed stream dies at the end of this statement, which flushes and closes the file
    // before it is read.
    std::ofstream(directory / "board.ini") << text;
    return board::ReadStoreSettings(directory / "board.ini");
  }
  fs::path directory;
};

TEST_F(StoreSettingsTest, IsReadWithSqliteForABoardIniWithout) {
  EXPECT_EQ(Read("[board]\nname = X\n").kind, StoreKind::Sqlite);
  const StoreSettings shared =
      Read("[store]\nkind = postgresql\nurl = postgresql://bbs@db:5432/board\npassword file = secret/pg\n");
  EXPECT_EQ(shared.kind, StoreKind::Postgresql);
  EXPECT_EQ(shared.url, "postgresql://bbs@db:5432/board");
  EXPECT_EQ(shared.passwordFile, fs::path("secret/pg"));
}

TEST_F(StoreSettingsTest, RefusesAKindItDoesNotKnowAndADatabaseWithoutItsUrl) {
  for (const auto &[text, said] : {std::pair{"[store]\nkind = oracle\n", "[store] kind"},
                                   std::pair{"[store]\nkind = postgresql\n", "[store] url"}}) {
    try {
      Read(text);
      ADD_FAILURE() << text;
    } catch (const board::BoardError &error) {
      EXPECT_NE(std::string(error.what()).find(said), std::string::npos) << error.what();
    }
  }
}

TEST_F(StoreSettingsTest, ASwitchReplacesTheSectionAndKeepsTheOthers) {
  StoreSettings to;
  to.kind = StoreKind::Postgresql;
  to.url = "postgresql://bbs@db/board";
  to.passwordFile = "/etc/board/pg";
  const std::string before = "[board]\nname = X\n\n[Store]\nkind = sqlite\n; old comment\n\n[serve]\ninactivity = 30\n";
  const std::string after = board::WithStoreSection(before, to);
  EXPECT_EQ(after.find("old comment"), std::string::npos) << after;
  EXPECT_NE(after.find("[serve]\ninactivity = 30\n"), std::string::npos) << after;
  // Equal first and last positions mean the header does not occur twice; the Read below shows it
  // is there, since a text without it would give Sqlite.
  EXPECT_EQ(after.find("[store]"), after.rfind("[store]")) << after;
  const StoreSettings read = Read(after);
  EXPECT_EQ(read.kind, StoreKind::Postgresql);
  EXPECT_EQ(read.url, to.url);
  EXPECT_EQ(read.passwordFile, to.passwordFile);
}

} // namespace
