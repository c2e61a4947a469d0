// A whole call with Debian's telnet client on a pseudo-terminal: log in, the mail-check
// picker (move, flip, next page, leave), a new current area, TAGALONG answered yes, log
// off; then what the board kept. At 80x30 and 80x15, the picker's page follows the
// window's height, which telnet tells the server through NAWS.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

std::string AreaNumber(int area) {
  char text[16];
  std::snprintf(text, sizeof text, "%4d", area);
  return text;
}

class ServeFlow : public ServedBoard, public testing::WithParamInterface<int> {};

TEST_P(ServeFlow, ACallerOnTelnetPicksAreasTagsAlongAndLogsOff) {
  const int rows = GetParam();
  const int rowsPerPage = std::min(rows - 5, 20); // the picker's page holds at most 20 rows
  StartServer();
  term::Screen screen(rows, 80);
  pty::Process telnet({FindProgram("telnet"), "127.0.0.1", std::to_string(port)}, rows, 80);
  telnet.OnOutput([&](std::string_view bytes) { screen.Feed(bytes); });
  size_t expected = 0;
  auto expect = [&](const std::string &part) {
    bool found = telnet.ReadUntil([&] { return telnet.Output().find(part, expected) != std::string::npos; });
    if (found) expected = telnet.Output().find(part, expected) + part.size();
    return found;
  };
  auto see = [&](const std::function<bool()> &condition) { return telnet.ReadUntil(condition); };

  ASSERT_TRUE(expect("Name: "));
  telnet.Write("demo\r");
  ASSERT_TRUE(expect("Password: "));
  telnet.Write(std::string(kPassword) + "\r");
  ASSERT_TRUE(expect(kMenuPrompt));
  EXPECT_EQ(telnet.Output().find(kPassword), std::string::npos);

  telnet.Write("M");
  ASSERT_TRUE(see([&] { return screen.Row(rowsPerPage + 5).find(kHelpLine) != std::string::npos; }))
      << screen.Row(rowsPerPage + 5);
  EXPECT_NE(screen.Row(2).find(kMailCheckTitle), std::string::npos);
  EXPECT_EQ(screen.Text(4, 1, 4), AreaNumber(1));
  EXPECT_EQ(screen.Text(3 + rowsPerPage, 1, 4), AreaNumber(rowsPerPage)); // the left column's last
  EXPECT_EQ(screen.Text(4, 41, 4), AreaNumber(rowsPerPage + 1));
  EXPECT_EQ(screen.Cell(5, 6), "√"); // the demo user checks area 2 already

  // Down twice puts the bar on area 2; Space flips it out of the set.
  telnet.Write(kDown);
  telnet.Write(kDown);
  telnet.Write(" ");
  ASSERT_TRUE(see([&] { return screen.Cell(5, 6) == " "; }));

  // Enter: the next page starts after this page's last area.
  telnet.Write("\r");
  ASSERT_TRUE(see([&] { return screen.Text(4, 1, 4) == AreaNumber(2 * rowsPerPage + 1); }));
  telnet.Write(kEsc);
  ASSERT_TRUE(expect(kMenuPrompt));

  // Area 9 becomes the current one; TAGALONG offers it, and the caller says yes.
  telnet.Write("A");
  ASSERT_TRUE(expect("keeps 8)"));
  telnet.Write("9\r");
  ASSERT_TRUE(expect("9 Music Lovers"));
  ASSERT_TRUE(expect(kMenuPrompt));
  telnet.Write("T");
  ASSERT_TRUE(expect("Would you like to include this area in your Personal Mail scan?"));
  telnet.Write("y");
  ASSERT_TRUE(expect(kMenuPrompt));
  telnet.Write("Gy");
  ASSERT_TRUE(expect("Goodbye"));
  EXPECT_TRUE(telnet.Wait().exited); // telnet ends when the board hangs up

  // Area 2 out, 9 in; the forced areas 1, 5 and 36 on since the pages were built.
  EXPECT_NE(UserJson().find("\"currentArea\":9,\"mailCheck\":[1,3,5,9,36]"), std::string::npos) << UserJson();
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
  const std::string log = Log();
  for (const char *line :
       {"node 0 [board] peer 127.0.0.1:", " login \"Demo\"\n", " node 1 for \"Demo\"\n",
        " run marklist /M for \"Demo\"\n", " end of marklist /M\n", " run tagalong for \"Demo\"\n",
        "[level 0] TAGALONG: User added Music Lovers to their Personal Mail scan", " logoff \"Demo\"\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Windows, ServeFlow, testing::Values(30, 15),
                         [](const testing::TestParamInfo<int> &info) { return "Rows" + std::to_string(info.param); });

} // namespace
} // namespace servetest
