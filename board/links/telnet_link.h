// The caller's link over a telnet connection: a connected socket and the telnet protocol
// on it. Owns the socket. The link ends when the caller hangs up, when the caller types
// nothing for the inactivity limit, when the login grace runs out, or when the node is
// told to stop (SIGTERM); after that it reads nothing, and what is written still goes out
// unless the caller is gone.
#pragma once

#include <string>
#include <string_view>

#include "board/links/polled_link.h"
#include "board/links/telnet.h"

namespace board {

class TelnetLink : public PolledLink {
public:
  using Options = LinkOptions;

  // Takes `socket` and sends the opening negotiation.
  TelnetLink(int socket, std::string peer, Options options);
  ~TelnetLink() override;
  TelnetLink(const TelnetLink &) = delete;
  TelnetLink &operator=(const TelnetLink &) = delete;

  // Bytes for the caller's terminal (already translated for it). A client that takes
  // nothing for the inactivity limit counts as hung up.
  void Write(std::string_view bytes) override;

  // The caller's window height from NAWS; 0 while unknown.
  int WindowRows() const override { return telnet_.Rows(); }
  // Binary mode both ways for a transfer (waiting a moment for the client's answers, so
  // the first bytes of the transfer already go in the agreed mode); the caller's typing
  // before it is dropped.
  void SetTransferMode(bool on) override;
  int WindowColumns() const override { return telnet_.Columns(); }
  int Columns() const { return telnet_.Columns(); }
  std::string TerminalType() const override { return telnet_.TerminalType(); }

private:
  bool Receive() override;
  void Flush();

  Telnet telnet_;
  bool writable_ = true;
};

} // namespace board
