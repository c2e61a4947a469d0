// The board's one text core: names compare as the store's NOCASE does (asked of SQLite
// itself), and the one code page 437 table agrees with iconv both ways.
#include "board/common/cp437.h"
#include "board/common/text.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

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

// iconv's own answer, for the table to be held to; nullopt where iconv refuses.
std::optional<std::string> ByIconv(const char *to, const char *from, std::string_view text) {
  iconv_t handle = iconv_open(to, from);
  EXPECT_NE(handle, reinterpret_cast<iconv_t>(-1));
  std::string in(text), out(text.size() * 4 + 4, '\0');
  char *inAt = in.data(), *outAt = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  const size_t done = iconv(handle, &inAt, &inLeft, &outAt, &outLeft);
  iconv_close(handle);
  if (done == static_cast<size_t>(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

TEST(TextCore, TheCp437TableAgreesWithIconvBothWays) {
  std::string everyByte;
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<uint8_t>(value);
    const char in = static_cast<char>(byte);
    everyByte += in;
    const std::string_view utf8 = board::Cp437Utf8(byte);
    EXPECT_EQ(std::optional<std::string>(utf8), ByIconv("UTF-8", "CP437", {&in, 1})) << value;
    uint32_t code = 0;
    ASSERT_EQ(board::DecodeUtf8(utf8, 0, code), utf8.size()) << value;
    EXPECT_EQ(board::Cp437Byte(code), byte) << value;
  }
  EXPECT_EQ(board::Cp437Utf8(0xB0), "\xe2\x96\x91"); // light shade
  EXPECT_EQ(board::Cp437Byte(0x20AC), std::nullopt); // the euro sign is not in the code page

  // Whole texts: every byte there and back, and what iconv refuses refused too.
  const std::string utf8 = board::Cp437ToUtf8(everyByte);
  EXPECT_EQ(std::optional<std::string>(utf8), ByIconv("UTF-8", "CP437", everyByte));
  EXPECT_EQ(board::Utf8ToCp437(utf8), everyByte);
  for (const std::string_view text : {std::string_view("caf\xc3\xa9 \xe2\x96\x91"), std::string_view("5 \xe2\x82\xac"),
                                      std::string_view("cut \xc3"), std::string_view("\xc0\xaf overlong"),
                                      std::string_view("")})
    EXPECT_EQ(board::Utf8ToCp437(text), ByIconv("CP437", "UTF-8", text)) << text;
}

} // namespace
