// The page's door over real sockets: the names it answers to (a name rebound to a loopback
// board reads nothing) and the size of a request's head, however the reads cut it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

// Sends raw HTTP requests to the web port over loopback sockets and compares only the status line
// that comes back. The static helpers build the request text, and StatusLine opens a fresh
// connection for each one, so no case depends on an earlier one's connection. Each test starts the
// server itself, after any setting it changes, because webPort is checked only once the server is
// up.
class ServeWebDoor : public ServedBoard {
protected:
  // The first line of the answer to `request`, sent in pieces of `piece` bytes.
  std::string StatusLine(const std::string &request, size_t piece = 0) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(webPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      ::close(socket);
      return "no connection";
    }
    const int noDelay = 1; // each piece its own segment
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // Zero means the whole request in one send; left at zero, the loop below would never advance.
    if (piece == 0) piece = request.size();
    for (size_t at = 0; at < request.size(); at += piece) {
      const std::string part = request.substr(at, piece);
      // A failed send only ends the sending: an answer may already be waiting, for example a
      // refusal sent before the last piece, so the read still follows. MSG_NOSIGNAL keeps a closed
      // peer from killing the test with SIGPIPE.
      if (::send(socket, part.data(), part.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(part.size())) break;
    }
    std::string answer;
    char buffer[4096];
    pollfd wanted{socket, POLLIN, 0};
    while (answer.find("\r\n") == std::string::npos && ::poll(&wanted, 1, static_cast<int>(kDeadline.count())) > 0) {
      const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<size_t>(got));
    }
    ::close(socket);
    // Without a line end, find gives npos and whatever arrived is returned, an empty string if
    // nothing did.
    return answer.substr(0, answer.find("\r\n"));
  }
  // An empty `host` leaves the Host line out altogether. Each line in `more` must bring its own
  // line end, since only the blank line is added after it.
  static std::string Get(const std::string &path, const std::string &host, const std::string &more = {}) {
    return "GET " + path + " HTTP/1.1\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n") + more + "\r\n";
  }
  static std::string Upgrade(const std::string &host) {
    return Get("/ws", host,
               "Origin: http://" + host +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n");
  }
  // A request head of exactly `size` bytes, its blank line included.
  static std::string HeadOf(size_t size) {
    const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ", end = "\r\n\r\n";
    // For 8192 the fixed parts take 40 and 4 bytes, leaving 8148 of padding. A size under 44 would
    // wrap the unsigned subtraction.
    return start + std::string(size - start.size() - end.size(), 'p') + end;
  }
};

TEST_F(ServeWebDoor, ThePageAnswersOnlyToItsOwnNamesAndAnotherHostOrOriginIsRefused) {
  StartServer();
  ASSERT_GT(webPort, 0);
  const std::string port = ":" + std::to_string(webPort);
  struct Case {
    std::string request, status;
  } cases[] = {
      {Get("/", "127.0.0.1" + port), "HTTP/1.1 200 OK"},
      {Get("/page.js", "LocalHost" + port), "HTTP/1.1 200 OK"},
      {Get("/", "localhost."), "HTTP/1.1 200 OK"},
      {Get("/", "rebound.example" + port), "HTTP/1.1 403 Forbidden"},
      {Get("/", "127.0.0.1.rebound.example"), "HTTP/1.1 403 Forbidden"},
      {Get("/", ""), "HTTP/1.1 403 Forbidden"},
      {Upgrade("rebound.example" + port), "HTTP/1.1 403 Forbidden"}, // Host and Origin agree, on another name
      {Upgrade("127.0.0.1" + port), "HTTP/1.1 101 Switching Protocols"},
  };
  for (const Case &c : cases) EXPECT_EQ(StatusLine(c.request), c.status) << c.request;
  // The upgraded connection was dropped right after its 101, so its node must come free again.
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
}

TEST_F(ServeWebDoor, WebHostsNamesThePagesNamesInsteadOfTheAddressAndLocalhost) {
  SetServe("web hosts", "bbs.example, Board.Example");
  StartServer();
  ASSERT_GT(webPort, 0);
  const std::string port = ":" + std::to_string(webPort);
  EXPECT_EQ(StatusLine(Get("/", "bbs.example" + port)), "HTTP/1.1 200 OK");
  // Set as Board.Example and asked for in lower case without a port: neither difference matters.
  EXPECT_EQ(StatusLine(Get("/", "board.example")), "HTTP/1.1 200 OK");
  EXPECT_EQ(StatusLine(Get("/", "127.0.0.1" + port)), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(StatusLine(Get("/", "localhost" + port)), "HTTP/1.1 403 Forbidden");
}

TEST_F(ServeWebDoor, AHeadPastEightKibibytesIsRefusedHoweverItIsSplitIntoReads) {
  StartServer();
  ASSERT_GT(webPort, 0);
  // With 2047, four pieces carry 8188 bytes, so the fifth holds just the blank line of the
  // 8192-byte head; with 4096, the 8193rd byte travels alone.
  for (size_t piece : {size_t{0}, size_t{1000}, size_t{2047}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(StatusLine(HeadOf(8192), piece), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(HeadOf(8193), piece), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(StatusLine(HeadOf(9 * 1024), piece), "HTTP/1.1 431 Request Header Fields Too Large");
  }
}

} // namespace
} // namespace servetest
