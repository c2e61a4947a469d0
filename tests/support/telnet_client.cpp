/*
 * Runs one telnet connection on the caller's thread, with libtelnet between the socket and the
 * received text. ReadSome passes socket bytes to telnet_recv, which calls back through OnEvent
 * into Handle; there data is stored, negotiation is answered and outgoing bytes go to SendRaw.
 * Type takes the opposite way and also ends in SendRaw. Since nothing reads in the background, the
 * server's requests are answered only while a wait or ReadAvailable is running. Once closed_ is
 * set, reading and sending stop.
 */
#include "tests/support/telnet_client.h"

#include <libtelnet.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace support {

namespace {

using Clock = std::chrono::steady_clock;

// The second column is what this side agrees to do, the third what it accepts from the server: the
// server may echo, the client does not. The entry with -1 ends the table.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

int ConnectLoopback(int port, const std::string &source) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one and only the calling address is fixed.
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
      ::close(fd);
      throw std::runtime_error("cannot bind to " + source);
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    // Kept before close, which may change errno.
    int error = errno;
    ::close(fd);
    throw std::runtime_error("connect to port " + std::to_string(port) + ": " + std::strerror(error));
  }
  // Each Type goes out when it is called, as a key does from a terminal: Nagle would hold a
  // byte typed right after another until the server's delayed acknowledgement.
  const int noDelay = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  return fd;
}

} // namespace

void TelnetClient::Free::operator()(telnet_t *telnet) const { telnet_free(telnet); }

// A copy of the source: the arguments' order is unspecified, and the move may come first.
TelnetClient::TelnetClient(int port, Options options)
    : TelnetClient(Adopt{ConnectLoopback(port, std::string(options.source))}, Options(options)) {}

// The client owns the socket from here on, an adopted one too: Close closes it. libtelnet gets
// `this` as its user data, which OnEvent casts back.
TelnetClient::TelnetClient(Adopt socket, Options options)
    : socket_(socket.socket), options_(std::move(options)), telnet_(telnet_init(kOptions, &OnEvent, 0, this)) {
  if (!telnet_) throw std::runtime_error("telnet_init failed");
}

TelnetClient::~TelnetClient() { Close(); }

void TelnetClient::Close() {
  if (socket_ >= 0) ::close(socket_);
  // With -1 stored, a second Close, such as the destructor's after an explicit one, cannot close a
  // descriptor number that has since been reused.
  socket_ = -1;
  closed_ = true;
}

void TelnetClient::Type(std::string_view text) {
  // libtelnet doubles any IAC byte and hands the result back as a TELNET_EV_SEND event, which
  // Handle passes to SendRaw.
  if (!closed_) telnet_send(telnet_.get(), text.data(), text.size());
}

void TelnetClient::SendRaw(std::string_view bytes) {
  size_t sent = 0;
  while (!closed_ && sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

void TelnetClient::Resize(int columns, int rows) {
  // The size is stored even before the server has asked, so the later DO NAWS is answered with the
  // newest one.
  options_.columns = columns;
  options_.rows = rows;
  if (nawsAgreed_) SendWindow();
}

void TelnetClient::SendWindow() {
  // Width then height, each as two bytes with the high one first: 80x24 is 0, 80, 0, 24, and 300
  // columns would begin 1, 44.
  const unsigned char size[4] = {
      static_cast<unsigned char>(options_.columns >> 8), static_cast<unsigned char>(options_.columns & 0xFF),
      static_cast<unsigned char>(options_.rows >> 8), static_cast<unsigned char>(options_.rows & 0xFF)};
  telnet_subnegotiation(telnet_.get(), TELNET_TELOPT_NAWS, reinterpret_cast<const char *>(size), sizeof size);
}

void TelnetClient::OnEvent(telnet_t *, telnet_event_t *event, void *self) {
  static_cast<TelnetClient *>(self)->Handle(*event);
}

void TelnetClient::Handle(const telnet_event_t &event) {
  switch (event.type) {
  case TELNET_EV_DATA:
    for (size_t i = 0; i < event.data.size; ++i) {
      char c = event.data.buffer[i];
      // afterCr_ is a member because CR and NUL may arrive in separate reads. A NUL that does not
      // follow a CR is kept as data.
      if (afterCr_ && c == '\0') {
        afterCr_ = false;
        continue;
      }
      afterCr_ = c == '\r';
      received_ += c;
    }
    break;
  case TELNET_EV_SEND:
    SendRaw({event.data.buffer, event.data.size});
    break;
  case TELNET_EV_DO:
    if (event.neg.telopt == TELNET_TELOPT_NAWS) {
      nawsAgreed_ = true;
      SendWindow();
    }
    break;
  case TELNET_EV_WILL:
    if (event.neg.telopt == TELNET_TELOPT_ECHO) serverWillEcho_ = true;
    break;
  case TELNET_EV_TTYPE:
    if (event.ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet_.get(), options_.terminalType.c_str());
    break;
  default:
    break;
  }
}

// True means the caller may look again, after new bytes or an interrupted call; false means
// nothing came in time, the read failed or the connection is closed.
bool TelnetClient::ReadSome(Clock::time_point deadline) {
  if (closed_) return false;
  pollfd wanted{socket_, POLLIN, 0};
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // poll takes a negative timeout as no limit, so a deadline already past becomes 0, a check
  // without waiting. ReadAvailable relies on this by passing the current time.
  int ready = ::poll(&wanted, 1, static_cast<int>(std::max<long long>(left, 0)));
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  std::array<char, 4096> buffer;
  ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), 0);
  if (got < 0 && errno == EINTR) return true;
  // Zero is the server's orderly end and a negative result a broken connection; both close this
  // side.
  if (got <= 0) {
    Close();
    return false;
  }
  telnet_recv(telnet_.get(), buffer.data(), static_cast<size_t>(got));
  return true;
}

void TelnetClient::ReadAvailable() {
  while (ReadSome(Clock::now())) {
  }
}

bool TelnetClient::WaitFor(const std::function<bool(const std::string &)> &done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done(received_)) {
    // The time left is cut to whole milliseconds, so ReadSome can give up just before the
    // deadline. The clock is therefore asked too, and the loop goes on until it has really passed.
    if (!ReadSome(deadline) && (closed_ || Clock::now() >= deadline)) return done(received_);
  }
  return true;
}

bool TelnetClient::WaitForText(std::string_view text, std::chrono::milliseconds limit) {
  // The mark is not moved by a match: waiting twice for the same text succeeds at once the second
  // time unless Mark is called between.
  return WaitFor([&](const std::string &all) { return all.find(text, mark_) != std::string::npos; }, limit);
}

bool TelnetClient::WaitForClose(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!closed_ && Clock::now() < deadline) ReadSome(deadline);
  return closed_;
}

} // namespace support
