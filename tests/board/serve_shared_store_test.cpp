// Two board directories on one PostgreSQL, each served by its own `board serve`, as two
// machines are: a caller's flip on A is in the sets B reads, a sysop's change made on B
// while the caller sits in A's picker merges with the caller's flip, and failed logins
// count and ban a source on both.
#include "tests/board/serve_harness.h"
#include "tests/support/postgres_server.h"

#include <sys/stat.h>

#include <fstream>

namespace servetest {
namespace {

constexpr char kPasswordFile[] = "pg-password"; // in the board directory, handed over with it

class SharedStore : public ServedBoard {
protected:
  SharedStore() {
    url = pg.FreshDatabase();
    for (const fs::path &one : {board, second.Board()}) {
      std::ofstream(one / kPasswordFile) << pg.Password() << "\n";
      ::chmod((one / kPasswordFile).c_str(), 0600);
    }
    pty::Captured copy = Board({"store", "copy", "--to", url, "--password-file", (board / kPasswordFile).string()});
    EXPECT_EQ(copy.status.code, 0) << copy.err;
    // B joins as a second machine does: its own directory, the same database.
    second.Set("store", "kind", "postgresql");
    second.Set("store", "url", url);
    second.Set("store", "password file", kPasswordFile);
    // Two directories on one host are two machines to the node registry.
    demo.Set("serve", "machine", "a");
    second.Set("serve", "machine", "b");
    second.Set("serve", "ssh", "");
    second.Set("serve", "web", "");
  }
  ~SharedStore() override {
    if (secondServer) {
      kill(secondServer->Pid(), SIGTERM);
      secondServer->Wait(kDeadline);
    }
    if (server) StopServer();
    pg.Drop(url);
  }
  void StartBoth() {
    StartServer();
    support::ServePorts ports;
    secondServer = support::StartServe(second, false, false, ports, kDeadline);
    secondPort = ports.telnet;
  }
  std::string SecondUserJson() { return second.Run({"user", "show", "Demo", "--json"}).out; }

