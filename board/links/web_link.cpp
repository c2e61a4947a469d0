/*
 * Answers one HTTP request on a fresh connection and, when it is a valid WebSocket upgrade, turns
 * the connection into a link. AnswerWebRequest reads the head, checks method, host, path and
 * origin in that order, and either sends a response and closes or passes the wire to a WebLink.
 * From then on Receive feeds bytes to Take, which sorts the messages into keys, window sizes,
 * pings and closes, while Write wraps output in binary frames. The flags `writable_` and
 * `closeSent_` decide what may still be sent and how the destructor closes. WebLinkProcess runs
 * the same steps in a process of its own and relays the link to the node.
 */
#include "board/links/web_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "board/links/link_process.h"
#include "board/links/web_assets.h"

namespace board {

namespace {

using Clock = std::chrono::steady_clock;

// Counts the request head with its closing blank line.
constexpr size_t kHeadLimit = 8 * 1024;

// The callbacks hold a reference to `wire`, so the result must not outlive it.
SendWay Through(WebWire &wire) {
  return {wire.Fd(), [&wire](const char *bytes, size_t size) { return wire.Write(bytes, size); },
          [&wire] { return wire.Wants(); }};
}

// The wire is finished before the socket is closed, while the socket can still carry whatever that
// sends.
void CloseGently(WebWire &wire) {
  wire.Finish();
  board::CloseGently(wire.Fd());
}

std::string Response(std::string_view status, std::string_view type, std::string_view body, bool head = false) {
  std::string text = "HTTP/1.1 " + std::string(status) + "\r\n";
  text += "Content-Type: " + std::string(type) + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // no-store: a page kept by the browser's back/forward cache would hold its call open.
  text += "Cache-Control: no-store\r\n"
          "X-Content-Type-Options: nosniff\r\n"
          "X-Frame-Options: DENY\r\n"
          "Content-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'\r\n"
          "Connection: close\r\n\r\n";
  // For HEAD the Content-Length above still gives the full body's size; just the body is left out.
  if (!head) text += body;
  return text;
}

std::string Refusal(std::string_view status) {
  return Response(status, "text/plain; charset=utf-8", std::string(status) + "\n");
}

} // namespace

// The base class is initialised first, so `wire->Fd()` is read before the wire is moved into
// `wire_`. Frames the browser sent right behind its request are taken here, since no later poll of
// the socket would report them.
WebLink::WebLink(std::unique_ptr<WebWire> wire, std::string peer, LinkOptions options, std::string early)
    : PolledLink(wire->Fd(), std::move(peer), std::move(options)), wire_(std::move(wire)), lastHeard_(Clock::now()) {
  if (!early.empty() && !Take(early)) End(LinkEnd::HangUp);
}

WebLink::~WebLink() {
  // A close frame goes out unless one was sent already or the connection is known to be dead; a
  // dead one is closed directly, with no farewell.
  if (writable_ && !closeSent_) SendAll(web::CloseFrame(web::kCloseNormal));
  if (writable_) {
    CloseGently(*wire_);
  } else {
    ::close(socket_);
  }
}

void WebLink::Write(std::string_view bytes) {
  // No data frame may follow a close frame, so output after it is dropped. Empty output makes no
  // frame.
  if (!writable_ || closeSent_ || bytes.empty()) return;
  if (!SendAll(web::EncodeFrame(web::kBinary, bytes))) {
    writable_ = false;
    End(LinkEnd::HangUp);
  }
}

bool WebLink::Receive() {
  // TLS may hold records it has already read off the socket, which a poll does not see.
  do {
    std::array<char, 4096> buffer;
    const ssize_t got = wire_->Read(buffer.data(), buffer.size());
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      // Marks the connection dead, so that the destructor sends nothing on it. When Take ends the
      // link instead, `writable_` stays true and the close is still a gentle one.
      writable_ = false;
      return false;
    }
    // Nothing to read at the moment is no failure: the link stays up and waits for the next poll.
    if (got < 0) return true;
    if (!Take({buffer.data(), static_cast<size_t>(got)})) return false;
  } while (wire_->Buffered());
  return true;
}

