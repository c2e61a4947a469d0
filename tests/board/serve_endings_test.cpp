// Every way a call ends but logging off: three failed logins, a hang-up in the middle of
// the picker, the inactivity limit, and SIGTERM to the server with callers inside. The
// flips made stay stored, the node ends idle, and no node process is left.
#include <fstream>

#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

using ServeEndings = ServedBoard;

size_t Count(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Down twice and Space: area 2 flipped out of the demo user's mail-check set.
void FlipAreaTwo(TelnetCaller &caller) {
  caller.Type("M");
  ASSERT_TRUE(caller.SeeRow(25, kHelpLine));
  caller.Type(kDown);
  caller.Type(kDown);
  caller.Type(" ");
  ASSERT_TRUE(caller.See([](const term::Screen &screen) { return screen.Cell(5, 6) == " "; }));
}

constexpr char kAreaTwoFlipped[] = "\"mailCheck\":[1,3,5,36]";

TEST_F(ServeEndings, ThreeFailedLoginsDisconnectAndAreLoggedWithoutThePasswords) {
  StartServer();
  TelnetCaller caller(port);
  // A wrong password, a user who is not there, and a user with no password at all.
  const std::pair<std::string, std::string> tries[] = {
      {"demo", "guess-one"}, {"Nobody", "guess-two"}, {"Sysop", "guess-three"}};
  for (const auto &[name, password] : tries) {
    ASSERT_TRUE(caller.Expect("Name: "));
    caller.Type(name + "\r");
    ASSERT_TRUE(caller.Expect("Password: "));
    caller.Type(password + "\r");
    ASSERT_TRUE(caller.Expect("Login incorrect."));
  }
  EXPECT_TRUE(caller.Expect("Too many failed logins."));
  EXPECT_TRUE(caller.SeeClosed());
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));

  const std::string log = Log();
  EXPECT_NE(log.find("login failed for \"demo\": wrong password"), std::string::npos) << log;
  EXPECT_NE(log.find("login failed for \"Nobody\": no such user"), std::string::npos);
  EXPECT_NE(log.find("login failed for \"Sysop\": the user has no password"), std::string::npos);
  EXPECT_NE(log.find("disconnect after 3 failed logins"), std::string::npos);
  EXPECT_EQ(log.find("guess"), std::string::npos);
  EXPECT_EQ(caller.client.Received().find("guess"), std::string::npos); // never echoed either
}

TEST_F(ServeEndings, AHangUpInThePickerKeepsTheFlipsAndFreesTheNode) {
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  FlipAreaTwo(caller);
  ASSERT_EQ(Activities()[0], "User Selecting New Mail Areas");
  ASSERT_EQ(NodeProcesses().size(), 1u);

  caller.HangUp();
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(); })); // record empty, lock free, process reaped
  EXPECT_NE(UserJson().find(kAreaTwoFlipped), std::string::npos) << UserJson();
  EXPECT_NE(Log().find(" hang-up: \"Demo\" left in marklist /M\n"), std::string::npos) << Log();
}

TEST_F(ServeEndings, NoInputForTheInactivityLimitEndsTheCall) {
  SetInactivity(1);
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  FlipAreaTwo(caller);

  EXPECT_TRUE(caller.Expect("No input for too long; disconnecting."));
  EXPECT_TRUE(caller.SeeClosed());
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));
  EXPECT_NE(UserJson().find(kAreaTwoFlipped), std::string::npos) << UserJson();
  EXPECT_NE(Log().find("hang-up: no input from \"Demo\" for the inactivity limit, in marklist /M"), std::string::npos)
      << Log();
}

// A module that goes on polling after the caller hung up is left from inside the slot:
// its changes are stored and the node ends.
TEST_F(ServeEndings, AModuleThatDoesNotReturnAfterAHangUpIsEndedWithItsChangesStored) {
  std::ofstream(board / "board.ini", std::ios::app) << "\n[menu]\nS = Stubborn | " << STUBBORN_MODULE_FILE << "\n";
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("S");
  ASSERT_TRUE(caller.Expect("Holding on to you."));
  ASSERT_EQ(NodeProcesses().size(), 1u);

  caller.HangUp();
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));
  EXPECT_NE(UserJson().find("\"mailCheck\":[2,3,7]"), std::string::npos) << UserJson();
  EXPECT_NE(Log().find("hang-up: \"Demo\" left in " + std::string(STUBBORN_MODULE_FILE) +
                       ", which did not return; the node ends it"),
            std::string::npos)
      << Log();
}

TEST_F(ServeEndings, SigtermEndsEveryNodeCleanlyAndThenTheServer) {
  ASSERT_EQ(Board({"user", "add", "Second", "--password-stdin"}, std::string(kPassword) + "\n").status.code, 0);
  StartServer();
  TelnetCaller picking(port), atMenu(port);
  ASSERT_TRUE(picking.LogIn());
  ASSERT_TRUE(atMenu.LogIn("Second"));
  FlipAreaTwo(picking);
  ASSERT_EQ(NodeProcesses().size(), 2u);

  pty::ExitStatus status = StopServer();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  for (TelnetCaller *caller : {&picking, &atMenu}) {
    EXPECT_TRUE(caller->Expect("The board is shutting down."));
    EXPECT_TRUE(caller->SeeClosed());
  }
  EXPECT_TRUE(AllIdle());
  EXPECT_NE(UserJson().find(kAreaTwoFlipped), std::string::npos) << UserJson();
  const std::string log = Log();
  EXPECT_NE(log.find("serve: stopping, 2 node(s) to end"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "the server is stopping"), 2u) << log;
  EXPECT_NE(log.find("[board] serve: stopped"), std::string::npos);
  EXPECT_EQ(log.find("killed"), std::string::npos);
}

} // namespace
} // namespace servetest
