// The caller's screen as last sent, and what the module has drawn since: at each flush the
// caller gets only the difference (the cells that changed, blanks at a line's end as an
// erase, colours only where they change, the cursor left where the module left it, row by
// row or a colour at a time), or the module's direct stream when that is shorter or does
// what no difference can (a mode, a character set, a sequence left open). Either way the
// caller's screen ends up as the direct stream would have left it, cell for cell.
//
// Until the module clears the screen the node does not know what the caller's screen
// shows, so until then the direct stream goes out as it is; so it does again after a
// change of the window's size, until the next clear.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "board/terminal/screen_model.h"

namespace board {

class ShadowScreen {
public:
  explicit ShadowScreen(bool utf8); // false: the caller's terminal takes code page 437 bytes

  // `direct`: the translation's bytes since the last flush; `clearAt`: where in them the
  // last clear of the whole screen starts, in a colour given in full (npos: none).
  // Returns the bytes for the caller.
  std::string Flush(std::string_view direct, size_t clearAt, int rows, int columns);

  // A stream that goes out as it is is taken into the models only after it is on its way:
  // the caller waits for no model. Settle does that (the next Flush does it too) and
  // answers what must follow when the stream landed elsewhere than the module drew it.
  std::string Settle();

  bool Known() const { return known_; }
  // The module's screen as drawn, painted on a cleared screen of rows x columns: what does
  // not fit is left out, so nothing is written past the bottom.
  std::string Repaint(int rows, int columns) const;

private:
  std::string ForModel(std::string_view bytes) const; // the caller's bytes as UTF-8
  // sent_ to drawn_, in the caller's bytes; none when a cell holds a character the
  // caller's code page lacks.
  std::optional<std::string> Difference();
  bool Same();                                          // sent_ shows what drawn_ holds
  void Mend(std::string &out);                          // a difference, when sent_ is not drawn_
  void Send(std::string &out, std::string_view bytes);  // appended, and fed to sent_

  bool utf8_;
  bool known_ = false;
  std::string unsettled_; // sent as it was and not yet taken into the models
  int unsettledRows_ = 0, unsettledColumns_ = 0; // the screen it went to
  ScreenModel sent_;  // the caller's screen
  ScreenModel drawn_; // the module's screen
};

} // namespace board
