// The caller's link on the terminal `board run` runs in: raw mode for the run, restored
// on every way out. SIGINT, SIGTERM, SIGHUP and SIGUSR1 (`board nodes --end`) close the
// link, so the module is given Esc and "no" and returns on its own (its flips are stored);
// a second signal, or a module still running a few seconds later, restores the terminal
// and ends the process at once.
#pragma once

#include <termios.h>

#include <string>

#include "board/terminal/caller_link.h"

namespace board {

class LocalTerminal : public CallerLink {
public:
  LocalTerminal(int input, int output, bool remote);
  ~LocalTerminal() override;
  LocalTerminal(const LocalTerminal &) = delete;
  LocalTerminal &operator=(const LocalTerminal &) = delete;

  std::optional<uint8_t> ReadByte(std::chrono::milliseconds timeout) override;
  void Write(std::string_view bytes) override;
  int WindowRows() const override;
  bool Remote() const override { return remote_; }
  bool Closed() const override;
  // A terminal here has no round trip and delivers a key's bytes together: a lone ESC
  // is decided after the least wait of any link.
  std::chrono::milliseconds SequenceWait() const override { return kSequenceWaitLeast; }

  // The signal that closed the link, 0 when none came. The caller re-raises it once the
  // run is cleaned up, so whoever started board sees how it ended.
  static int PendingSignal();

private:
  int input_;
  int output_;
  bool remote_;
  bool raw_ = false;
  bool endOfInput_ = false;
  bool writeFailed_ = false;
  std::string buffer_;
  size_t next_ = 0;
};

} // namespace board