bool WebLink::Take(std::string_view bytes) {
  // Any bytes count as a sign of life, even part of a frame, so the ping timer starts over.
  lastHeard_ = Clock::now();
  pinged_ = false;
  if (!reader_.Feed(bytes)) {
    // The client broke the protocol: it is told why, and the connection ends.
    SendAll(web::CloseFrame(reader_.FailCode()));
    closeSent_ = true;
    return false;
  }
  while (std::optional<web::Message> message = reader_.Next()) {
    switch (message->opcode) {
    case web::kText:
      // The first byte tells the page's text messages apart: "dls" delivers the keys "ls",
      // "r80x24" sets 80 columns and 24 rows. Text that is neither is ignored.
      if (!message->payload.empty() && message->payload[0] == 'd') {
        Deliver(web::TypedKeys(std::string_view(message->payload).substr(1)));
      } else if (std::optional<web::WindowSize> size = web::ParseResize(message->payload)) {
        rows_ = size->rows;
        columns_ = size->columns;
      }
      break;
    case web::kPing:
      // The pong carries the ping's own payload back, as the protocol asks.
      if (!SendAll(web::EncodeFrame(web::kPong, message->payload))) return false;
      break;
    case web::kClose:
      SendAll(web::CloseFrame(web::kCloseNormal));
      closeSent_ = true;
      return false;
    default:
      break; // pongs only show the client is there; the page sends no binary messages
    }
  }
  return true;
}

// With the last bytes heard at second 0, the ping is due at second 30 and the end at second 60.
// Both count from `lastHeard_`, which sending the ping does not change.
Clock::time_point WebLink::TimerDue() const { return lastHeard_ + (pinged_ ? 2 : 1) * kPingAfter; }

bool WebLink::OnTimer() {
  if (pinged_) return false; // not even the pong came: the browser is gone
  pinged_ = true;
  return SendAll(web::EncodeFrame(web::kPing, "board"));
}

std::vector<std::string> WebPageHosts(const std::vector<std::string> &configured, const std::string &listen,
                                      int socket) {
  if (!configured.empty()) return configured;
  // The last colon is the one before the port; an IPv6 address such as "[::]:8080" has others
  // inside its brackets.
  const size_t colon = listen.rfind(':');
  std::vector<std::string> hosts = {web::HostName(listen.substr(0, colon == std::string::npos ? listen.size() : colon)),
                                    "localhost"};
  // A listener on every address has no host name of its own to compare with, so the address this
  // connection reached is looked up and added.
  if (hosts[0].empty() || hosts[0] == "0.0.0.0" || hosts[0] == "::" || hosts[0] == "*") {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    char address[NI_MAXHOST];
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&local), &size) == 0 &&
        ::getnameinfo(reinterpret_cast<sockaddr *>(&local), size, address, sizeof address, nullptr, 0, NI_NUMERICHOST) == 0) {
      std::string name = address;
      if (name.starts_with("::ffff:") && name.find('.') != std::string::npos) name = name.substr(7); // v4 on a v6 socket
      hosts.push_back(name);
    }
  }
  return hosts;
}

