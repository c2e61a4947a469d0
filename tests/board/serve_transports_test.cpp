// A telnet, an SSH and a web caller on the board at once: each on a node of its own with
// its transport in `board nodes`, each flipping an area in the mail-check picker, each
// set stored. The web caller is a WebSocket client over a plain socket, masking its frames.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "board/serve/web_socket.h"
#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

namespace web = board::web;

// The browser's page as bytes: the upgrade, masked text frames up, unmasked frames down.
class WebCaller {
public:
  WebCaller(int port, int rows, int columns) : screen(rows, columns) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    SendRaw("GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n");
    while (received_.find("\r\n\r\n") == std::string::npos && Read(kDeadline)) {
    }
    const size_t end = received_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    upgraded_ = received_.rfind("HTTP/1.1 101 ", 0) == 0 &&
                received_.find("Sec-WebSocket-Accept: " + web::AcceptKey("dGhlIHNhbXBsZSBub25jZQ==")) < end;
    received_.erase(0, end + 4);
    Send("r" + std::to_string(columns) + "x" + std::to_string(rows));
    Frames();
  }
  ~WebCaller() {
    if (socket_ >= 0) ::close(socket_);
  }

  bool Upgraded() const { return upgraded_; }
  void Type(std::string_view keys) { Send("d" + std::string(keys)); }

  bool See(const std::function<bool()> &condition) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Read(left)) return false;
      Frames();
    }
    return true;
  }
  bool SeeText(const std::string &part) { return See([&] { return FindRow(part) > 0; }); }
  int FindRow(const std::string &part) const {
    for (int row = 1; row <= screen.Rows(); ++row) {
      if (screen.Row(row).find(part) != std::string::npos) return row;
    }
    return 0;
  }
  // Waits for `part` in the output after the last text expected.
  bool Expect(const std::string &part) {
    return See([&] {
      const size_t at = output_.find(part, expected_);
      if (at == std::string::npos) return false;
      expected_ = at + part.size();
      return true;
    });
  }

  term::Screen screen;

private:
  void SendRaw(const std::string &bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t sent = ::send(socket_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (sent <= 0) return;
      at += static_cast<size_t>(sent);
    }
  }
  // A client's frame: final, masked with a key of its own.
  void Send(const std::string &text, web::Opcode opcode = web::kText) {
    std::string frame(1, static_cast<char>(0x80 | opcode));
    if (text.size() < 126) {
      frame += static_cast<char>(0x80 | text.size());
    } else {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(text.size() >> 8);
      frame += static_cast<char>(text.size() & 0xFF);
    }
    const char mask[4] = {'\x5a', '\x17', '\xc3', static_cast<char>(++frames_)};
    frame.append(mask, 4);
    for (size_t k = 0; k < text.size(); ++k) frame += static_cast<char>(text[k] ^ mask[k % 4]);
    SendRaw(frame);
  }
  bool Read(milliseconds limit) {
    pollfd wanted{socket_, POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    received_.append(buffer, static_cast<size_t>(got));
    return true;
  }
  // The server's frames so far: output onto the screen, pings answered.
  void Frames() {
    while (received_.size() >= 2) {
      const auto b1 = static_cast<unsigned char>(received_[1]);
      uint64_t size = b1 & 0x7F;
      size_t header = 2;
      if (size >= 126) {
        const size_t extra = size == 126 ? 2 : 8;
        if (received_.size() < header + extra) return;
        size = 0;
        for (size_t k = 0; k < extra; ++k) size = size << 8 | static_cast<unsigned char>(received_[header + k]);
        header += extra;
      }
      if (received_.size() < header + size) return;
      const auto opcode = static_cast<unsigned char>(received_[0]) & 0x0F;
      const std::string payload = received_.substr(header, size);
      received_.erase(0, header + size);
      if (opcode == web::kBinary) {
        screen.Feed(payload);
        output_ += payload;
      } else if (opcode == web::kPing) {
        Send(payload, web::kPong);
      }
    }
  }

  int socket_ = -1;
  bool upgraded_ = false;
  std::string received_, output_;
  size_t expected_ = 0;
  unsigned char frames_ = 0;
};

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

  telnet.Type("G");
  sshProcess.Write("G");
  browser.Type("G");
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
