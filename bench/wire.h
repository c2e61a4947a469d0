// Bytes on the wire: what a module printed on the fake host, put through a translation to
// the caller's terminal, and an audit of the colour sequences in the result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/terminal/terminal_output.h"
#include "tests/support/fake_host.h"
#include "tests/support/replay_output.h"

namespace bench {

// The comparison translation: the same cursor moves, line ends and UTF-8 as board's, but a
// full SGR (reset and the whole pen) sent at once for every host colour byte and every
// attribute the module sets, whether or not the colour changes; or, with
// `skipUnchanged`, only for a colour other than the last one sent.
class NaiveOutput {
public:
  explicit NaiveOutput(board::TerminalSettings settings = {}, bool skipUnchanged = false);

  void Text(std::string_view bytes);
  void Character(uint8_t character);
  void MoveCursor(int column, int row);
  void SetAttribute(int attribute);
  std::string Take();

private:
  void Sgr(int attribute);

  board::TerminalSettings settings_;
  bool skipUnchanged_;
  int last_ = -1; // the attribute of the last SGR sent; -1 before the first
  board::TerminalOutput rest_; // never given a colour, so it sends no SGR of its own
  std::string out_;
};

// The SGR sequences of a terminal byte stream, judged against the terminal's pen as the
// stream leaves it. Redundant is any SGR that
//   - leaves the pen as it was (unchanged),
//   - is replaced by the next SGR before any byte shows it (overwritten: a colour set twice
//     in a row; text, a line end and an erase show the pen, cursor moves do not), or
//   - is longer than the shortest SGR for its change (longer): the changed attributes
//     alone, or a reset followed by the whole pen, whichever is shorter; from an unknown
//     pen only the reset form can say what the terminal shows.
struct SgrAudit {
  int sgrs = 0;     // SGR sequences in the stream
  int sgrBytes = 0; // their bytes, ESC to the final "m"
  int unchanged = 0;
  int overwritten = 0;
  int longer = 0;
  // Bytes shown in another colour on a terminal whose cursor restore brings back the pen
  // saved with the position than on one that restores the position alone.
  int restoreDisagreements = 0;
  int Redundant() const { return unchanged + overwritten + longer; }
};

// `startKnown`: the stream continues one whose last SGR left the pen known (the bytes of a
// key after the page it works on); `startPen` is then that pen as the SGR left it.
struct Pen {
  int foreground = -1; // ANSI colour 0..7; -1 = the terminal's default
  int background = -1;
  bool bold = false;
  bool blink = false;
  bool known = false;
  bool operator==(const Pen &other) const = default;
};

SgrAudit AuditSgr(std::string_view stream, Pen start = {});
// The pen a stream leaves, starting from `start`.
Pen PenAfter(std::string_view stream, Pen start = {});

// Seconds a number of bytes takes on a serial line, 10 bits per byte (start, 8 data, stop).
constexpr double SecondsAt(size_t bytes, int bitsPerSecond) {
  return static_cast<double>(bytes) * 10.0 / bitsPerSecond;
}

} // namespace bench
