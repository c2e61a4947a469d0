// Two machines' `board serve` (two board directories on one PostgreSQL) share one node
// registry: either's `board nodes` shows both machines' callers, a sysop on one ends a
// node on the other, a user is on one node across both, and a machine killed outright
// loses its rows when its lease runs out while the other goes on taking callers; callers
// of both see each other in who is online and page each other (over the tests' client, and
// over Debian's telnet into one and OpenSSH's ssh into the other). A `board run` at a
// machine's own terminal is one of its nodes there too.
#include "tests/board/serve_harness.h"
#include "tests/support/postgres_server.h"

#include <sys/stat.h>

#include <fstream>
#include <map>

namespace servetest {
namespace {

constexpr char kPasswordFile[] = "pg-password";

// What the tests' client's Expect and a Debian client's answer, as found or not.
bool Saw(bool found) { return found; }
bool Saw(size_t at) { return at != std::string::npos; }

class NodeRegistryAcrossMachines : public ServedBoard {
protected:
  NodeRegistryAcrossMachines() {
    url = pg.FreshDatabase();
    for (const fs::path &one : {board, second.Board()}) {
      std::ofstream(one / kPasswordFile) << pg.Password() << "\n";
      ::chmod((one / kPasswordFile).c_str(), 0600);
    }
    EXPECT_EQ(Board({"user", "add", "Second", "--password-stdin"}, std::string(kPassword) + "\n").status.code, 0);
    pty::Captured copy = Board({"store", "copy", "--to", url, "--password-file", (board / kPasswordFile).string()});
    EXPECT_EQ(copy.status.code, 0) << copy.err;
    demo.Set("serve", "machine", "alpha");
    second.Set("store", "kind", "postgresql");
    second.Set("store", "url", url);
    second.Set("store", "password file", kPasswordFile);
    second.Set("serve", "machine", "beta");
    second.Set("serve", "ssh", "");
    second.Set("serve", "web", "");
    StartServer();
    support::ServePorts ports;
    secondServer = support::StartServe(second, false, false, ports, kDeadline);
    secondPort = ports.telnet;
  }
  ~NodeRegistryAcrossMachines() override {
    if (secondServer) {
      kill(secondServer->Pid(), SIGTERM);
      secondServer->Wait(kDeadline);
    }
    if (server) StopServer();
    pg.Drop(url);
  }
  std::string NodesOn(const support::DemoBoard &one) { return one.Run({"nodes"}).out; }
  // `board run` at B's terminal, as the board's account, as a sysop there runs it.
  std::unique_ptr<pty::Process> RunOnB(const std::string &user) {
    std::vector<std::string> argv{kBoard, "run", "--board", second.Board().string(), "--user", user};
    argv.insert(argv.end(), {"marklist", "/M"});
    if (::geteuid() == 0)
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return std::make_unique<pty::Process>(argv);
  }
  void StopB() {
    kill(secondServer->Pid(), SIGTERM);
    secondServer->Wait(kDeadline);
    secondServer.reset();
  }
  int64_t RowsOf(const std::string &machine) {
    return pg.Count("SELECT count(*) FROM node_registry WHERE machine = '" + machine + "'", url) +
           pg.Count("SELECT count(*) FROM node_logins WHERE machine = '" + machine + "'", url);
  }

  // Opens who is online on `caller`'s menu until the row of `node` holds `doing` (the other
  // machine publishes at its renewals); back at the menu after. Node to row, as last seen.
  template <typename Caller>
  std::map<std::string, std::string> WhoUntil(Caller &caller, const std::string &node, const std::string &doing) {
    std::map<std::string, std::string> rows;
    WaitUntil([&] {
      caller.Type("L");
      if (!Saw(caller.Expect("Press a key for the menu."))) return true;
      rows.clear();
      for (int row = 1; row <= caller.screen.Rows(); ++row) {
        const std::string text = caller.screen.Row(row);
        for (const char *machine : {"alpha/", "beta/"}) {
          if (text.rfind(std::string(" ") + machine, 0) == 0) rows[text.substr(1, text.find(' ', 1) - 1)] = text;
        }
      }
      caller.Type(" ");
      caller.Expect(kMenuPrompt);
      return rows[node].find(doing) != std::string::npos;
    });
    return rows;
  }

