// A node's areas, on each backend: the same table while the areas stay as they were, read
// again after a change by another connection (a sysop's `board area add` while the node runs) or by its own,
// names in code page 437 converted once.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "board/data/area_cache.h"
#include "tests/support/store_under_test.h"

namespace {

using board::AreaCache;

class AreaCacheTest : public testing::TestWithParam<support::Backend> {
protected:
  AreaCacheTest() {
    node->AddArea({1, "General", {}});
    node->AddArea({7, "Café corner", {20, 0, 0}});
    cache.emplace(*node);
  }
  support::StoreUnderTest node{GetParam()};
  std::optional<AreaCache> cache;
};

INSTANTIATE_TEST_SUITE_P(Backends, AreaCacheTest, testing::ValuesIn(support::kBackends), support::BackendName);

TEST_P(AreaCacheTest, GivesTheSameTableWhileNothingChanged) {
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

TEST_P(AreaCacheTest, ReadsAgainAfterAnotherConnectionsChange) {
  auto before = cache->Current();
  {
    node.Another()->AddArea({3, "Trade", {}});
  }
  auto after = cache->Current();
  EXPECT_NE(after, before);
  ASSERT_NE(after->Find(3), nullptr);
  EXPECT_EQ(*after->Cp437Name(3), "Trade");
  EXPECT_EQ(before->Find(3), nullptr) << "a table handed out stays as it was";
  EXPECT_EQ(cache->Current(), after);
}

TEST_P(AreaCacheTest, ReadsAgainAfterItsOwnConnectionsChange) {
  auto before = cache->Current();
  node->RemoveArea(1);
  auto after = cache->Current();
  EXPECT_EQ(after->Find(1), nullptr);
  EXPECT_EQ(after->rows.size(), 1u);
}

} // namespace