  support::PostgresServer &pg = support::PostgresServer::Shared();
  support::DemoBoard second{kBoard, kPassword, 4, "board_serve_b"};
  std::string url;
  std::unique_ptr<pty::Process> secondServer;
  int secondPort = 0;
};

TEST_F(SharedStore, AFlipOnOneMachineIsReadOnTheOtherAndASysopChangeThereMerges) {
  ASSERT_EQ(second.Run({"user", "set", "Demo", "--mail-check", "2-3"}).status.code, 0);
  StartBoth();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  ASSERT_TRUE(caller.Expect(kHelpLine));
  // The picker's opening draw stored the forced areas (1, 5, 36), and B reads them.
  ASSERT_TRUE(WaitUntil([&] { return MailCheck(SecondUserJson()) == "[1,2,3,5,36]"; })) << SecondUserJson();
  // The sysop on B, while the caller is in A's picker.
  ASSERT_EQ(second.Run({"user", "set", "Demo", "--mail-check", "2-3,10-12"}).status.code, 0);
  std::string keys;
  for (int i = 0; i < 4; ++i) keys += kDown;
  caller.Type(keys + " ");
  caller.Type(kEsc);
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_TRUE(WaitUntil([&] { return MailCheck(SecondUserJson()) == "[2,3,4,10,11,12]"; })) << SecondUserJson();

  caller.Type("Gy");
  ASSERT_TRUE(caller.SeeClosed());
  // B's nodes serve the same user from the same rows: the password copied from board.db checks there.
  TelnetCaller onB(secondPort);
  ASSERT_TRUE(onB.LogIn());
  onB.Type("Gy");
  ASSERT_TRUE(onB.SeeClosed());
}

// The database drops every connection (a restart, a failover) while the caller is in the
// picker: the node connects again when it next stores, and the flip is there.
TEST_F(SharedStore, AFlipMadeAfterTheDatabaseDroppedTheNodesConnectionIsStored) {
  StartBoth();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  ASSERT_TRUE(caller.Expect(kHelpLine));
  ASSERT_TRUE(WaitUntil([&] { return MailCheck(SecondUserJson()) == "[1,2,3,5,36]"; })) << SecondUserJson();
  const std::string database = url.substr(url.rfind('/') + 1);
  ASSERT_GT(pg.Count("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" + database + "'"),
            0);
  std::string keys;
  for (int i = 0; i < 4; ++i) keys += kDown;
  caller.Type(keys + " ");
  caller.Type(kEsc);
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_TRUE(WaitUntil([&] { return MailCheck(SecondUserJson()) == "[1,2,3,4,5,36]"; })) << SecondUserJson();
  caller.Type("Gy");
  ASSERT_TRUE(caller.SeeClosed());
}

TEST_F(SharedStore, FailedLoginsOnEitherMachineAddUpAndTheBanHoldsOnBoth) {
  StartBoth();
  {
    TelnetCaller onA(port, 25, 80, "ANSI", "127.0.0.2");
    for (int n = 1; n <= 3; ++n) FailOnce(onA, n);
    EXPECT_TRUE(onA.SeeClosed());
  }
  // Two more on B make five from the source: B bans it, and the right password is refused.
  TelnetCaller onB(secondPort, 25, 80, "ANSI", "127.0.0.2");
  for (int n = 4; n <= 5; ++n) FailOnce(onB, n);
  ASSERT_TRUE(onB.Expect("Name: "));
  onB.Type("Demo\r");
  ASSERT_TRUE(onB.Expect("Password: "));
  onB.Type(std::string(kPassword) + "\r");
  EXPECT_TRUE(onB.Expect("Too many failed logins from your address."));
  EXPECT_TRUE(onB.SeeClosed());

  // A, where the ban was not made, refuses the source's next connection without a prompt.
  TelnetCaller againOnA(port, 25, 80, "ANSI", "127.0.0.2");
  EXPECT_TRUE(againOnA.SeeClosed());
  EXPECT_NE(againOnA.client.Received().find("Too many failed logins from your address."), std::string::npos)
      << againOnA.client.Received();
  EXPECT_EQ(againOnA.client.Received().find("Name: "), std::string::npos);
  EXPECT_NE(Board({"bans"}).out.find("127.0.0.2: banned until "), std::string::npos) << Board({"bans"}).out;

  // Another source logs in on A at once; lifted on A, the source logs in on B.
  TelnetCaller elsewhere(port, 25, 80, "ANSI", "127.0.0.3");
  ASSERT_TRUE(elsewhere.LogIn());
  elsewhere.Type("Gy");
  EXPECT_TRUE(elsewhere.SeeClosed());
  ASSERT_EQ(Board({"bans", "--clear", "127.0.0.2"}).status.code, 0);
  TelnetCaller lifted(secondPort, 25, 80, "ANSI", "127.0.0.2");
  EXPECT_TRUE(lifted.LogIn()) << lifted.client.Received();
}

// A backup made on B while A's caller flips, from the shared database; a restore refused
// while any machine serves the board, and once none does, the board as it was at the copy.
TEST_F(SharedStore, ABackupIsMadeWhileACallerFlipsAndARestoreWaitsForEveryMachine) {
  StartBoth();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  ASSERT_TRUE(caller.Expect(kHelpLine));
  ASSERT_TRUE(WaitUntil([&] { return MailCheck(SecondUserJson()) == "[1,2,3,5,36]"; })) << SecondUserJson();
  const fs::path copy = second.Board() / "shared.pgdump";
  pty::Captured backup = second.Run({"backup", copy.string()});
  ASSERT_EQ(backup.status.code, 0) << backup.err;
  struct stat status {};
  ASSERT_EQ(::stat(copy.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  std::string keys;
  for (int i = 0; i < 4; ++i) keys += kDown;
  caller.Type(keys + " "); // a flip after the copy
  ASSERT_TRUE(WaitUntil([&] { return MailCheck(SecondUserJson()) == "[1,2,3,4,5,36]"; })) << SecondUserJson();

  pty::Captured servedHere = second.Run({"restore", copy.string()});
  EXPECT_EQ(servedHere.status.code, 2);
  EXPECT_NE(servedHere.err.find("(PID " + std::to_string(secondServer->Pid()) + ")"), std::string::npos)
      << servedHere.err;
  kill(secondServer->Pid(), SIGTERM);
  secondServer->Wait(kDeadline);
  secondServer.reset();
  pty::Captured servedOnA = second.Run({"restore", copy.string()});
  EXPECT_EQ(servedOnA.status.code, 2);
  EXPECT_NE(servedOnA.err.find("other connection"), std::string::npos) << servedOnA.err;

  caller.Type(kEsc);
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  caller.Type("Gy");
  ASSERT_TRUE(caller.SeeClosed());
  EXPECT_EQ(StopServer().code, 0);
  pty::Captured restore = second.Run({"restore", copy.string()});
  ASSERT_EQ(restore.status.code, 0) << restore.err;
  EXPECT_EQ(MailCheck(SecondUserJson()), "[1,2,3,5,36]");
  EXPECT_EQ(MailCheck(UserJson()), "[1,2,3,5,36]") << "A reads the restored database too";
}

} // namespace
} // namespace servetest