  support::PostgresServer &pg = support::PostgresServer::Shared();
  support::DemoBoard second{kBoard, kPassword, 4, "board_serve_b"};
  std::string url;
  std::unique_ptr<pty::Process> secondServer;
  int secondPort = 0;
};

TEST_F(NodeRegistryAcrossMachines, EitherMachineListsBothAndAUserIsOnOneNodeAcrossThem) {
  TelnetCaller onA(port);
  ASSERT_TRUE(onA.LogIn());
  TelnetCaller onB(secondPort);
  ASSERT_TRUE(onB.LogIn("Second"));
  TelnetCaller loggingIn(secondPort);
  ASSERT_TRUE(loggingIn.Expect("Name: "));
  for (const support::DemoBoard *one : {&demo, &second}) {
    std::string nodes;
    EXPECT_TRUE(WaitUntil([&] {
      nodes = NodesOn(*one);
      return nodes.find("node alpha/1: At the menu | Demo, telnet ") != std::string::npos &&
             nodes.find("node beta/1: ") != std::string::npos && nodes.find("| Second, telnet ") != std::string::npos &&
             nodes.find("login beta: telnet 127.0.0.1:") != std::string::npos;
    })) << nodes;
  }
  const std::string json = second.Run({"nodes", "--json"}).out;
  EXPECT_NE(json.find("{\"machine\":\"alpha\",\"node\":1,"), std::string::npos) << json;

  // The same user on B: refused, naming the node on A that has them.
  TelnetCaller again(secondPort);
  ASSERT_TRUE(again.Expect("Name: "));
  again.Type("Demo\r");
  ASSERT_TRUE(again.Expect("Password: "));
  again.Type(std::string(kPassword) + "\r");
  EXPECT_TRUE(again.Expect("You are already logged in on node alpha/1. Goodbye."));
  EXPECT_TRUE(again.SeeClosed());
  onA.Type("Gy");
  ASSERT_TRUE(onA.SeeClosed());
  // Once A's node has let them go, B takes them.
  ASSERT_TRUE(WaitUntil([&] { return NodesOn(second).find("| Demo,") == std::string::npos; }));
  TelnetCaller afterwards(secondPort);
  EXPECT_TRUE(afterwards.LogIn());
}

TEST_F(NodeRegistryAcrossMachines, EndFromTheOtherMachineEndsTheCallWithItsFlipsStored) {
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  ASSERT_TRUE(caller.Expect(kHelpLine));
  std::string keys;
  for (int i = 0; i < 4; ++i) keys += kDown;
  caller.Type(keys + " ");
  ASSERT_TRUE(WaitUntil([&] { return NodesOn(second).find("node alpha/1: ") != std::string::npos; }));
  pty::Captured end = second.Run({"nodes", "--end", "alpha/1", "--message", "Back in five minutes."});
  ASSERT_EQ(end.status.code, 0) << end.err;
  EXPECT_NE(end.out.find("node alpha/1: ending the call of Demo"), std::string::npos) << end.out;
  EXPECT_TRUE(caller.Expect("Back in five minutes."));
  EXPECT_TRUE(caller.SeeClosed());
  EXPECT_TRUE(WaitUntil([&] {
    return MailCheck(second.Run({"user", "show", "Demo", "--json"}).out) == "[1,2,3,4,5,36]";
  })) << second.Run({"user", "show", "Demo", "--json"}).out;
  EXPECT_TRUE(WaitUntil([&] { return RowsOf("alpha") == 0; }));
  pty::Captured free = second.Run({"nodes", "--end", "alpha/1"});
  EXPECT_EQ(free.status.code, 2);
  EXPECT_NE(free.err.find("node alpha/1 has no caller"), std::string::npos) << free.err;
}

TEST_F(NodeRegistryAcrossMachines, AMachineKilledLosesItsRowsWithinTheLeaseWhileTheOtherTakesCallers) {
  TelnetCaller onA(port);
  ASSERT_TRUE(onA.LogIn());
  TelnetCaller loggingIn(port);
  ASSERT_TRUE(loggingIn.Expect("Name: "));
  ASSERT_TRUE(WaitUntil([&] {
    const std::string nodes = NodesOn(second);
    return nodes.find("| Demo,") != std::string::npos && nodes.find("login alpha:") != std::string::npos;
  }));
  std::vector<pid_t> doomed = NodeProcesses();
  doomed.push_back(server->Pid());
  for (pid_t pid : doomed) ASSERT_EQ(kill(pid, SIGKILL), 0);
  server->Wait(kDeadline);
  server.reset();

  // B goes on taking callers meanwhile; Demo stays A's until the lease runs out.
  TelnetCaller onB(secondPort);
  ASSERT_TRUE(onB.LogIn("Second"));
  ASSERT_TRUE(WaitUntil([&] { return RowsOf("alpha") == 0; }, 30s));
  const std::string nodes = NodesOn(second);
  EXPECT_EQ(nodes.find("alpha"), std::string::npos) << nodes;
  EXPECT_NE(nodes.find("node beta/1: "), std::string::npos) << nodes;
  TelnetCaller demoOnB(secondPort);
  EXPECT_TRUE(demoOnB.LogIn());
}

TEST_F(NodeRegistryAcrossMachines, CallersAReloadCarriesStayTheMachinesOwnInTheRegistry) {
  TelnetCaller onA(port);
  ASSERT_TRUE(onA.LogIn());
  ASSERT_TRUE(WaitUntil([&] { return NodesOn(second).find("node alpha/1: At the menu | Demo,") != std::string::npos; }));
  ASSERT_EQ(kill(server->Pid(), SIGUSR2), 0);
  ASSERT_TRUE(WaitForLog("serve: reloaded, 1 caller(s) carried on")) << Log();

  // Still on alpha/1 for the other machine: listed, holding the user, and ended from there.
  EXPECT_NE(NodesOn(second).find("node alpha/1: At the menu | Demo,"), std::string::npos) << NodesOn(second);
  TelnetCaller again(secondPort);
  ASSERT_TRUE(again.Expect("Name: "));
  again.Type("Demo\r");
  ASSERT_TRUE(again.Expect("Password: "));
  again.Type(std::string(kPassword) + "\r");
  EXPECT_TRUE(again.Expect("You are already logged in on node alpha/1. Goodbye."));
  pty::Captured end = second.Run({"nodes", "--end", "alpha/1"});
  ASSERT_EQ(end.status.code, 0) << end.err;
  EXPECT_TRUE(onA.Expect("The sysop has ended your call."));
  EXPECT_TRUE(onA.SeeClosed());
  EXPECT_TRUE(WaitUntil([&] { return RowsOf("alpha") == 0; }));
}

TEST_F(NodeRegistryAcrossMachines, ARunAtTheTerminalOfAMachineWithNoListenerIsOneOfItsNodesForTheOther) {
  StopB();
  std::unique_ptr<pty::Process> run = RunOnB("Second");
  ASSERT_TRUE(run->ReadUntil([&] { return run->Output().find(kHelpLine) != std::string::npos; })) << run->Output();
  std::string nodes;
  EXPECT_TRUE(WaitUntil([&] {
    nodes = NodesOn(demo);
    return nodes.find("node beta/1: idle | Second, local ") != std::string::npos;
  })) << nodes;
  // The run keeps beta's lease itself: it is renewed while the run lasts.
  const std::string lease =
      "SELECT (extract(epoch FROM lease_until) * 1000)::bigint FROM node_machines WHERE machine = 'beta'";
  const int64_t first = pg.Count(lease, url);
  EXPECT_TRUE(WaitUntil([&] { return pg.Count(lease, url) > first; }, 10s));

  // One node per user holds against it: Second is refused on A, naming the run's node.
  TelnetCaller again(port);
  ASSERT_TRUE(again.Expect("Name: "));
  again.Type("Second\r");
  ASSERT_TRUE(again.Expect("Password: "));
  again.Type(std::string(kPassword) + "\r");
  EXPECT_TRUE(again.Expect("You are already logged in on node beta/1. Goodbye."));

  // B's listener starting meanwhile keeps the run's row, which is no stale one of its own.
  support::ServePorts ports;
  secondServer = support::StartServe(second, false, false, ports, kDeadline);
  const std::string byListener = "SELECT count(*) FROM node_machines WHERE machine = 'beta' AND listener <> " +
                                 std::to_string(run->Pid());
  ASSERT_TRUE(WaitUntil([&] { return pg.Count(byListener, url) == 1; }));
  run->ReadAvailable();
  EXPECT_NE(NodesOn(demo).find("node beta/1: idle | Second, local "), std::string::npos) << NodesOn(demo);
  // Nor does its stop take the row: the run keeps the machine's lease again.
  StopB();
  EXPECT_NE(NodesOn(demo).find("node beta/1: idle | Second, local "), std::string::npos) << NodesOn(demo);
  const int64_t afterTheStop = pg.Count(lease, url);
  EXPECT_TRUE(WaitUntil([&] { return pg.Count(lease, url) > afterTheStop; }, 10s));
  TelnetCaller stillRefused(port);
  ASSERT_TRUE(stillRefused.Expect("Name: "));
  stillRefused.Type("Second\r");
  ASSERT_TRUE(stillRefused.Expect("Password: "));
  stillRefused.Type(std::string(kPassword) + "\r");
  EXPECT_TRUE(stillRefused.Expect("You are already logged in on node beta/1. Goodbye."));

  run->Write(kEsc);
  EXPECT_EQ(run->Wait(kDeadline).code, 0) << run->Output();
  EXPECT_TRUE(WaitUntil([&] { return NodesOn(demo).find("Second") == std::string::npos; })) << NodesOn(demo);
  EXPECT_EQ(RowsOf("beta") + pg.Count("SELECT count(*) FROM node_machines WHERE machine = 'beta'", url), 0);
  TelnetCaller onA(port);
  EXPECT_TRUE(onA.LogIn("Second"));
}

// The run watches its own end flag, and B's listener, when one runs, leaves it alone.
class EndOfARun : public NodeRegistryAcrossMachines, public testing::WithParamInterface<bool> {};

TEST_P(EndOfARun, EndFromTheOtherMachineEndsTheRunWithItsFlipsStoredAndTheMessageShown) {
  if (!GetParam()) StopB();
  const std::string before = MailCheck(second.Run({"user", "show", "Second", "--json"}).out);
  std::unique_ptr<pty::Process> run = RunOnB("Second");
  ASSERT_TRUE(run->ReadUntil([&] { return run->Output().find(kHelpLine) != std::string::npos; })) << run->Output();
  std::string keys;
  for (int i = 0; i < 4; ++i) keys += kDown;
  run->Write(keys + " ");
  ASSERT_TRUE(WaitUntil([&] { return NodesOn(demo).find("node beta/1: ") != std::string::npos; })) << NodesOn(demo);
  pty::Captured end = demo.Run({"nodes", "--end", "beta/1", "--message", "Back in five minutes."});
  ASSERT_EQ(end.status.code, 0) << end.err;
  EXPECT_NE(end.out.find("node beta/1: ending the call of Second"), std::string::npos) << end.out;
  EXPECT_TRUE(run->ReadUntil([&] { return run->Output().find("Back in five minutes.") != std::string::npos; }))
      << run->Output();
  const pty::ExitStatus status = run->Wait(kDeadline);
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << run->Output();
  const std::string after = MailCheck(second.Run({"user", "show", "Second", "--json"}).out);
  EXPECT_NE(after, before) << "the flip of area 4 is stored";
  EXPECT_EQ(pg.Count("SELECT count(*) FROM node_registry WHERE machine = 'beta'", url), 0);
}

INSTANTIATE_TEST_SUITE_P(ListenerOnB, EndOfARun, testing::Bool(),
                         [](const auto &info) { return info.param ? "Running" : "Stopped"; });

TEST_F(NodeRegistryAcrossMachines, ARunWhoseRowWentWithTheLeaseTakesBackItsUserWithIt) {
  StopB();
  std::unique_ptr<pty::Process> run = RunOnB("Second");
  ASSERT_TRUE(run->ReadUntil([&] { return run->Output().find(kHelpLine) != std::string::npos; })) << run->Output();
  const std::string held = "SELECT count(*) FROM node_registry WHERE machine = 'beta' AND user_id IS NOT NULL";
  ASSERT_TRUE(WaitUntil([&] { return pg.Count(held, url) == 1; }));
  // What a listener's end of beta's lease does: the machine's rows go with it.
  EXPECT_EQ(pg.Count("WITH gone AS (DELETE FROM node_machines WHERE machine = 'beta' RETURNING 1) "
                     "SELECT count(*) FROM gone",
                     url),
            1);
  EXPECT_TRUE(WaitUntil([&] { return pg.Count(held, url) == 1; })) << "the row is back with its user";
  TelnetCaller again(port);
  ASSERT_TRUE(again.Expect("Name: "));
  again.Type("Second\r");
  ASSERT_TRUE(again.Expect("Password: "));
  again.Type(std::string(kPassword) + "\r");
  EXPECT_TRUE(again.Expect("You are already logged in on node beta/1. Goodbye."));
  run->Write(kEsc);
  EXPECT_EQ(run->Wait(kDeadline).code, 0) << run->Output();
}

TEST_F(NodeRegistryAcrossMachines, ARunForAUserOnAnotherMachinesNodeIsRefusedNamingIt) {
  TelnetCaller onA(port);
  ASSERT_TRUE(onA.LogIn());
  ASSERT_TRUE(WaitUntil([&] { return NodesOn(second).find("| Demo,") != std::string::npos; }));
  std::unique_ptr<pty::Process> run = RunOnB("Demo");
  const pty::ExitStatus ended = run->Wait(kDeadline);
  EXPECT_EQ(ended.code, 2);
  EXPECT_NE(run->Output().find("--user: Demo is already logged in on node alpha/1"), std::string::npos)
      << run->Output();
  EXPECT_EQ(run->Output().find(kHelpLine), std::string::npos);
  EXPECT_EQ(pg.Count("SELECT count(*) FROM node_registry WHERE machine = 'beta'", url), 0);
}

TEST_F(NodeRegistryAcrossMachines, CallersOfBothMachinesSeeEachOtherAndAPageWaitsForTheOthersMenu) {
  TelnetCaller onA(port);
  ASSERT_TRUE(onA.LogIn());
  TelnetCaller onB(secondPort);
  ASSERT_TRUE(onB.LogIn("Second"));

  std::map<std::string, std::string> rows = WhoUntil(onA, "beta/1", "At the menu");
  EXPECT_NE(rows["beta/1"].find("Second"), std::string::npos) << rows["beta/1"];
  EXPECT_NE(rows["beta/1"].find("At the menu"), std::string::npos) << rows["beta/1"];
  EXPECT_EQ(rows["beta/1"].find("(you)"), std::string::npos) << rows["beta/1"];
  EXPECT_NE(rows["alpha/1"].find("(you)"), std::string::npos) << rows["alpha/1"];
  rows = WhoUntil(onB, "alpha/1", "At the menu");
  EXPECT_NE(rows["alpha/1"].find("Demo"), std::string::npos) << rows["alpha/1"];
  EXPECT_NE(rows["beta/1"].find("(you)"), std::string::npos) << rows["beta/1"];

  // Writing on beta: the board's own text reaches alpha through the registry.
  onB.Type("P");
  ASSERT_TRUE(onB.Expect("To (Enter for "));
  onB.Type("\r");
  ASSERT_TRUE(onB.Expect("Subject: "));
  onB.Type("Hello\r");
  rows = WhoUntil(onA, "beta/1", "Writing a message");
  EXPECT_NE(rows["beta/1"].find("Writing a message"), std::string::npos) << rows["beta/1"];
  onB.Type(kEsc); // the full-screen editor asks at Esc
  ASSERT_TRUE(onB.Expect("Abort this message?"));
  onB.Type("y");
  ASSERT_TRUE(onB.Expect("Message aborted."));
  onB.Type(" ");
  ASSERT_TRUE(onB.Expect(kMenuPrompt));

  // In a picker on beta: the module's own text; a page from alpha waits for beta's menu.
  onB.Type("M");
  ASSERT_TRUE(onB.Expect(kHelpLine));
  rows = WhoUntil(onA, "beta/1", "User Selecting New Mail Areas");
  EXPECT_NE(rows["beta/1"].find("User Selecting New Mail Areas"), std::string::npos) << rows["beta/1"];
  onA.Type("X");
  ASSERT_TRUE(onA.Expect("(or a user's name): "));
  onA.Type("second\r");
  ASSERT_TRUE(onA.Expect("Page for Second on node beta/1: "));
  onA.Type("Lunch at noon\r");
  ASSERT_TRUE(onA.Expect("Page sent to Second on node beta/1."));
  onA.Type(" ");
  ASSERT_TRUE(onA.Expect(kMenuPrompt));
  // It waits in the database while beta's caller is in the picker.
  EXPECT_EQ(pg.Count("SELECT count(*) FROM node_pages", url), 1);
  EXPECT_EQ(onB.FindRow("Lunch at noon"), 0) << "shown inside the picker";
  onB.Type(kEsc);
  ASSERT_TRUE(onB.Expect(kMenuPrompt));
  EXPECT_TRUE(onB.Expect("Page from Demo on node alpha/1: "));
  EXPECT_TRUE(onB.Expect("Lunch at noon"));

  // Back by node, while alpha's caller sits at the menu; the same sender's second page
  // within ten seconds is refused on whichever machine.
  onB.Type("X");
  ASSERT_TRUE(onB.Expect("(or a user's name): "));
  onB.Type("alpha/1\r");
  ASSERT_TRUE(onB.Expect("Page for Demo on node alpha/1: "));
  onB.Type("On my way\r");
  ASSERT_TRUE(onB.Expect("Page sent to Demo on node alpha/1."));
  EXPECT_TRUE(onA.Expect("Page from Second on node beta/1: "));
  EXPECT_TRUE(onA.Expect("On my way"));
  EXPECT_TRUE(onA.Expect("Demo, your choice: "));
  onB.Type(" ");
  ASSERT_TRUE(onB.Expect(kMenuPrompt));
  onB.Type("X");
  ASSERT_TRUE(onB.Expect("(or a user's name): "));
  onB.Type("demo\r");
  onB.Type("Again\r");
  EXPECT_TRUE(onB.Expect("One page per 10 seconds: try again in a moment."));
  EXPECT_EQ(pg.Count("SELECT count(*) FROM node_pages", url), 0);

  // A node that has a hundred pages waiting takes no more (one that never collects cannot
  // fill the database); the sender is told, and the log says so.
  onB.Type(" ");
  ASSERT_TRUE(onB.Expect(kMenuPrompt));
  onA.Type("M"); // in a picker, alpha's caller collects nothing meanwhile
  ASSERT_TRUE(onA.Expect(kHelpLine));
  pg.Count("INSERT INTO node_pages (machine, number, from_machine, from_node, from_user, to_user, text) "
           "SELECT 'alpha', 1, 'beta', 1, 'Second', 'Someone else', 'waiting' FROM generate_series(1, 100); "
           "DELETE FROM page_turns",
           url);
  onB.Type("X");
  ASSERT_TRUE(onB.Expect("(or a user's name): "));
  onB.Type("alpha/1\r");
  ASSERT_TRUE(onB.Expect("Page for Demo on node alpha/1: "));
  onB.Type("One too many\r");
  EXPECT_TRUE(onB.Expect("The page could not be sent just now."));
  EXPECT_EQ(pg.Count("SELECT count(*) FROM node_pages WHERE text = 'One too many'", url), 0);
  // Back at the menu, alpha's node takes them all and shows none: they were for another caller.
  onA.Type(kEsc);
  ASSERT_TRUE(onA.Expect(kMenuPrompt));
  EXPECT_TRUE(WaitUntil([&] { return pg.Count("SELECT count(*) FROM node_pages", url) == 0; }));
  EXPECT_EQ(onA.FindRow("waiting"), 0);
  // Who paged whom, never what.
  const std::string log = Log() + second.Run({"log"}).out;
  EXPECT_NE(log.find("page from \"Demo\" to node beta/1"), std::string::npos) << log;
  EXPECT_NE(log.find("page from \"Second\" to node alpha/1 not delivered"), std::string::npos) << log;
  for (const char *text : {"Lunch", "On my way", "Again", "One too many"}) EXPECT_EQ(log.find(text), std::string::npos) << text;
}

// The same across machines with Debian's clients: telnet into beta, OpenSSH's ssh into alpha.
TEST_F(NodeRegistryAcrossMachines, ATelnetCallerOnOneMachineAndAnSshCallerOnTheOtherSeeAndPageEachOther) {
  ASSERT_GT(sshPort, 0);
  const pty::Captured key = Board({"ssh-key"});
  ASSERT_EQ(key.status.code, 0) << key.err;
  DebianCaller onB(secondPort);
  ASSERT_TRUE(onB.LogIn("Second")) << onB.Output();
  DebianCaller onA(OpenSshArgv(directory, sshPort, "Demo", key.out));
  ASSERT_NE(onA.Expect(kMenuPrompt), std::string::npos) << onA.Output();

  std::map<std::string, std::string> rows = WhoUntil(onA, "beta/1", "At the menu");
  EXPECT_NE(rows["beta/1"].find("Second"), std::string::npos) << rows["beta/1"];
  EXPECT_NE(rows["alpha/1"].find("(you)"), std::string::npos) << rows["alpha/1"];
  rows = WhoUntil(onB, "alpha/1", "At the menu");
  EXPECT_NE(rows["alpha/1"].find("Demo"), std::string::npos) << rows["alpha/1"];
  EXPECT_NE(rows["beta/1"].find("(you)"), std::string::npos) << rows["beta/1"];

  // Telnet's caller in a picker on beta: ssh's sees the module's text, and a page from
  // alpha waits for beta's menu.
  onB.Type("M");
  ASSERT_NE(onB.Expect(kHelpLine), std::string::npos);
  rows = WhoUntil(onA, "beta/1", "User Selecting New Mail Areas");
  EXPECT_NE(rows["beta/1"].find("User Selecting New Mail Areas"), std::string::npos) << rows["beta/1"];
  onA.Type("X");
  ASSERT_NE(onA.Expect("(or a user's name): "), std::string::npos);
  onA.Type("second\r");
  ASSERT_NE(onA.Expect("Page for Second on node beta/1: "), std::string::npos);
  onA.Type("Over ssh\r");
  ASSERT_NE(onA.Expect("Page sent to Second on node beta/1."), std::string::npos);
  onA.Type(" ");
  ASSERT_NE(onA.Expect(kMenuPrompt), std::string::npos);
  EXPECT_EQ(pg.Count("SELECT count(*) FROM node_pages", url), 1);
  onB.Type(kEsc);
  const size_t menu = onB.Expect(kMenuPrompt);
  ASSERT_NE(menu, std::string::npos);
  ASSERT_NE(onB.Expect("Page from Demo on node alpha/1: "), std::string::npos);
  const size_t page = onB.Expect("Over ssh");
  ASSERT_NE(page, std::string::npos);
  EXPECT_EQ(onB.Output().find("Over ssh"), page) << "shown inside the picker";

  // Back from telnet to ssh's caller sitting at alpha's menu: shown there, the prompt again.
  onB.Type("X");
  ASSERT_NE(onB.Expect("(or a user's name): "), std::string::npos);
  onB.Type("alpha/1\r");
  ASSERT_NE(onB.Expect("Page for Demo on node alpha/1: "), std::string::npos);
  onB.Type("Over telnet\r");
  ASSERT_NE(onB.Expect("Page sent to Demo on node alpha/1."), std::string::npos);
  ASSERT_NE(onA.Expect("Page from Second on node beta/1: "), std::string::npos);
  ASSERT_NE(onA.Expect("Over telnet"), std::string::npos);
  EXPECT_NE(onA.Expect("Demo, your choice: "), std::string::npos);
}

// A second board directory under a machine name already serving would share its node
// numbers: it is refused while that machine's lease lives.
TEST_F(NodeRegistryAcrossMachines, ASecondDirectoryUnderALiveMachinesNameIsRefused) {
  kill(secondServer->Pid(), SIGTERM);
  secondServer->Wait(kDeadline);
  secondServer.reset();
  second.Set("serve", "machine", "alpha");
  support::ServePorts ports;
  try {
    secondServer = support::StartServe(second, false, false, ports, kDeadline);
    ADD_FAILURE() << "a second alpha started";
  } catch (const std::runtime_error &error) {
    EXPECT_NE(std::string(error.what())
                  .find("[serve] machine: alpha already serves this board's database from " + demo.Board().string()),
              std::string::npos)
        << error.what();
  }
}

} // namespace
} // namespace servetest
