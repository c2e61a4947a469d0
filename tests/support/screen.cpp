#include "tests/support/screen.h"

#include "tests/support/replay_output.h"

#include <cstdint>
#include <stdexcept>

namespace term {
namespace {

// ANSI colour numbers run red, green, blue in bits 0..2; PC colour numbers blue, green, red.
int PcColour(int ansiColour) {
  // Bits 0 and 2 change places while bit 1 and the bright bit stay: ANSI 3 becomes 6, and ANSI 9
  // becomes 12.
  int base = ansiColour & 7;
  return (ansiColour & 8) | ((base & 1) << 2) | (base & 2) | ((base & 4) >> 2);
}

// Bold reads as bright here, not through libvterm's bold-is-bright, after which an SGR 22
// would leave the colour bright.
int ColourNumber(const board::ModelColour &colour, bool bold, bool foreground) {
  if (colour.kind == board::ModelColour::Kind::Default) return kDefaultColour;
  if (colour.kind != board::ModelColour::Kind::Indexed) throw std::logic_error("the screen shows an RGB colour");
  int number = PcColour(colour.index & 0x0F);
  // Bold on the default colour still gives -1, as that case has returned already.
  if (foreground && bold) number |= 8;
  return number;
}

} // namespace

Screen::Screen(int rows, int columns) : model_(rows, columns) {}

Screen::~Screen() = default;

void Screen::Feed(std::string_view bytes) { model_.Feed(bytes); }

board::ModelCell Screen::At(int row, int column) const {
  if (row < 1 || row > Rows() || column < 1 || column > Columns()) throw std::out_of_range("cell outside the screen");
  return model_.Cell(row - 1, column - 1);
}

std::string Screen::Cell(int row, int column) const {
  const board::ModelCell cell = At(row, column);
  if (cell.chars[0] == 0) return " ";
  // The second cell of a wide letter: the letter was read with the cell before (what
  // follows the marker there is left over from an earlier letter).
  if (cell.chars[0] == UINT32_MAX) return "";
  std::string text;
  for (size_t i = 0; i < cell.chars.size() && cell.chars[i] != 0; ++i) board::AppendUtf8(text, cell.chars[i]);
  return text;
}

int Screen::Foreground(int row, int column) const {
  const board::ModelCell cell = At(row, column);
  return ColourNumber(cell.pen.foreground, cell.pen.bold, true);
}

int Screen::Background(int row, int column) const {
  return ColourNumber(At(row, column).pen.background, false, false);
}

bool Screen::Blink(int row, int column) const { return At(row, column).pen.blink; }

std::string Screen::Text(int row, int column, int length) const {
  std::string text;
  // Cell checks each position, so a run past the right edge throws instead of wrapping to the next
  // row.
  for (int i = 0; i < length; ++i) text += Cell(row, column + i);
  return text;
}

std::string Screen::Row(int row) const {
  std::string text = Text(row, 1, Columns());
  // For an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

int Screen::CursorRow() const { return model_.Cursor().row + 1; }

int Screen::CursorColumn() const { return model_.Cursor().column + 1; }

std::string RenderOutput(const fake::FakeHost &host, Screen &screen, board::TerminalSettings settings) {
  board::TerminalOutput output(settings);
  std::string bytes = fake::ReplayOutput(host.output, output);
  screen.Feed(bytes);
  return bytes;
}

} // namespace term
