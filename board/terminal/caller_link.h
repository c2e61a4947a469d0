// The caller's end of a session, whatever carries it: this terminal (LocalTerminal) or a
// network link (telnet, SSH, a browser; board/links/). The Session reads and writes the caller only through this.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace board {

class CallerLink {
public:
  virtual ~CallerLink() = default;

  // One byte from the caller, waiting at most `timeout` (a negative timeout waits without
  // limit). Nothing at the timeout, and at once when the link is closed.
  virtual std::optional<uint8_t> ReadByte(std::chrono::milliseconds timeout) = 0;
  virtual void Write(std::string_view bytes) = 0;
  // The caller's window height in lines; 0 when the link does not know it.
  virtual int WindowRows() const = 0;
  // True for a caller's remote terminal (the modules decode its escape sequences), false
  // for the sysop's local console (the host decodes its keys into PC key codes).
  virtual bool Remote() const = 0;
  // The caller is gone (hang-up, end of input, a signal): reads give nothing, writes are dropped.
  virtual bool Closed() const = 0;
  // A file transfer starts (true) or ends (false): in between, the link carries the bytes
  // both ways as they are, as far as its transport can.
  virtual void SetTransferMode(bool /*on*/) {}
  // How long the rest of a key sequence may take to follow its ESC (a lone ESC is the Esc
  // key once nothing followed for this long). A link that knows its round trip may say less.
  virtual std::chrono::milliseconds SequenceWait() const { return std::chrono::milliseconds(1000); }
  // The terminal type the caller's client reported ("xterm", "syncterm"; empty: none), which
  // tells what its Backspace key sends.
  virtual std::string TerminalType() const { return {}; }
  // The caller's window width in columns; 0 when the link does not know it.
  virtual int WindowColumns() const { return 0; }
  // How much longer the caller may type nothing before the link ends it; max: no limit.
  virtual std::chrono::milliseconds IdleLeft() const { return std::chrono::milliseconds::max(); }

  // The most of a window's side any link reports: a node's screens and its shadow screen's
  // models cost by the cell, so the larger part of a bigger window is simply not used.
  static constexpr int kMostWindowSide = 255;
  static constexpr int UsedWindowSide(int reported) {
    return reported < 0 ? 0 : reported > kMostWindowSide ? kMostWindowSide : reported;
  }

  // The bounds of any link's SequenceWait.
  static constexpr std::chrono::milliseconds kSequenceWaitLeast{50};
  static constexpr std::chrono::milliseconds kSequenceWaitMost{1000};
};

} // namespace board
