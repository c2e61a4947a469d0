#include "board/links/polled_link.h"

#include <fcntl.h>
// The kernel's own tcp_info: glibc's copy stops short of the least round trip.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cerrno>
#include <utility>

namespace board {

timespec TimeLeft(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  if (deadline == steady_clock::time_point::max()) deadline = steady_clock::now() + hours(24);
  auto left = std::max(deadline - steady_clock::now(), steady_clock::duration::zero());
  auto whole = duration_cast<seconds>(left);
  return {static_cast<time_t>(whole.count()), static_cast<long>(duration_cast<nanoseconds>(left - whole).count())};
}

std::chrono::milliseconds SequenceWaitFor(const RoundTrips &measured) {
  using std::chrono::microseconds;
  microseconds wait;
  if (measured.least) {
    // The rest may wait for our ACK of the ESC: one least round trip, and the floor for
    // an ACK held back on either side.
    wait = *measured.least + CallerLink::kSequenceWaitLeast;
  } else {
    // A retransmission timeout's worth (one round trip and four variances), for a client
    // may send the rest only once the first part is acknowledged.
    wait = measured.smoothed + 4 * measured.variance;
  }
  return std::clamp(std::chrono::ceil<std::chrono::milliseconds>(wait), CallerLink::kSequenceWaitLeast,
                    CallerLink::kSequenceWaitMost);
}

std::optional<RoundTrips> MeasuredRoundTrips(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_rttvar) + sizeof info.tcpi_rttvar)
    return std::nullopt;
  RoundTrips measured{std::nullopt, std::chrono::microseconds(info.tcpi_rtt),
                      std::chrono::microseconds(info.tcpi_rttvar)};
  // The kernel's least is over a window of minutes, so it stays fresh; all ones until a
  // first sample, and absent from an older kernel's answer.
  if (size >= offsetof(tcp_info, tcpi_min_rtt) + sizeof info.tcpi_min_rtt && info.tcpi_min_rtt != ~0U &&
      info.tcpi_min_rtt != 0)
    measured.least = std::chrono::microseconds(info.tcpi_min_rtt);
  return measured;
}

PolledLink::PolledLink(int socket, std::string peer, LinkOptions options)
    : socket_(socket), peer_(std::move(peer)), options_(std::move(options)), lastInput_(Clock::now()) {
  // An answer to a key goes out at once, not after the ACK of the one before (Nagle).
  const int noDelay = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

std::chrono::milliseconds PolledLink::SequenceWait() const {
  const std::optional<RoundTrips> measured = MeasuredRoundTrips(socket_);
  return measured ? SequenceWaitFor(*measured) : kSequenceWaitMost;
}

std::chrono::milliseconds PolledLink::IdleLeft() const {
  auto left = lastInput_ + options_.inactivityLimit - Clock::now();
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

std::optional<uint8_t> PolledLink::ReadByte(std::chrono::milliseconds wait) {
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

void PolledLink::Deliver(std::string_view given) {
  // A NUL is no key: clients send it to keep a line open, and it must not count as the
  // caller being there.
  std::string bytes(given);
  std::erase(bytes, '\0');
  if (bytes.empty()) return;
  if (inputAt_ == input_.size()) {
    input_.clear();
    inputAt_ = 0;
  }
  input_ += bytes;
  lastInput_ = Clock::now();
  if (bytes.find('\r') != std::string::npos) heardLine_ = true;
}

PolledLink::Clock::time_point PolledLink::LoginEnds() const {
  return std::min({options_.loginDeadline, heard_ ? Clock::time_point::max() : options_.firstByteDeadline,
                   heardLine_ ? Clock::time_point::max() : options_.nameDeadline});
}

bool PolledLink::WaitReadable(Clock::time_point deadline) {
  pollfd wanted{socket_, POLLIN, 0};
  const timespec timeout = TimeLeft(deadline);
  const int ready = ::ppoll(&wanted, 1, &timeout, options_.waitMask);
  if (options_.stopRequested && options_.stopRequested()) End(LinkEnd::Stop);
  if (ready < 0 && errno != EINTR) End(LinkEnd::HangUp);
  return ready > 0 && ended_ == LinkEnd::None;
}

bool PolledLink::Pump(Clock::time_point deadline) {
  if (options_.stopRequested && options_.stopRequested()) End(LinkEnd::Stop);
  const auto idleDeadline = lastInput_ + options_.inactivityLimit;
  if (Clock::now() >= idleDeadline) End(LinkEnd::Inactivity);
  const auto loginEnds = LoginEnds();
  if (Clock::now() >= loginEnds) End(LinkEnd::LoginGrace);
  if (ended_ != LinkEnd::None) return false;

  const auto timer = TimerDue();
  if (Clock::now() >= timer) {
    if (!OnTimer()) End(LinkEnd::HangUp);
    return ended_ == LinkEnd::None;
  }
  if (WaitReadable(std::min({deadline, idleDeadline, timer, loginEnds}))) {
    if (ReadableIsHeard()) heard_ = true; // any byte at all, a telnet client's answers too
    if (!Receive()) End(LinkEnd::HangUp);
  }
  return ended_ == LinkEnd::None;
}

bool PolledLink::SendAll(std::string_view bytes) {
  const auto deadline = Clock::now() + (ended_ == LinkEnd::None ? options_.inactivityLimit : kLastWordsTime);
  return SendWhole({socket_, [this](const char *from, size_t size) { return SendSome(from, size); },
                    [this] { return SendWaitsFor(); }},
                   bytes, deadline, options_.waitMask, options_.stopRequested, [this] { End(LinkEnd::Stop); });
}

bool SendWhole(const SendWay &way, std::string_view bytes, std::chrono::steady_clock::time_point deadline,
               const sigset_t *waitMask, bool (*stopRequested)(), const std::function<void()> &onStop) {
  using Clock = std::chrono::steady_clock;
  size_t sent = 0;
  for (;;) {
    if (sent < bytes.size()) {
      const ssize_t n = way.some(bytes.data() + sent, bytes.size() - sent);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return false;
    } else {
      const int drained = way.drain ? way.drain() : 1;
      if (drained != 0) return drained > 0;
    }
    if (Clock::now() >= deadline) return false;
    pollfd wanted{way.socket, way.waitsFor(), 0};
    const timespec timeout = TimeLeft(deadline);
    ::ppoll(&wanted, 1, &timeout, waitMask);
    if (stopRequested != nullptr && stopRequested()) {
      if (onStop) onStop();
      deadline = std::min(deadline, Clock::now() + kLastWordsTime);
    }
  }
}

void DrainUntilClosed(int socket) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kLastWordsTime;
  std::array<char, 512> ignored;
  while (Clock::now() < deadline) {
    pollfd wanted{socket, POLLIN, 0};
    const timespec timeout = TimeLeft(deadline);
    // Nothing came in time, or the wait itself failed: there is no more to drop.
    if (::ppoll(&wanted, 1, &timeout, nullptr) <= 0) break;
    const ssize_t got = ::recv(socket, ignored.data(), ignored.size(), 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
}

void CloseGently(int socket) {
  if (::shutdown(socket, SHUT_WR) == 0) DrainUntilClosed(socket);
  ::close(socket);
}

ssize_t PolledLink::SendSome(const char *bytes, size_t size) { return ::send(socket_, bytes, size, MSG_NOSIGNAL); }

short PolledLink::SendWaitsFor() const { return POLLOUT; }

} // namespace board
