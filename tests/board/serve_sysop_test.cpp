// The sysop watching a running server: who is on each node, a call ended from the
// command line (the caller's flips kept, the sysop's words shown), and the log reopened
// on SIGHUP after a rotation.
#include <signal.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

using ServeSysop = ServedBoard;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string Contents(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for the help line before sending arrows, so the keys go to a picker already drawn, then
// for the blank at cell (5, 6), so the flip has been handled before the test goes on. A failed
// ASSERT leaves only this helper; the calling test carries on with the failure recorded.
void OpenMailCheckPickerAndFlipAreaTwo(TelnetCaller &caller) {
  caller.Type("M");
  ASSERT_TRUE(caller.SeeRow(25, kHelpLine));
  caller.Type(kDown);
  caller.Type(kDown);
  caller.Type(" ");
  ASSERT_TRUE(caller.See([](const term::Screen &screen) { return screen.Cell(5, 6) == " "; }));
}

TEST_F(ServeSysop, NodesShowsWhoIsOnWithTransportPeerAndSince) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  OpenMailCheckPickerAndFlipAreaTwo(caller);

  const std::string text = Board({"nodes"}).out;
  // The port and time vary, so they are matched by shape. regex_match must cover the whole output,
  // so a login line or a fifth node would fail it.
  static const std::regex held("node 1: User Selecting New Mail Areas \\| Demo, telnet 127\\.0\\.0\\.1:[0-9]+, "
                               "since [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
                               "node 2: idle\nnode 3: idle\nnode 4: idle\n");
  EXPECT_TRUE(std::regex_match(text, held)) << text;
  const std::string json = Board({"nodes", "--json"}).out;
  // In this regex a dot matches no newline, so the JSON has to be one line with a single newline
  // at its end.
  static const std::regex heldJson(R"(\[\{"node":1,"activity":"User Selecting New Mail Areas","user":"Demo",)"
                                   R"("transport":"telnet","peer":"127\.0\.0\.1:[0-9]+","since":"[-0-9]+ [:0-9]+"\},)"
                                   R"(\{"node":2,"activity":"idle","user":null,.*\n)");
  EXPECT_TRUE(std::regex_match(json, heldJson)) << json;

  // While a caller logs in they hold no node: the connection shows on a line of its own.
  TelnetCaller second(port);
  ASSERT_TRUE(second.Expect("Name: "));
  static const std::regex login(R"(node 2: idle
node 3: idle
node 4: idle
login: telnet 127\.0\.0\.1:[0-9]+ \([0-9]+ s\)
$)");
  // Each try runs the command afresh. A search is used because the line for node 1 comes before
  // the matched part.
  ASSERT_TRUE(WaitUntil([&] { return std::regex_search(Board({"nodes"}).out, login); })) << Board({"nodes"}).out;
}

TEST_F(ServeSysop, EndingANodeShowsTheMessageKeepsTheFlipsAndLogsWhoDidIt) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  OpenMailCheckPickerAndFlipAreaTwo(caller);

  pty::Captured end = Board({"nodes", "--end", "1", "--message", "Back in five minutes."});
  ASSERT_EQ(end.status.code, 0) << end.err;
  EXPECT_EQ(end.out, "node 1: ending the call of Demo\n");
  EXPECT_TRUE(caller.Expect("Back in five minutes."));
  EXPECT_TRUE(caller.SeeClosed());
  // The command reports only that the call is ending, so the user record and the log are read once
  // the nodes are idle.
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));
  // Area 2, flipped off in a picker the caller never closed, is missing from the saved list.
  EXPECT_NE(UserJson().find("\"mailCheck\":[1,3,5,36]"), std::string::npos) << UserJson();
  const std::string log = Log();
  EXPECT_NE(log.find("[sysop "), std::string::npos) << log;
  EXPECT_NE(log.find("] nodes --end 1 --message \"Back in five minutes.\""), std::string::npos) << log;
  EXPECT_NE(log.find("logoff \"Demo\": the sysop ended the node, in marklist /M"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(board / "system" / "node1.end"));
  EXPECT_EQ(Board({"nodes", "--end", "1"}).status.code, 2) << "the node is free now";

  // Without a message the caller hears that the sysop ended the call, at the menu too.
  TelnetCaller next(port);
  ASSERT_TRUE(next.LogIn());
  // This caller is on node 1 again, which the first call has freed.
  ASSERT_EQ(Board({"nodes", "--end", "1"}).status.code, 0);
  EXPECT_TRUE(next.Expect("The sysop has ended your call."));
  EXPECT_TRUE(next.SeeClosed());
}

TEST_F(ServeSysop, EndingTrustsNoPidButThatOfTheProcessHoldingTheNode) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  // The status file names the server instead of the node: nothing is signalled.
  const fs::path status = board / "system" / "node1.status";
  std::string text = Contents(status);
  const size_t end = text.find('\n');
  // Only the first line changes: the rest is kept from its newline on. The temporary stream closes
  // at the end of this statement, so the new text is on disk before the command reads it. The
  // server's pid belongs to a live process, so checking that the pid exists would not be enough to
  // refuse.
  std::ofstream(status, std::ios::binary | std::ios::trunc)
      << "pid = " << server->Pid() << text.substr(end);
  pty::Captured refused = Board({"nodes", "--end", "1"});
  EXPECT_EQ(refused.status.code, 2);
  EXPECT_NE(refused.err.find("does not hold the node"), std::string::npos) << refused.err;
  caller.Type("A");
  EXPECT_TRUE(caller.Expect("Message area number")) << "the call and the server go on";
}

TEST_F(ServeSysop, SighupReopensTheLogAfterARotation) {
  StartServer();
  // The opening line must be written before the rename, or it could land in the new file.
  ASSERT_TRUE(WaitForLog("serve: listening on"));
  // A rename does not affect an open file: the server goes on writing to board.log.1 until it
  // reopens the log.
  fs::rename(board / "logs" / "board.log", board / "logs" / "board.log.1");
  ASSERT_EQ(kill(server->Pid(), SIGHUP), 0);
  ASSERT_TRUE(WaitForLog("serve: log reopened"));
  EXPECT_EQ(Log().find("listening on"), std::string::npos) << "a new file";
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  EXPECT_TRUE(WaitForLog("login \"Demo\"")) << Log();
  EXPECT_EQ(Contents(board / "logs" / "board.log.1").find("login \"Demo\""), std::string::npos);
  // Unhandled, SIGHUP would kill the process, so a normal exit here shows that it lived until
  // asked to stop.
  pty::ExitStatus stopped = StopServer();
  EXPECT_TRUE(stopped.exited) << "SIGHUP does not stop the server";
}

} // namespace
} // namespace servetest
