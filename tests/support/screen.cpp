#include "tests/support/screen.h"

#include "tests/support/replay_output.h"

#include <vterm.h>

#include <stdexcept>

namespace term {
namespace {

// ANSI colour numbers run red, green, blue in bits 0..2; PC colour numbers blue, green, red.
int PcColour(int ansiColour) {
  int base = ansiColour & 7;
  return (ansiColour & 8) | ((base & 1) << 2) | (base & 2) | ((base & 4) >> 2);
}

int ColourNumber(const VTermColor &colour, bool bold, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return kDefaultColour;
  if (!VTERM_COLOR_IS_INDEXED(&colour)) throw std::logic_error("the screen shows an RGB colour");
  int number = PcColour(colour.indexed.idx & 0x0F);
  if (foreground && bold) number |= 8;
  return number;
}

void AppendUtf8(std::string &out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

VTermScreenCell ReadCell(VTermScreen *screen, int rows, int columns, int row, int column) {
  if (row < 1 || row > rows || column < 1 || column > columns) throw std::out_of_range("cell outside the screen");
  VTermScreenCell cell{};
  VTermPos position{row - 1, column - 1};
  vterm_screen_get_cell(screen, position, &cell);
  return cell;
}

} // namespace

Screen::Screen(int rows, int columns) : rows_(rows), columns_(columns) {
  vterm_ = vterm_new(rows, columns);
  if (vterm_ == nullptr) throw std::runtime_error("libvterm cannot make a screen");
  vterm_set_utf8(vterm_, 1);
  // Bold reads as bright in ColourNumber, not through libvterm's bold-is-bright, after
  // which an SGR 22 would leave the colour bright.
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_reset(screen_, 1);
}

Screen::~Screen() { vterm_free(vterm_); }

void Screen::Feed(std::string_view bytes) {
  std::string out;
  for (char byte : bytes) {
    if (held_ == "\x1b[" && (byte == 's' || byte == 'u')) {
      held_.clear();
      Pass(out);
      out.clear();
      if (byte == 's') {
        savedRow_ = CursorRow();
        savedColumn_ = CursorColumn();
      } else {
        out = "\x1b[" + std::to_string(savedRow_) + ";" + std::to_string(savedColumn_) + "H";
      }
      continue;
    }
    if (held_ == "\x1b" && byte == '[') {
      held_ += byte;
      continue;
    }
    out += held_; // what was held is no save or restore
    held_.clear();
    if (byte == '\x1b') {
      held_ = byte;
    } else {
      out += byte;
    }
  }
  Pass(out); // a trailing ESC or ESC [ waits for the next feed
}

void Screen::Pass(std::string_view bytes) {
  if (bytes.empty()) return;
  vterm_input_write(vterm_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

std::string Screen::Cell(int row, int column) const {
  VTermScreenCell cell = ReadCell(screen_, rows_, columns_, row, column);
  if (cell.chars[0] == 0) return " ";
  std::string text;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) AppendUtf8(text, cell.chars[i]);
  return text;
}

int Screen::Foreground(int row, int column) const {
  VTermScreenCell cell = ReadCell(screen_, rows_, columns_, row, column);
  return ColourNumber(cell.fg, cell.attrs.bold != 0, true);
}

int Screen::Background(int row, int column) const {
  VTermScreenCell cell = ReadCell(screen_, rows_, columns_, row, column);
  return ColourNumber(cell.bg, false, false);
}

bool Screen::Blink(int row, int column) const {
  return ReadCell(screen_, rows_, columns_, row, column).attrs.blink != 0;
}

std::string Screen::Text(int row, int column, int length) const {
  std::string text;
  for (int i = 0; i < length; ++i) text += Cell(row, column + i);
  return text;
}

std::string Screen::Row(int row) const {
  std::string text = Text(row, 1, columns_);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

int Screen::CursorRow() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return position.row + 1;
}

int Screen::CursorColumn() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return position.col + 1;
}

std::string RenderOutput(const fake::FakeHost &host, Screen &screen, board::TerminalSettings settings) {
  board::TerminalOutput output(settings);
  std::string bytes = fake::ReplayOutput(host.output, output);
  screen.Feed(bytes);
  return bytes;
}

} // namespace term
