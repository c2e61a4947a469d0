// The waiting that every network link shares (telnet, SSH, the web): a caller's socket waited on with ppoll
// (so the node's stop signal gets in only while it waits), the inactivity limit, the
// stop request, an optional timer of the transport's own (pings), and the caller's bytes
// queued for the session's reads. A transport says what a readable socket brings.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "board/links/serve_link.h"

namespace board {

class PolledLink : public ServeLink {
public:
  using Clock = std::chrono::steady_clock;

  std::optional<uint8_t> ReadByte(std::chrono::milliseconds wait) override;
  bool Remote() const override { return true; }
  bool Closed() const override { return ended_ != LinkEnd::None; }
  LinkEnd Ended() const override { return ended_; }
  const std::string &Peer() const override { return peer_; }
  // From the connection's measured round trip (SequenceWaitFor).
  std::chrono::milliseconds SequenceWait() const override;
  std::chrono::milliseconds IdleLeft() const override;
  void EndLoginGrace() override {
    options_.loginDeadline = options_.firstByteDeadline = options_.nameDeadline = Clock::time_point::max();
  }

protected:
  PolledLink(int socket, std::string peer, LinkOptions options);

  // The socket is readable: take in what came (Deliver the caller's bytes); false when
  // the caller is gone or broke the protocol.
  virtual bool Receive() = 0;
  // When the transport wants OnTimer called (Clock::time_point::max(): never).
  virtual Clock::time_point TimerDue() const { return Clock::time_point::max(); }
  // false ends the link as a hang-up.
  virtual bool OnTimer() { return true; }

  void Deliver(std::string_view bytes);
  void End(LinkEnd why) {
    if (ended_ == LinkEnd::None) ended_ = why;
  }
  // Sends everything on the (non-blocking) socket; a client that takes nothing for the
  // inactivity limit (two seconds once the link has ended) is gone. false when it is.
  bool SendAll(std::string_view bytes);
  // How SendAll puts bytes on the connection (as send(2) answers), and what it then
  // waits for when they did not go: the socket itself unless the transport wraps it.
  virtual ssize_t SendSome(const char *bytes, size_t size);
  virtual short SendWaitsFor() const;
  // Waits for the socket to become readable until `deadline` with the node's mask;
  // false at the deadline, on a stop request, or when the wait failed.
  bool WaitReadable(Clock::time_point deadline);
  // Waits for the socket until `deadline` and takes in what came; false when the link ended.
  bool Pump(Clock::time_point deadline);
  // The caller's client has shown it is there (a transport's own login done).
  void Heard() { heard_ = true; }
  // Whether a readable socket shows the caller is there; false for a link whose other
  // end says so itself (a link process), which then calls Heard.
  virtual bool ReadableIsHeard() const { return true; }
  void DropInput() {
    input_.clear();
    inputAt_ = 0;
  }

  int socket_;
  std::string peer_;
  LinkOptions options_;

private:
  std::string input_;
  size_t inputAt_ = 0;
  Clock::time_point lastInput_;
  LinkEnd ended_ = LinkEnd::None;
  bool heard_ = false, heardLine_ = false; // anything from the caller; an Enter
  Clock::time_point LoginEnds() const;
};

// What the kernel measured of a connection's round trip: its least (nullopt until a
// sample, or from a kernel that does not say), the smoothed one and its variance.
struct RoundTrips {
  std::optional<std::chrono::microseconds> least;
  std::chrono::microseconds smoothed{0};
  std::chrono::microseconds variance{0};
};

// How long the rest of a key sequence may take on a connection so measured: from the
// least round trip where there is one, for the smoothed one grows with every ACK a
// client delays (a person's terminal between keys), not with the line.
std::chrono::milliseconds SequenceWaitFor(const RoundTrips &measured);

// The round trips of a TCP socket (nullopt for any other).
std::optional<RoundTrips> MeasuredRoundTrips(int socket);

// What is left of `deadline` as a ppoll timeout (zero once it has passed).
timespec TimeLeft(std::chrono::steady_clock::time_point deadline);

// How long a link's last words may take once it has ended.
inline constexpr std::chrono::seconds kLastWordsTime{2};

// How bytes go on a connection: `some` sends what it can now (as send(2) answers, EAGAIN
// when nothing can go), and the socket is then waited on for `waitsFor()`. A transport
// that buffers what it took (SSH) says with `drain` whether all has gone: 1 yes, 0 not
// yet (wait), -1 the connection failed.
struct SendWay {
  int socket;
  std::function<ssize_t(const char *, size_t)> some;
  std::function<short()> waitsFor;
  std::function<int()> drain = {};
};

// The send loop of every link: all of `bytes`, waiting with `waitMask` while the
// connection takes nothing. A stop request (when `stopRequested` is given) cuts what is
// left of the deadline to the last words' time, and `onStop` hears of it. false when a
// send failed or the deadline came first.
bool SendWhole(const SendWay &way, std::string_view bytes, std::chrono::steady_clock::time_point deadline,
               const sigset_t *waitMask, bool (*stopRequested)(), const std::function<void()> &onStop = {});

// Shuts our side and drops what the client still sends until it closes too (the last
// words' time at most), then closes: a socket closed with input unread resets the
// connection, and the client may then lose the last words sent to it.
void CloseGently(int socket);
// Reads and drops what the peer still sends until it closes, for at most kLastWordsTime: a
// socket closed with bytes unread is reset, and the peer may lose what it had not read yet.
void DrainUntilClosed(int socket);

} // namespace board
