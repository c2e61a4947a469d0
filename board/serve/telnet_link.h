// The caller's link over a telnet connection: a connected socket and the telnet protocol
// on it. Owns the socket. The link ends when the caller hangs up, when the caller types
// nothing for the inactivity limit, when the login grace runs out, or when the node is
// told to stop (SIGTERM); after that it reads nothing, and what is written still goes out
// unless the caller is gone.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "board/serve/serve_link.h"
#include "board/serve/telnet.h"

namespace board {

// How long the rest of a key sequence may take on a connection with this smoothed round
// trip and variance: a retransmission timeout's worth (one round trip and four
// variances), for a client may send the rest only once the first part is acknowledged.
std::chrono::milliseconds SequenceWaitFor(std::chrono::microseconds roundTrip, std::chrono::microseconds variance);

class TelnetLink : public ServeLink {
public:
  struct Options {
    std::chrono::milliseconds inactivityLimit{std::chrono::minutes(10)};
    // The link ends here unless EndLoginGrace was called before: the login's time limit,
    // counted from the connection, which no input moves.
    std::chrono::steady_clock::time_point loginDeadline = std::chrono::steady_clock::time_point::max();
    // The signal mask to wait with (ppoll), so a blocked SIGTERM is let in exactly while
    // the node waits; null waits with the current mask.
    const sigset_t *waitMask = nullptr;
    // Tells the link that the node was told to stop (read after every wait).
    bool (*stopRequested)() = nullptr;
    // Called by every read after the link ended, so the node can see a module that goes
    // on reading from a caller who is gone.
    std::function<void()> readAfterEnd;
  };

  // Takes `socket` and sends the opening negotiation.
  TelnetLink(int socket, std::string peer, Options options);
  ~TelnetLink() override;
  TelnetLink(const TelnetLink &) = delete;
  TelnetLink &operator=(const TelnetLink &) = delete;

  // Bytes for the caller's terminal (already translated for it). A client that takes
  // nothing for the inactivity limit counts as hung up.
  void Write(std::string_view bytes) override;

  // The caller's next data byte, waiting at most `wait` (negative: until one comes or the
  // link ends); nullopt when none came in time or the link has ended.
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds wait) override;

  // The caller's window height from NAWS; 0 while unknown.
  int WindowRows() const override { return telnet_.Rows(); }
  // Binary mode both ways for a transfer (waiting a moment for the client's answers, so
  // the first bytes of the transfer already go in the agreed mode); the caller's typing
  // before it is dropped.
  void SetTransferMode(bool on) override;
  int WindowColumns() const override { return telnet_.Columns(); }
  // From the kernel's smoothed round trip of the connection and its variance (TCP_INFO).
  std::chrono::milliseconds SequenceWait() const override;
  std::chrono::milliseconds IdleLeft() const override;
  bool Remote() const override { return true; }
  bool Closed() const override { return ended_ != LinkEnd::None; }
  int Columns() const { return telnet_.Columns(); }
  std::string TerminalType() const override { return telnet_.TerminalType(); }
  const std::string &Peer() const override { return peer_; }
  Transport Kind() const override { return Transport::Telnet; }

  LinkEnd Ended() const override { return ended_; }
  void EndLoginGrace() override { options_.loginDeadline = std::chrono::steady_clock::time_point::max(); }

private:
  // Waits for the socket until `deadline` and takes in what came; false when the link ended.
  bool Pump(std::chrono::steady_clock::time_point deadline);
  void Flush();
  void End(LinkEnd why);

  int socket_;
  std::string peer_;
  Options options_;
  Telnet telnet_;
  std::string input_;
  size_t inputAt_ = 0;
  std::chrono::steady_clock::time_point lastInput_;
  LinkEnd ended_ = LinkEnd::None;
  bool writable_ = true;
};

} // namespace board
