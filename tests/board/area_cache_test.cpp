// A node's areas: the same table while board.db stays as it was, read again after a change
// by another connection (a sysop's `board area add` while the node runs) or by its own,
// names in code page 437 converted once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "board/data/area_cache.h"
#include "board/data/sqlite_store.h"

namespace {

namespace fs = std::filesystem;
using board::AreaCache;
using board::SqliteStore;

class AreaCacheTest : public testing::Test {
protected:
  AreaCacheTest() {
    std::string pattern = (fs::temp_directory_path() / "areas_XXXXXX").string();
    directory = mkdtemp(pattern.data());
    node = SqliteStore::Create(directory / "board.db");
    node->AddArea({1, "General", {}});
    node->AddArea({7, "Café corner", {20, 0, 0}});
    cache.emplace(*node);
  }
  ~AreaCacheTest() override {
    cache.reset();
    node.reset();
    fs::remove_all(directory);
  }

  fs::path directory;
  std::unique_ptr<SqliteStore> node;
  std::optional<AreaCache> cache;
};

TEST_F(AreaCacheTest, GivesTheSameTableWhileNothingChanged) {
  auto first = cache->Current();
  ASSERT_EQ(first->rows.size(), 2u);
  EXPECT_EQ(first->Highest(), 7);
  ASSERT_NE(first->Cp437Name(7), nullptr);
  EXPECT_EQ(*first->Cp437Name(7), "Caf\x82 corner");
  EXPECT_EQ(first->Find(7)->access[0], 20);
  for (int missing : {0, 2, 8, 1000, 1001, -1}) EXPECT_EQ(first->Find(missing), nullptr) << missing;
  node->FindUser("nobody"); // a read changes nothing
  EXPECT_EQ(cache->Current(), first);
}

TEST_F(AreaCacheTest, ReadsAgainAfterAnotherConnectionsChange) {
  auto before = cache->Current();
  {
    SqliteStore::Open(directory / "board.db")->AddArea({3, "Trade", {}});
  }
  auto after = cache->Current();
  EXPECT_NE(after, before);
  ASSERT_NE(after->Find(3), nullptr);
  EXPECT_EQ(*after->Cp437Name(3), "Trade");
  EXPECT_EQ(before->Find(3), nullptr) << "a table handed out stays as it was";
  EXPECT_EQ(cache->Current(), after);
}

TEST_F(AreaCacheTest, ReadsAgainAfterItsOwnConnectionsChange) {
  auto before = cache->Current();
  node->RemoveArea(1);
  auto after = cache->Current();
  EXPECT_EQ(after->Find(1), nullptr);
  EXPECT_EQ(after->rows.size(), 1u);
}

} // namespace