// Owns `socket` from here on: it is closed on the paths that return nullptr, and otherwise belongs
// to the link. The socket is made non-blocking first, because the waiting is done in ppoll, where
// the deadline and a stop request can end it.
std::unique_ptr<WebLink> AnswerWebRequest(int socket, const std::string &peer, const LinkOptions &options,
                                          const WebPage &page, Clock::time_point deadline,
                                          const std::function<void(const std::string &)> &failure) {
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
  std::unique_ptr<WebWire> wire;
  if (page.tls != nullptr) {
    std::string why;
    wire = AcceptTls(socket, *page.tls, deadline, options.waitMask, options.stopRequested, why);
    if (!wire) {
      if (failure) failure(why);
      ::close(socket);
      return nullptr;
    }
  } else {
    wire = PlainWire(socket);
  }
  std::string received;
  size_t headEnd = std::string::npos;
  bool readable = false; // TLS may have read the head's start with its handshake
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    // The size is checked between reads, so `received` can reach 8191 + 2048 = 10239 bytes; the
    // head's exact length is checked after the loop.
    if (received.size() >= kHeadLimit || Clock::now() >= deadline) break;
    // Waits only when the last read brought nothing and the wire holds nothing: bytes already
    // taken off the socket would not wake the poll.
    if (!readable && !wire->Buffered()) {
      // A TLS read may have to wait until the socket can be written, so the wire's own wish goes
      // before POLLIN.
      pollfd wanted{socket, static_cast<short>(wire->Wants() != 0 ? wire->Wants() : POLLIN), 0};
      const timespec timeout = TimeLeft(deadline);
      const int ready = ::ppoll(&wanted, 1, &timeout, options.waitMask);
      if (options.stopRequested && options.stopRequested()) break;
      // A timeout or an interrupted wait goes back to the loop's checks, where the deadline ends
      // it.
      if (ready <= 0) continue;
    }
    std::array<char, 2048> buffer;
    const ssize_t got = wire->Read(buffer.data(), buffer.size());
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      ::close(socket);
      return nullptr;
    }
    readable = got > 0; // more may wait: read on until the wire says to wait
    if (got > 0) received.append(buffer.data(), static_cast<size_t>(got));
  }
  // Sends the response within 10 seconds, closes, and returns nullptr so that callers can return
  // its result directly.
  const auto answer = [&](const std::string &response) {
    SendWhole(Through(*wire), response, Clock::now() + std::chrono::seconds(10), options.waitMask, options.stopRequested);
    CloseGently(*wire);
    return nullptr;
  };
  // The limit is the head's, its blank line included, however the reads cut it.
  if (headEnd != std::string::npos && headEnd + 4 > kHeadLimit) return answer(Refusal("431 Request Header Fields Too Large"));
  // The head never became complete: too long gets an answer, while a passed deadline or a stop
  // request just closes the socket.
  if (headEnd == std::string::npos) {
    if (received.size() >= kHeadLimit) return answer(Refusal("431 Request Header Fields Too Large"));
    ::close(socket);
    return nullptr;
  }
  const std::optional<web::HttpRequest> request = web::ParseRequest(std::string_view(received).substr(0, headEnd));
  if (!request) return answer(Refusal("400 Bad Request"));
  const bool head = request->method == "HEAD";
  if (request->method != "GET" && !head) return answer(Refusal("405 Method Not Allowed"));
  // A page another name leads to (a name rebound to this address) reads nothing here.
  if (!web::HostAllowed(request->Header("Host"), page.hosts)) return answer(Refusal("403 Forbidden"));
  // The query is cut off, so "/page.js?v=2" finds "/page.js"; without a question mark the whole
  // target is kept.
  const std::string path = request->target.substr(0, request->target.find('?'));

  if (path == "/" || path == "/index.html") {
    return answer(Response("200 OK", "text/html; charset=utf-8", WebPageHtml(page.title), head));
  }
  if (std::optional<WebFile> file = FindWebFile(path)) return answer(Response("200 OK", file->type, file->body, head));
  if (path != "/ws") return answer(Refusal("404 Not Found"));

  // A WebSocket key is 16 bytes in base64, which is 24 characters. The length is checked here, not
  // the decoding.
  const std::optional<std::string> key = request->Header("Sec-WebSocket-Key");
  if (!request->HeaderHas("Upgrade", "websocket") || !request->HeaderHas("Connection", "upgrade") || !key ||
      key->size() != 24 || request->Header("Sec-WebSocket-Version") != "13") {
    return answer(Refusal("400 Bad Request"));
  }
  // Another site's page could otherwise open a WebSocket here with the caller's browser.
  if (!web::SameOrigin(request->Header("Origin"), request->Header("Host"), page.tls != nullptr)) {
    return answer(Refusal("403 Forbidden"));
  }
  const std::string upgrade = "HTTP/1.1 101 Switching Protocols\r\n"
                              "Upgrade: websocket\r\n"
                              "Connection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " +
                              web::AcceptKey(*key) + "\r\n\r\n";
  if (!SendWhole(Through(*wire), upgrade, Clock::now() + std::chrono::seconds(10), options.waitMask,
                 options.stopRequested)) {
    ::close(socket);
    return nullptr;
  }
  // The 4 skips the blank line that ends the head; what follows it may already be the first
  // frames.
  return std::make_unique<WebLink>(std::move(wire), peer, options, received.substr(headEnd + 4));
}

void WebLinkProcess(int socket, int node, const WebPage &page, Clock::time_point deadline,
                    std::chrono::milliseconds inactivity) {
  if (!AwaitStart(socket, node)) {
    ::close(node);
    return;
  }
  LinkOptions options;
  options.inactivityLimit = inactivity;
  // Notes are collected while the request is answered, so they reach the node ahead of the frames
  // that describe the link.
  std::string notes;
  std::unique_ptr<WebLink> link = AnswerWebRequest(socket, {}, options, page, deadline, [&](const std::string &why) {
    notes += frame::Encode(frame::Note, "web: " + why);
  });
  // No link came of the request, so the node gets just the notes, and closing its socket tells it
  // the connection is over.
  if (!link) {
    [[maybe_unused]] ssize_t sent = ::send(node, notes.data(), notes.size(), MSG_NOSIGNAL);
    ::close(node);
    return;
  }
  // The node learns that the link speaks UTF-8 and which terminal it has before it is told that
  // the link is up.
  Relay(*link, socket, node,
        notes + frame::Encode(frame::Utf8Only, {}) + frame::Encode(frame::TerminalType, link->TerminalType()) +
            frame::Encode(frame::LinkUp, {}));
}

} // namespace board
