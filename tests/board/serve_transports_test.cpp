// A telnet, an SSH and a web caller on the board at once: each on a node of its own with
// its transport in `board nodes`, each flipping an area in the mail-check picker, each
// set stored. The web caller is a WebSocket client over a plain socket, masking its frames.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "tests/board/serve_harness.h"
#include "tests/support/web_caller.h"

namespace servetest {
namespace {

class ServeTransports : public ServedBoard {
protected:
  std::vector<std::string> Ssh(const std::string &user, const std::string &password) {
    const fs::path askpass = directory / "askpass";
    std::ofstream(askpass) << "#!/bin/sh\necho '" << password << "'\n";
    fs::permissions(askpass, fs::perms::owner_all);
    return {"/usr/bin/env", "SSH_ASKPASS=" + askpass.string(), "SSH_ASKPASS_REQUIRE=force", "ssh", "-F", "/dev/null",
            "-o", "UserKnownHostsFile=" + (directory / "known_hosts").string(), "-o", "StrictHostKeyChecking=yes",
            "-o", "PubkeyAuthentication=no", "-p", std::to_string(sshPort), "-l", user, "-tt", "127.0.0.1"};
  }
};

// The node object of `board nodes --json` that names the user has the transport.
bool RowOfCallerAt(const std::string &json, const std::string &user, const std::string &transport) {
  const size_t at = json.find("\"user\":\"" + user + "\"");
  if (at == std::string::npos) return false;
  const size_t begin = json.rfind('{', at), end = json.find('}', at);
  return json.substr(begin, end - begin).find("\"transport\":\"" + transport + "\"") != std::string::npos;
}

TEST_F(ServeTransports, TelnetSshAndWebCallersAtOnceEachOnTheirOwnNodeEachStoreTheirSet) {
  for (const char *name : {"Kim", "Lee"}) {
    ASSERT_EQ(Board({"user", "add", name, "--mail-check", "1", "--password-stdin"}, std::string(kPassword) + "\n")
                  .status.code,
              0);
  }
  StartServer();
  ASSERT_GT(sshPort, 0);
  ASSERT_GT(webPort, 0);
  const pty::Captured key = Board({"ssh-key"});
  ASSERT_EQ(key.status.code, 0) << key.err;
  std::ofstream(directory / "known_hosts") << "[127.0.0.1]:" << sshPort << " " << key.out.substr(key.out.find('\n') + 1);

  TelnetCaller telnet(port);
  ASSERT_TRUE(telnet.LogIn("Demo"));
  telnet.Type("M");
  ASSERT_TRUE(telnet.SeeText(kHelpLine));

  pty::Process sshProcess(Ssh("kim", kPassword), 25, 80);
  term::Screen sshScreen(25, 80);
  sshProcess.OnOutput([&](std::string_view bytes) { sshScreen.Feed(bytes); });
  const auto sshSees = [&](const std::string &part) {
    return sshProcess.ReadUntil(
        [&] {
          for (int row = 1; row <= 25; ++row) {
            if (sshScreen.Row(row).find(part) != std::string::npos) return true;
          }
          return false;
        },
        kDeadline);
  };
  ASSERT_TRUE(sshSees(kMenuPrompt)) << sshProcess.Output();
  sshProcess.Write("M");
  ASSERT_TRUE(sshSees(kHelpLine));

  WebCaller browser(webPort, 25, 80);
  ASSERT_TRUE(browser.Upgraded());
  ASSERT_TRUE(browser.Expect("Name: "));
  browser.Type("Lee\r");
  ASSERT_TRUE(browser.Expect("Password: "));
  browser.Type(std::string(kPassword) + "\r");
  ASSERT_TRUE(browser.Expect(kMenuPrompt));
  browser.Type("M");
  ASSERT_TRUE(browser.SeeText(kHelpLine));

  // Three nodes, one per transport, each in the picker.
  EXPECT_EQ(Activities(), (std::vector<std::string>{"User Selecting New Mail Areas", "User Selecting New Mail Areas",
                                                    "User Selecting New Mail Areas", "idle"}));
  const pty::Captured nodesJson = Board({"nodes", "--json"});
  EXPECT_TRUE(RowOfCallerAt(nodesJson.out, "Demo", "telnet")) << nodesJson.out;
  EXPECT_TRUE(RowOfCallerAt(nodesJson.out, "Kim", "ssh")) << nodesJson.out;
  EXPECT_TRUE(RowOfCallerAt(nodesJson.out, "Lee", "web")) << nodesJson.out;
  EXPECT_EQ(NodeProcesses().size(), 3u);

  // Each flips the area two rows down (area 2) and leaves the picker.
  const std::string flip = std::string(kDown) + kDown + " " + kEsc;
  telnet.Type(flip);
  sshProcess.Write(flip);
  browser.Type(flip);
  ASSERT_TRUE(telnet.Expect(kMenuPrompt));
  ASSERT_TRUE(sshSees(kMenuPrompt));
  ASSERT_TRUE(browser.Expect(kMenuPrompt));
  EXPECT_NE(UserJson("Demo").find("\"mailCheck\":[1,3,5,36]"), std::string::npos) << UserJson("Demo");
  EXPECT_NE(UserJson("Kim").find("\"mailCheck\":[1,2]"), std::string::npos) << UserJson("Kim");
  EXPECT_NE(UserJson("Lee").find("\"mailCheck\":[1,2]"), std::string::npos) << UserJson("Lee");

  telnet.Type("Gy");
  sshProcess.Write("Gy");
  browser.Type("Gy");
  EXPECT_TRUE(telnet.SeeClosed());
  const pty::ExitStatus sshEnd = sshProcess.Wait(kDeadline);
  EXPECT_TRUE(sshEnd.exited && sshEnd.code == 0) << sshProcess.Output();
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
}

// A plain socket to the web port, for one HTTP request.
int ConnectTo(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

// Everything the server sends until it closes.
std::string Answer(int socket) {
  std::string answer;
  char buffer[65536];
  pollfd wanted{socket, POLLIN, 0};
  while (::poll(&wanted, 1, static_cast<int>(kDeadline.count())) > 0) {
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  return answer;
}

// A browser fetches the page and its files over several connections at once before its
// WebSocket logs in: none of them counts against the caps on connections logging in. The
// WebSockets do, and the one past the cap on one source is told why.
TEST_F(ServeTransports, APageAndItsFilesFetchedAtOnceAreNoLoginsButTheirWebSocketsAre) {
  StartServer();
  ASSERT_GT(webPort, 0);
  const std::vector<std::string> paths = {"/", "/page.js", "/page.css", "/xterm.js", "/xterm.css", "/addon-fit.js"};
  std::vector<int> sockets;
  for (size_t i = 0; i < paths.size(); ++i) sockets.push_back(ConnectTo(webPort));
  // Every connection is open before the first request goes out.
  for (size_t i = 0; i < paths.size(); ++i) {
    ASSERT_GE(sockets[i], 0);
    const std::string request = "GET " + paths[i] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(sockets[i], request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(Answer(sockets[i]).rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << paths[i];
    ::close(sockets[i]);
  }

  // Three from one source wait at the login prompt; a fourth is refused there.
  std::vector<std::unique_ptr<WebCaller>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<WebCaller>(webPort, 25, 80));
    ASSERT_TRUE(waiting.back()->Upgraded());
    ASSERT_TRUE(waiting.back()->Expect("Name: "));
  }
  WebCaller fourth(webPort, 25, 80);
  ASSERT_TRUE(fourth.Upgraded());
  EXPECT_TRUE(fourth.Expect("Too many connections from your address."));
  EXPECT_EQ(fourth.FindRow("Name:"), 0);
  waiting.clear();
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
}

} // namespace
} // namespace servetest
