// A window resized while a module runs, with Debian's telnet on a pseudo-terminal (which
// tells the server through NAWS): the module keeps the page it fixed, and the caller gets
// its screen cut to the window at once, nothing written past the bottom.
#include <sys/ioctl.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

using ServeResize = ServedBoard;

int FindRow(const term::Screen &screen, const std::string &part, int from = 1) {
  for (int row = from; row <= screen.Rows(); ++row) {
    if (screen.Row(row).find(part) != std::string::npos) return row;
  }
  return 0;
}

TEST_F(ServeResize, APickerShrunkFrom25To15RowsIsCutToTheWindowAndNeverScrolls) {
  StartServer();
  auto screen = std::make_unique<term::Screen>(25, 80);
  pty::Process telnet({FindProgram("telnet"), "127.0.0.1", std::to_string(port)}, 25, 80);
  telnet.OnOutput([&](std::string_view bytes) { screen->Feed(bytes); });
  auto see = [&](const std::string &part) { return telnet.ReadUntil([&] { return FindRow(*screen, part) > 0; }); };
  ASSERT_TRUE(see("Name:")) << telnet.Output();
  telnet.Write("demo\r");
  ASSERT_TRUE(see("Password:"));
  telnet.Write(std::string(kPassword) + "\r");
  ASSERT_TRUE(see(kMenuPrompt));
  telnet.Write("M");
  ASSERT_TRUE(see(kHelpLine));
  const std::string title = screen->Row(2);
  ASSERT_NE(title.find(kMailCheckTitle), std::string::npos);

  // A window that starts out blank, as the caller's is after a shrink that lost its rows.
  winsize size{15, 80, 0, 0};
  ASSERT_EQ(ioctl(telnet.Terminal(), TIOCSWINSZ, &size), 0);
  screen = std::make_unique<term::Screen>(15, 80);
  ASSERT_TRUE(see(kMailCheckTitle)) << "painted again without a key";
  EXPECT_EQ(FindRow(*screen, kMailCheckTitle), 2);

  telnet.Write(std::string(kDown) + kDown + kDown + " "); // area 3 out of the set
  ASSERT_TRUE(WaitUntil([&] { return UserJson().find("\"mailCheck\":[1,2,5,36]") != std::string::npos; })) << UserJson();
  ASSERT_TRUE(telnet.ReadUntil([&] { return screen->Cell(6, 6) == " "; })) << screen->Row(6);
  EXPECT_EQ(screen->Row(2), title) << "the title where it was";
  for (int row = 13; row <= 15; ++row) {
    EXPECT_EQ(screen->Row(row).find(kMailCheckTitle), std::string::npos) << row;
    EXPECT_NE(screen->Row(row).find(std::to_string(row - 3)), std::string::npos)
        << "area " << row - 3 << " on its row: " << screen->Row(row);
  }
  // Page two still starts where the page the module fixed (20 rows) ended.
  telnet.Write("\r");
  EXPECT_TRUE(telnet.ReadUntil([&] { return screen->Text(4, 1, 4) == "  41"; })) << screen->Row(4);
}

} // namespace
} // namespace servetest
