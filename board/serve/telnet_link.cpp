#include "board/serve/telnet_link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <utility>

namespace board {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLastWordsTime = std::chrono::seconds(2);
// How long a client may take to answer a change of mode (a client that never answers
// gets the standard mode's escaping, which is safe either way).
constexpr auto kNegotiationTime = std::chrono::seconds(2);

timespec Until(Clock::time_point deadline) {
  auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

} // namespace

TelnetLink::TelnetLink(int socket, std::string peer, Options options)
    : socket_(socket), peer_(std::move(peer)), options_(options), lastInput_(Clock::now()) {
  ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
  // Every write is a whole answer already; Nagle would hold the second of two back to
  // back (the menu's echo, then the module's screen) until the client's delayed ACK.
  const int noDelay = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  Flush();
}

TelnetLink::~TelnetLink() {
  // Closing a socket with input still unread resets the connection, and the client may
  // then lose the last words sent to it. So our side is shut first, and what the client
  // still sends is read and dropped until it closes too (for a short while at most).
  if (writable_ && ::shutdown(socket_, SHUT_WR) == 0) {
    const auto deadline = Clock::now() + kLastWordsTime;
    std::array<char, 512> ignored;
    while (Clock::now() < deadline) {
      pollfd wanted{socket_, POLLIN, 0};
      const timespec timeout = Until(deadline);
      if (::ppoll(&wanted, 1, &timeout, nullptr) == 0) break;
      const ssize_t got = ::recv(socket_, ignored.data(), ignored.size(), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
  }
  ::close(socket_);
}

std::chrono::milliseconds SequenceWaitFor(std::chrono::microseconds roundTrip, std::chrono::microseconds variance) {
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(roundTrip + 4 * variance);
  return std::clamp(wait, CallerLink::kSequenceWaitLeast, CallerLink::kSequenceWaitMost);
}

std::chrono::milliseconds TelnetLink::SequenceWait() const {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || size < offsetof(tcp_info, tcpi_rttvar) + sizeof info.tcpi_rttvar)
    return kSequenceWaitMost;
  return SequenceWaitFor(std::chrono::microseconds(info.tcpi_rtt), std::chrono::microseconds(info.tcpi_rttvar));
}

std::chrono::milliseconds TelnetLink::IdleLeft() const {
  auto left = lastInput_ + options_.inactivityLimit - Clock::now();
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

void TelnetLink::Write(std::string_view bytes) {
  if (!writable_) return;
  telnet_.Send(bytes);
  Flush();
}

void TelnetLink::SetTransferMode(bool on) {
  if (!writable_) return;
  telnet_.SetTransferMode(on);
  Flush();
  const auto deadline = Clock::now() + kNegotiationTime;
  while (!telnet_.TransferModeSettled() && ended_ == LinkEnd::None && Clock::now() < deadline) Pump(deadline);
  if (on) {
    input_.clear();
    inputAt_ = 0;
  }
}

std::optional<uint8_t> TelnetLink::ReadByte(std::chrono::milliseconds wait) {
  if (ended_ != LinkEnd::None) {
    if (options_.readAfterEnd) options_.readAfterEnd();
    return std::nullopt;
  }
  const auto deadline = wait.count() < 0 ? Clock::time_point::max() : Clock::now() + wait;
  while (ended_ == LinkEnd::None) {
    if (inputAt_ < input_.size()) return static_cast<uint8_t>(input_[inputAt_++]);
    if (!Pump(deadline)) break;
    if (inputAt_ == input_.size() && Clock::now() >= deadline) break;
  }
  return std::nullopt;
}

bool TelnetLink::Pump(Clock::time_point deadline) {
  if (options_.stopRequested && options_.stopRequested()) End(LinkEnd::Stop);
  const auto idleDeadline = lastInput_ + options_.inactivityLimit;
  if (Clock::now() >= idleDeadline) End(LinkEnd::Inactivity);
  if (Clock::now() >= options_.loginDeadline) End(LinkEnd::LoginGrace);
  if (ended_ != LinkEnd::None) return false;

  pollfd wanted{socket_, POLLIN, 0};
  const timespec timeout = Until(std::min({deadline, idleDeadline, options_.loginDeadline}));
  const int ready = ::ppoll(&wanted, 1, &timeout, options_.waitMask);
  if (options_.stopRequested && options_.stopRequested()) End(LinkEnd::Stop);
  if (ready < 0 && errno != EINTR) End(LinkEnd::HangUp);
  if (ended_ != LinkEnd::None) return false;
  if (ready <= 0) return true;

  std::array<char, 4096> buffer;
  const ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), 0);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
    End(LinkEnd::HangUp);
    writable_ = false;
    return false;
  }
  if (got < 0) return true;
  telnet_.Receive({buffer.data(), static_cast<size_t>(got)});
  Flush(); // negotiation answers
  if (telnet_.Failed()) End(LinkEnd::HangUp);
  std::string data = telnet_.TakeInput();
  // A NUL is no key: clients and scripts send it to keep a line open, and it must not
  // count as the caller being there.
  std::erase(data, '\0');
  if (!data.empty()) {
    if (inputAt_ == input_.size()) {
      input_.clear();
      inputAt_ = 0;
    }
    input_ += data;
    lastInput_ = Clock::now();
  }
  return ended_ == LinkEnd::None;
}

void TelnetLink::Flush() {
  const std::string out = telnet_.TakeOutput();
  size_t sent = 0;
  // A client that takes nothing for as long as the inactivity limit is gone; once the
  // link has ended for another reason, the last words get a short while only.
  auto deadline = Clock::now() + options_.inactivityLimit;
  bool shortened = false;
  while (sent < out.size() && writable_) {
    if (ended_ != LinkEnd::None && !shortened) {
      deadline = std::min(deadline, Clock::now() + kLastWordsTime);
      shortened = true;
    }
    const ssize_t n = ::send(socket_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if ((n < 0 && errno != EAGAIN) || Clock::now() >= deadline) {
      End(LinkEnd::HangUp);
      writable_ = false;
      break;
    }
    pollfd wanted{socket_, POLLOUT, 0};
    const timespec timeout = Until(deadline);
    ::ppoll(&wanted, 1, &timeout, options_.waitMask);
    if (options_.stopRequested && options_.stopRequested()) End(LinkEnd::Stop);
  }
}

void TelnetLink::End(LinkEnd why) {
  if (ended_ == LinkEnd::None) ended_ = why;
}

} // namespace board
