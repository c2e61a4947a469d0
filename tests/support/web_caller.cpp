/*
 * Acts as a browser's web socket for a test, over plain TCP or TLS. The constructor connects, asks
 * for the upgrade and sends the window size. From then on Read appends raw bytes to received_, and
 * Frames cuts whole frames out of it and passes their output to the screen and to output_. See
 * repeats these two until a condition holds, and Expect and SeeClosed are built on it.
 */
#include "tests/support/web_caller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/links/web_socket.h"

namespace servetest {

namespace web = board::web;
constexpr char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

// A connect, TLS handshake or upgrade that fails ends the constructor early without an exception.
WebCaller::WebCaller(int port, int rows, int columns, WebCallerOptions options) : screen(rows, columns) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return;
  if (options.tls) {
    context_ = SSL_CTX_new(TLS_client_method());
    if (options.maxTlsVersion != 0) {
      // The minimum is lowered as well, since a default minimum above the requested maximum would
      // leave no version to offer.
      SSL_CTX_set_min_proto_version(context_, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(context_, options.maxTlsVersion);
      SSL_CTX_set_security_level(context_, 0); // an old client as it is, not as OpenSSL would cut it down
    }
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, socket_);
    if (SSL_connect(ssl_) != 1) {
      SSL_free(ssl_);
      // Cleared so that the destructor does not free it a second time.
      ssl_ = nullptr;
      return;
    }
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string origin = options.origin.empty() ? (options.tls ? "https://" : "http://") + host : options.origin;
  SendRaw("GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kKey +
          "\r\nSec-WebSocket-Version: 13\r\n\r\n");
  while (received_.find("\r\n\r\n") == std::string::npos && Read(kDeadline)) {
  }
  const size_t end = received_.find("\r\n\r\n");
  if (end == std::string::npos) return;
  answer_ = received_.substr(0, end);
  // The status alone is not enough: the server must also return the accept value that belongs to
  // the key sent.
  upgraded_ = answer_.rfind("HTTP/1.1 101 ", 0) == 0 &&
              answer_.find("Sec-WebSocket-Accept: " + web::AcceptKey(kKey)) != std::string::npos;
  // Bytes after the blank line already belong to the first frames. They stay in received_, and the
  // Frames call below takes them without another read.
  received_.erase(0, end + 4);
  if (!upgraded_) return;
  Resize(rows, columns);
  Frames();
}

WebCaller::~WebCaller() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (context_ != nullptr) SSL_CTX_free(context_);
  if (socket_ >= 0) ::close(socket_);
}

bool WebCaller::See(const std::function<bool()> &condition, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tried before each read, so output that has already arrived satisfies it
  // without waiting.
  while (!condition()) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Read(left)) return false;
    Frames();
  }
  return true;
}

int WebCaller::FindRow(const std::string &part) const {
  for (int row = 1; row <= screen.Rows(); ++row) {
    if (screen.Row(row).find(part) != std::string::npos) return row;
  }
  // Rows count from 1, which leaves 0 to mean not found.
  return 0;
}

bool WebCaller::Expect(const std::string &part) {
  return See([&] {
    // The search starts after the previous match, so expected texts must come in order and each
    // match is used once. With "ab ab" received, the first Expect("ab") moves expected_ from 0 to
    // 2, the second to 5, and a third waits for more.
    const size_t at = output_.find(part, expected_);
    if (at == std::string::npos) return false;
    expected_ = at + part.size();
    return true;
  });
}

bool WebCaller::SeeClosed(milliseconds limit) {
  See([&] { return closed_; }, limit);
  // When the connection just ends, Read sets closed_ and See returns false without trying the
  // condition again, so the flag is the answer here, not See's result.
  return closed_;
}

bool WebCaller::ReadAvailable() {
  const size_t before = output_.size();
  while (!closed_ && Read(milliseconds(0))) Frames();
  // True only when output arrived; a ping alone does not count.
  return output_.size() != before;
}

void WebCaller::SendRaw(const std::string &bytes) {
  for (size_t at = 0; at < bytes.size();) {
    // Either call may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a send to a
    // closed connection fail instead of raising SIGPIPE.
    const ssize_t sent = ssl_ != nullptr ? SSL_write(ssl_, bytes.data() + at, static_cast<int>(bytes.size() - at))
                                         : ::send(socket_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return;
    at += static_cast<size_t>(sent);
  }
}

// A client's frame: final, masked with a key of its own.
void WebCaller::Send(const std::string &text, int opcode) {
  std::string frame(1, static_cast<char>(0x80 | opcode));
  // From 126 bytes on, the length follows in two bytes, high byte first: 300 gives 1 and 44. The
  // text must not exceed 65535 bytes.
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

bool WebCaller::Read(milliseconds limit) {
  if (closed_) return false;
  // Bytes OpenSSL has already decrypted no longer show on the socket, so polling for them would
  // wait in vain.
  if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
    pollfd wanted{socket_, POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(limit.count())) <= 0) return false;
  }
  char buffer[4096];
  const ssize_t got = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof buffer) : ::recv(socket_, buffer, sizeof buffer, 0);
  if (got <= 0) {
    closed_ = true;
    return false;
  }
  received_.append(buffer, static_cast<size_t>(got));
  return true;
}

// The server's frames so far: output onto the screen, pings answered, a close noted.
void WebCaller::Frames() {
  while (received_.size() >= 2) {
    const auto b1 = static_cast<unsigned char>(received_[1]);
    uint64_t size = b1 & 0x7F;
    size_t header = 2;
    if (size >= 126) {
      // A size of 126 announces two length bytes and 127 eight, high byte first: 1 and 44 give 1 *
      // 256 + 44 = 300, with the payload starting at byte 4.
      const size_t extra = size == 126 ? 2 : 8;
      if (received_.size() < header + extra) return;
      size = 0;
      for (size_t k = 0; k < extra; ++k) size = size << 8 | static_cast<unsigned char>(received_[header + k]);
      header += extra;
    }
    // An incomplete frame stays in received_ untouched until a later read brings the rest.
    if (received_.size() < header + size) return;
    const auto opcode = static_cast<unsigned char>(received_[0]) & 0x0F;
    const std::string payload = received_.substr(header, size);
    received_.erase(0, header + size);
    if (opcode == web::kBinary) {
      screen.Feed(payload);
      output_ += payload;
    } else if (opcode == web::kPing) {
      // A pong has to carry the ping's payload back.
      Send(payload, web::kPong);
    } else if (opcode == web::kClose) {
      closed_ = true;
    }
  }
}

} // namespace servetest
