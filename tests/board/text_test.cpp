// The board's one text core: names compare as the store's NOCASE does (asked of SQLite
// itself), and the one code page 437 table agrees with iconv both ways.
#include "board/common/cp437.h"
#include "board/common/text.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

namespace {

bool NocaseEqual(sqlite3 *db, const std::string &a, const std::string &b) {
  sqlite3_stmt *raw = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT ?1 = ?2 COLLATE NOCASE", -1, &raw, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
  sqlite3_bind_text(raw, 1, a.data(), static_cast<int>(a.size()), SQLITE_STATIC);
  sqlite3_bind_text(raw, 2, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
  EXPECT_EQ(sqlite3_step(raw), SQLITE_ROW);
  return sqlite3_column_int(raw, 0) != 0;
}

TEST(TextCore, SameNameAgreesWithTheStoresNocase) {
  sqlite3 *raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  const std::pair<std::string, std::string> pairs[] = {
      {"Demo", "demo"},         {"DEMO", "dEmO"},           {"Demo", "Demo "},
      {"Kim", "Kin"},           {"[x]", "{x}"},             {"@A", "`a"}, // neighbours of the letters
      {"caf\xc3\xa9", "CAF\xc3\x89"},                       // é and É: NOCASE folds ASCII only
      {"caf\xc3\xa9", "CAF\xc3\xa9"},  {"", ""},            {"a", ""},
  };
  for (const auto &[a, b] : pairs) {
    EXPECT_EQ(board::SameName(a, b), NocaseEqual(db.get(), a, b)) << a << " / " << b;
  }
}

TEST(TextCore, TheCp437TableAgreesWithIconvBothWays) {
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<uint8_t>(value);
    const char in = static_cast<char>(byte);
    const std::string_view utf8 = board::Cp437Utf8(byte);
    EXPECT_EQ(utf8, board::Cp437ToUtf8({&in, 1})) << value;
    uint32_t code = 0;
    ASSERT_EQ(board::DecodeUtf8(utf8, 0, code), utf8.size()) << value;
    EXPECT_EQ(board::Cp437Byte(code), byte) << value;
  }
  EXPECT_EQ(board::Cp437Utf8(0xB0), "\xe2\x96\x91"); // light shade
  EXPECT_EQ(board::Cp437Byte(0x20AC), std::nullopt); // the euro sign is not in the code page
}

} // namespace
