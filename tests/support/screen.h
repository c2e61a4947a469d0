// A terminal screen for tests: the board's screen model (libvterm) fed with the bytes a
// caller's terminal gets, read back cell by cell. Rows and columns count from 1, as the host's
// cursor moves do.
//
// Colours read back as PC colour numbers, the way the modules chose them: 0..7 (black,
// blue, green, cyan, red, magenta, brown, grey), 8..15 their bright forms (bold counts as
// bright, as BBS terminals show it); -1 is the terminal's own default colour.
#pragma once

#include <string>
#include <string_view>

#include "board/terminal/screen_model.h"
#include "board/terminal/terminal_output.h"
#include "tests/support/fake_host.h"

namespace term {

inline constexpr int kDefaultColour = -1;

class Screen {
public:
  Screen(int rows = 25, int columns = 80);
  ~Screen();
  Screen(const Screen &) = delete;
  Screen &operator=(const Screen &) = delete;

  void Feed(std::string_view bytes);

  int Rows() const { return model_.Rows(); }
  int Columns() const { return model_.Columns(); }

  std::string Cell(int row, int column) const; // the cell's character in UTF-8; " " when empty, "" in a wide letter's second cell
  int Foreground(int row, int column) const;
  int Background(int row, int column) const;
  bool Blink(int row, int column) const;
  std::string Row(int row) const;                          // the whole row, trailing blanks cut
  std::string Text(int row, int column, int length) const; // `length` cells from (row, column)
  int CursorRow() const;
  int CursorColumn() const;

private:
  board::ModelCell At(int row, int column) const; // checked against the screen's size

  board::ScreenModel model_;
};

// Puts what the module printed on the fake host (text, characters, cursor moves and
// colours, in order) through the board's output translation onto the screen, and returns
// the terminal bytes it fed.
std::string RenderOutput(const fake::FakeHost &host, Screen &screen, board::TerminalSettings settings = {});

} // namespace term
