// systemctl reload (SIGUSR2 to the listener) while callers are in the picker over telnet,
// SSH and the web: the listener becomes the binary now at its path, on the same sockets
// and the same PID; every caller already on goes on with the old one to the end of its
// call and keeps every flip, and the next caller is served by the new one.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

#include "tests/board/serve_harness.h"
#include "tests/support/hand_over.h"
#include "tests/support/web_caller.h"

namespace servetest {
namespace {

// The file a process runs, as the kernel names it (" (deleted)" once it was replaced).
std::string ExecutableOf(pid_t pid) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

size_t TelnetAnnouncements(const std::string &output) {
  static const std::regex line("(^|\n)listening on ");
  return static_cast<size_t>(std::distance(std::sregex_iterator(output.begin(), output.end(), line), {}));
}

class Reload : public ServedBoard {
protected:
  // A copy of the board binary at a path of its own, which the test later replaces, as a
  // package upgrade does: a new file renamed over the old.
  void InstallCopy(const std::string &mark) {
    fs::create_directories(bin);
    fs::permissions(bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    const fs::path next = bin / "board.new";
    fs::copy_file(kBoard, next, fs::copy_options::overwrite_existing);
    std::ofstream(next, std::ios::app | std::ios::binary) << mark; // bytes after the ELF image: a marked copy
    fs::permissions(next, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::rename(next, bin / "board");
  }

  void ServeFromCopy() {
    support::HandOverToServer(directory, board);
    server = std::make_unique<pty::Process>(std::vector<std::string>{(bin / "board").string(), "serve", "--board",
                                                                     board.string(), "--listen", "127.0.0.1:0"});
    static const std::regex telnet("(^|\n)listening on 127\\.0\\.0\\.1:([0-9]+)\r?\n");
    static const std::regex ssh("ssh listening on 127\\.0\\.0\\.1:([0-9]+)\r?\n");
    static const std::regex web("web listening on 127\\.0\\.0\\.1:([0-9]+)\r?\n");
    std::smatch telnetFound, sshFound, webFound;
    ASSERT_TRUE(server->ReadUntil([&] {
      const std::string &out = server->Output();
      return std::regex_search(out, telnetFound, telnet) && std::regex_search(out, sshFound, ssh) &&
             std::regex_search(out, webFound, web);
    })) << server->Output();
    port = std::stoi(telnetFound[2]);
    sshPort = std::stoi(sshFound[1]);
    webPort = std::stoi(webFound[1]);
  }

  std::vector<std::string> Ssh(const std::string &user) {
    const fs::path askpass = directory / "askpass";
    std::ofstream(askpass) << "#!/bin/sh\necho '" << kPassword << "'\n";
    fs::permissions(askpass, fs::perms::owner_all);
    return {"/usr/bin/env", "SSH_ASKPASS=" + askpass.string(), "SSH_ASKPASS_REQUIRE=force", "ssh", "-F", "/dev/null",
            "-o", "UserKnownHostsFile=" + (directory / "known_hosts").string(), "-o", "StrictHostKeyChecking=yes",
            "-o", "PubkeyAuthentication=no", "-p", std::to_string(sshPort), "-l", user, "-tt", "127.0.0.1"};
  }

  fs::path bin = directory / "bin";
};

TEST_F(Reload, CallersOnEveryTransportGoOnAndKeepTheirFlipsAndTheNextIsServedByTheNewBinary) {
  for (const char *name : {"Ann", "Kim", "Lee"}) {
    ASSERT_EQ(Board({"user", "add", name, "--mail-check", "1", "--password-stdin"}, std::string(kPassword) + "\n")
                  .status.code,
              0);
  }
  InstallCopy("old");
  ServeFromCopy();
  const pid_t listener = server->Pid();
  const pty::Captured key = Board({"ssh-key"});
  ASSERT_EQ(key.status.code, 0) << key.err;
  std::ofstream(directory / "known_hosts") << "[127.0.0.1]:" << sshPort << " " << key.out.substr(key.out.find('\n') + 1);

  TelnetCaller telnet(port);
  ASSERT_TRUE(telnet.LogIn("Ann"));
  telnet.Type("M");
  ASSERT_TRUE(telnet.SeeText(kHelpLine));

  pty::Process sshProcess(Ssh("kim"), 25, 80);
  term::Screen sshScreen(25, 80);
  sshProcess.OnOutput([&](std::string_view bytes) { sshScreen.Feed(bytes); });
  size_t sshSeen = 0; // what the SSH caller saw before the text waited for last
  const auto sshExpects = [&](const std::string &part) {
    size_t at = std::string::npos;
    const bool seen = sshProcess.ReadUntil([&] { return (at = sshProcess.Output().find(part, sshSeen)) != std::string::npos; },
                                           kDeadline);
    if (seen) sshSeen = at + part.size();
    return seen;
  };
  ASSERT_TRUE(sshExpects(kMenuPrompt)) << sshProcess.Output();
  sshProcess.Write("M");
  ASSERT_TRUE(sshExpects(kHelpLine));

  WebCaller browser(webPort, 25, 80);
  ASSERT_TRUE(browser.Upgraded());
  ASSERT_TRUE(browser.Expect("Name: "));
  browser.Type("Lee\r");
  ASSERT_TRUE(browser.Expect("Password: "));
  browser.Type(std::string(kPassword) + "\r");
  ASSERT_TRUE(browser.Expect(kMenuPrompt));
  browser.Type("M");
  ASSERT_TRUE(browser.SeeText(kHelpLine));

  // A flip each before the reload (area 2), shown on the caller's screen.
  const std::string firstFlip = std::string(kDown) + kDown + " ";
  telnet.Type(firstFlip);
  sshProcess.Write(firstFlip);
  browser.Type(firstFlip);
  // The picker's mark by area 2, as each caller's screen shows it.
  const std::string mark = "2 \u221a General Chat";
  const auto marked = [&](const term::Screen &screen) {
    for (int row = 1; row <= 25; ++row)
      if (screen.Row(row).find(mark) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(telnet.See(marked));
  ASSERT_TRUE(sshProcess.ReadUntil([&] { return marked(sshScreen); }, kDeadline));
  ASSERT_TRUE(browser.SeeText(mark));
  const std::vector<pid_t> before = NodeProcesses();
  ASSERT_EQ(before.size(), 3u);

  InstallCopy("new");
  ASSERT_EQ(::kill(listener, SIGUSR2), 0);
  ASSERT_TRUE(server->ReadUntil([&] { return TelnetAnnouncements(server->Output()) >= 2; })) << server->Output();
  EXPECT_NE(Log().find("serve: reloaded, 3 caller(s) carried on"), std::string::npos) << Log();
  // The same process now runs the new file; its nodes run the old one, which is gone.
  EXPECT_EQ(ExecutableOf(listener), (bin / "board").string());
  for (pid_t node : before) EXPECT_NE(ExecutableOf(node).find("(deleted)"), std::string::npos) << node;
  // `board nodes` goes on showing every caller, through the new listener's login file too.
  EXPECT_EQ(Activities(), (std::vector<std::string>{"User Selecting New Mail Areas", "User Selecting New Mail Areas",
                                                    "User Selecting New Mail Areas", "idle"}));

  // Each goes on typing: area 3 (where Space moved the cursor) flipped too, then out of
  // the picker; both flips stored.
  const std::string secondFlip = std::string(" ") + kEsc;
  telnet.Type(secondFlip);
  sshProcess.Write(secondFlip);
  browser.Type(secondFlip);
  ASSERT_TRUE(telnet.Expect(kMenuPrompt));
  ASSERT_TRUE(sshExpects(kMenuPrompt));
  ASSERT_TRUE(browser.Expect(kMenuPrompt));
  for (const char *name : {"Ann", "Kim", "Lee"})
    EXPECT_NE(UserJson(name).find("\"mailCheck\":[1,2,3]"), std::string::npos) << UserJson(name);

  // The next caller is served by the new binary, on a node the old callers do not hold.
  TelnetCaller next(port);
  ASSERT_TRUE(next.LogIn("Demo"));
  std::vector<pid_t> fresh;
  for (pid_t pid : NodeProcesses())
    if (std::find(before.begin(), before.end(), pid) == before.end()) fresh.push_back(pid);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(ExecutableOf(fresh.front()), (bin / "board").string());
  EXPECT_NE(Board({"nodes", "--json"}).out.find("\"user\":\"Demo\""), std::string::npos);

  for (TelnetCaller *caller : {&telnet, &next}) caller->Type("Gy");
  sshProcess.Write("Gy");
  browser.Type("Gy");
  EXPECT_TRUE(telnet.SeeClosed());
  EXPECT_TRUE(next.SeeClosed());
  EXPECT_TRUE(browser.SeeClosed());
  const pty::ExitStatus sshEnd = sshProcess.Wait(kDeadline);
  EXPECT_TRUE(sshEnd.exited && sshEnd.code == 0) << sshProcess.Output();
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
  EXPECT_EQ(StopServer().code, 0);
}

TEST_F(Reload, WithNoProgramAtItsPathTheServerServesOnAsItWas) {
  SetServe("one node per user", "no");
  InstallCopy("old");
  ServeFromCopy();
  TelnetCaller on(port);
  ASSERT_TRUE(on.LogIn("Demo"));
  fs::remove(bin / "board");
  ASSERT_EQ(::kill(server->Pid(), SIGUSR2), 0);
  ASSERT_TRUE(WaitForLog("serve: cannot reload as " + (bin / "board").string())) << Log();
  EXPECT_NE(Log().find("; serving on"), std::string::npos) << Log();

  // The caller on goes on, and the next one is taken on the same socket.
  on.Type("M");
  EXPECT_TRUE(on.SeeText(kHelpLine));
  TelnetCaller next(port);
  ASSERT_TRUE(next.LogIn("Demo"));
  on.Type(std::string(kEsc) + "Gy");
  next.Type("Gy");
  EXPECT_TRUE(on.SeeClosed());
  EXPECT_TRUE(next.SeeClosed());
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
  EXPECT_EQ(StopServer().code, 0);
}

} // namespace
} // namespace servetest
