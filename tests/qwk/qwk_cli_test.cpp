// `board qwk pack` and `board qwk unpack` on the demo board, as a sysop runs them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "tests/board/board_test_support.h"
#include "tests/support/hand_over.h"

namespace {

namespace fs = std::filesystem;
using boardtest::DemoBoard;

class QwkCommands : public DemoBoard {};

// The packet is the caller's mail: private whatever the umask, the board's own when root
// writes it there, and its entries unpack with modes of their own rather than everyone's.
TEST_F(QwkCommands, APackedFileIsPrivateAndItsEntriesAre0644) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(board.c_str(), support::kNobody, support::kNobody), 0);
  }
  const mode_t before = ::umask(0);
  const auto packed = Board({"qwk", "pack", "Demo", "--board", board.string(), "--out", (board / "demo.qwk").string()});
  ::umask(before);
  ASSERT_EQ(packed.status.code, 0) << packed.err;
  struct stat status {};
  ASSERT_EQ(::stat((board / "demo.qwk").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  if (::geteuid() == 0) {
    EXPECT_EQ(status.st_uid, support::kNobody);
  }
  EXPECT_FALSE(fs::exists(board / "demo.qwk.partial"));

  int error = 0;
  zip_t *archive = zip_open((board / "demo.qwk").c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  EXPECT_GE(count, 3);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &system, &attributes), 0);
    EXPECT_EQ(system, ZIP_OPSYS_UNIX) << zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ((attributes >> 16) & 07777, 0644u) << zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
  }
  zip_discard(archive);
}

} // namespace
