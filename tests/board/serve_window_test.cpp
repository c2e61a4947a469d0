// A caller's window past what a node uses, over a real telnet connection: the node takes
// the reported size up to its bound and goes on serving, however large or however often.
#include <string>

#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

using ServeWindow = ServedBoard;

bool NoNodeEndedBySignal(const std::string &log) { return log.find("ended by signal") == std::string::npos; }

TEST_F(ServeWindow, AHugeWindowIsUsedUpToTheBoundAndThePickerStillDraws) {
  StartServer();
  for (auto [columns, rows] : {std::pair{65535, 65535}, std::pair{30000, 30000}}) {
    TelnetCaller caller(port); // the test's screen stays 80x25: only the node is told the huge size
    caller.client.Resize(columns, rows);
    ASSERT_TRUE(caller.LogIn()) << columns;
    caller.Type("M");
    ASSERT_TRUE(caller.SeeText(kHelpLine)) << columns;
    caller.Type(kEsc);
    ASSERT_TRUE(caller.Expect(kMenuPrompt)) << columns;
    caller.Type("Gy");
    ASSERT_TRUE(caller.SeeClosed()) << columns;
  }
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
  EXPECT_TRUE(NoNodeEndedBySignal(Log())) << Log();
}

TEST_F(ServeWindow, AResizeStormInThePickerLeavesTheNodeServing) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  ASSERT_TRUE(caller.SeeText(kHelpLine));
  for (int i = 0; i < 300; ++i) {
    const int side = i % 3 == 0 ? 65535 : i % 3 == 1 ? 1 : 30000 + i;
    caller.client.Resize(side, 65535 - side + 1);
    if (i % 10 == 0) caller.Type(kDown); // a redraw between the reports
  }
  caller.client.Resize(80, 25);
  caller.Type(kEsc);
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  caller.Type("Gy");
  ASSERT_TRUE(caller.SeeClosed());
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
  EXPECT_TRUE(NoNodeEndedBySignal(Log())) << Log();
}

} // namespace
} // namespace servetest
