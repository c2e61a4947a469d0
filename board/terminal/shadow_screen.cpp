#include "board/terminal/shadow_screen.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <vector>

#include "board/common/cp437.h"

namespace board {
namespace {

constexpr std::string_view kClear = "\x1b[2J\x1b[H"; // the translation's clear of the screen
constexpr int kReprintGap = 4;   // unchanged cells between changed ones worth printing again, not skipping
constexpr int kEraseWorth = 3;   // changed blanks at a line's end worth an erase (ESC [ K)
constexpr int kBlankRunWorth = 8; // blanks in a line worth an erase of characters (ESC [ n X) and a move

uint32_t DecodeUtf8(std::string_view utf8) {
  if (utf8.empty()) return '?';
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(utf8[i])); };
  if (utf8.size() == 1) return byte(0);
  if (utf8.size() == 2) return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
  if (utf8.size() == 3) return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

// Code page 437's upper half both ways, converted once.
struct Cp437Table {
  std::array<std::string, 128> utf8;
  std::map<uint32_t, uint8_t> byteOf;
};

const Cp437Table &Cp437() {
  static const Cp437Table table = [] {
    Cp437Table made;
    for (int i = 0; i < 128; ++i) {
      const char in = static_cast<char>(0x80 + i);
      made.utf8[static_cast<size_t>(i)] = Cp437ToUtf8(std::string_view(&in, 1));
      made.byteOf.emplace(DecodeUtf8(made.utf8[static_cast<size_t>(i)]), static_cast<uint8_t>(0x80 + i));
    }
    return made;
  }();
  return table;
}

void AppendNumber(std::string &out, int value) {
  std::array<char, 12> digits{};
  auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  (void)error;
  out.append(digits.data(), end);
}

void AddParameter(std::string &parameters, std::string_view parameter) {
  if (!parameters.empty()) parameters += ';';
  parameters += parameter;
}

void AddColour(std::string &parameters, const ModelColour &colour, bool foreground) {
  std::string parameter;
  switch (colour.kind) {
  case ModelColour::Kind::Default:
    parameter += foreground ? "39" : "49";
    break;
  case ModelColour::Kind::Indexed:
    if (colour.index < 8) {
      AppendNumber(parameter, (foreground ? 30 : 40) + colour.index);
    } else if (colour.index < 16) {
      AppendNumber(parameter, (foreground ? 90 : 100) + colour.index - 8);
    } else {
      parameter += foreground ? "38;5;" : "48;5;";
      AppendNumber(parameter, colour.index);
    }
    break;
  case ModelColour::Kind::Rgb:
    parameter += foreground ? "38;2;" : "48;2;";
    AppendNumber(parameter, colour.red);
    parameter += ';';
    AppendNumber(parameter, colour.green);
    parameter += ';';
    AppendNumber(parameter, colour.blue);
    break;
  }
  AddParameter(parameters, parameter);
}

void AddUnderline(std::string &parameters, uint8_t underline) {
  static constexpr std::string_view kForms[] = {"24", "4", "21", "4:3"};
  AddParameter(parameters, kForms[std::min<size_t>(underline, 3)]);
}

// The parameters that take a terminal from `from` to `to`: the changes alone, or a reset
// and the whole pen, whichever is shorter.
std::string SgrParameters(const ModelPen &from, const ModelPen &to) {
  std::string full = "0";
  if (to.bold) AddParameter(full, "1");
  if (to.italic) AddParameter(full, "3");
  if (to.underline != 0) AddUnderline(full, to.underline);
  if (to.blink) AddParameter(full, "5");
  if (to.reverse) AddParameter(full, "7");
  if (to.strike) AddParameter(full, "9");
  if (to.foreground.kind != ModelColour::Kind::Default) AddColour(full, to.foreground, true);
  if (to.background.kind != ModelColour::Kind::Default) AddColour(full, to.background, false);

  std::string step;
  if (from.bold != to.bold) AddParameter(step, to.bold ? "1" : "22");
  if (from.italic != to.italic) AddParameter(step, to.italic ? "3" : "23");
  if (from.underline != to.underline) AddUnderline(step, to.underline);
  if (from.blink != to.blink) AddParameter(step, to.blink ? "5" : "25");
  if (from.reverse != to.reverse) AddParameter(step, to.reverse ? "7" : "27");
  if (from.strike != to.strike) AddParameter(step, to.strike ? "9" : "29");
  if (!(from.foreground == to.foreground)) AddColour(step, to.foreground, true);
  if (!(from.background == to.background)) AddColour(step, to.background, false);
  return step.size() < full.size() ? step : full;
}

// Writes cells and moves the cursor, keeping track of the terminal's cursor and pen.
class Writer {
public:
  Writer(std::string &out, bool utf8, int rows, int columns, ModelCursor cursor, ModelPen pen)
      : out_(out), utf8_(utf8), rows_(rows), columns_(columns), cursor_(cursor), pen_(pen),
        // At the last column the terminal may be waiting to wrap; a move makes it sure.
        placed_(cursor.column < columns - 1) {}

  // The pen a cell is written with: a blank keeps as much of the pen as does not show.
  ModelPen PenFor(const ModelCell &cell) const {
    if (!cell.Blank()) return cell.pen;
    ModelPen pen = pen_;
    pen.background = cell.pen.background;
    pen.reverse = cell.pen.reverse;
    pen.underline = cell.pen.underline;
    if (cell.pen.reverse) pen.foreground = cell.pen.foreground;
    return pen;
  }

  void SetPen(const ModelPen &pen) {
    if (pen == pen_) return;
    out_ += "\x1b[";
    out_ += SgrParameters(pen_, pen);
    out_ += 'm';
    pen_ = pen;
  }

  void Put(const ModelCell &cell) {
    SetPen(PenFor(cell));
    if (cell.chars[0] == 0) {
      out_ += ' ';
    } else {
      for (uint32_t code : cell.chars) {
        if (code == 0) break;
        if (utf8_ || code < 0x80) {
          AppendUtf8(out_, code);
        } else {
          auto found = Cp437().byteOf.find(code);
          out_ += found != Cp437().byteOf.end() ? static_cast<char>(found->second) : '?';
        }
      }
    }
    cursor_.column += std::max(cell.width, 1);
    if (cursor_.column >= columns_) {
      cursor_.column = columns_ - 1;
      placed_ = false;
    }
  }

  // To (row, column); `cells`, the row as drawn, lets a short run of unchanged cells be
  // printed again where that is shorter than a move.
  void MoveTo(ModelCursor target, const std::vector<ModelCell> *cells) {
    if (placed_ && target == cursor_) return;
    if (placed_ && cells != nullptr && target.row == cursor_.row && target.column > cursor_.column &&
        target.column - cursor_.column <= kReprintGap) {
      bool reprint = true;
      for (int c = cursor_.column; c < target.column && reprint; ++c) {
        const ModelCell &cell = (*cells)[static_cast<size_t>(c)];
        reprint = cell.width == 1 && PenFor(cell) == pen_;
      }
      if (reprint) {
        while (cursor_.column < target.column) Put((*cells)[static_cast<size_t>(cursor_.column)]);
        return;
      }
    }
    std::string best = "\x1b[";
    if (target.row != 0 || target.column != 0) {
      AppendNumber(best, target.row + 1);
      if (target.column != 0) {
        best += ';';
        AppendNumber(best, target.column + 1);
      }
    }
    best += 'H';
    if (placed_) {
      auto consider = [&](std::string candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
      };
      auto relative = [](int count, char final) {
        std::string move = "\x1b[";
        if (count != 1) AppendNumber(move, count);
        move += final;
        return move;
      };
      if (target.row == cursor_.row) {
        if (target.column == 0) consider("\r");
        if (target.column > cursor_.column) consider(relative(target.column - cursor_.column, 'C'));
        if (target.column < cursor_.column) consider(relative(cursor_.column - target.column, 'D'));
      } else if (target.row > cursor_.row && target.row < rows_) {
        if (target.row == cursor_.row + 1 && target.column == 0) consider("\r\n");
        if (target.row == cursor_.row + 1 && target.column == cursor_.column) consider("\n");
        if (target.column == cursor_.column) consider(relative(target.row - cursor_.row, 'B'));
      } else if (target.row < cursor_.row && target.column == cursor_.column) {
        consider(relative(cursor_.row - target.row, 'A'));
      }
    }
    out_ += best;
    cursor_ = target;
    placed_ = true;
  }

  // Blanks from the cursor to the line's end, in `background`.
  void EraseToEnd(const ModelColour &background) {
    ErasePen(background);
    out_ += "\x1b[K";
  }

  // `count` blanks from the cursor on, in `background`; the cursor stays.
  void EraseCharacters(int count, const ModelColour &background) {
    ErasePen(background);
    out_ += "\x1b[";
    AppendNumber(out_, count);
    out_ += 'X';
  }

private:
  void ErasePen(const ModelColour &background) {
    ModelPen pen = pen_;
    pen.background = background;
    pen.reverse = false;
    pen.underline = 0;
    SetPen(pen);
  }

  std::string &out_;
  bool utf8_;
  int rows_, columns_;
  ModelCursor cursor_;
  ModelPen pen_;
  bool placed_;
};

std::vector<ModelCell> RowOf(const ScreenModel &model, int row) {
  std::vector<ModelCell> cells(static_cast<size_t>(model.Columns()));
  for (int c = 0; c < model.Columns(); ++c) cells[static_cast<size_t>(c)] = model.Cell(row, c);
  return cells;
}

// A restore lands where the terminal last saved, and the differences sent before did not
// tell it the module's saves.
bool Restores(std::string_view bytes) {
  return bytes.find("\x1b[u") != std::string_view::npos || bytes.find("\x1b" "8") != std::string_view::npos;
}

// Every ESC in `bytes` begins a sequence that ends in them, so a terminal's parser is back
// in its ground state after them, as the differences sent next assume. A string (DCS, OSC,
// SOS, PM, APC) counts as open.
bool WholeSequences(std::string_view bytes) {
  auto in = [&](size_t i, uint8_t low, uint8_t high) {
    return i < bytes.size() && static_cast<uint8_t>(bytes[i]) >= low && static_cast<uint8_t>(bytes[i]) <= high;
  };
  for (size_t at = bytes.find('\x1b'); at != std::string_view::npos; at = bytes.find('\x1b', at)) {
    size_t i = at + 1;
    if (i < bytes.size() && bytes[i] == '[') {
      ++i;
      while (in(i, 0x30, 0x3F)) ++i; // parameters
      while (in(i, 0x20, 0x2F)) ++i; // intermediates
      if (!in(i, 0x40, 0x7E)) return false;
    } else {
      while (in(i, 0x20, 0x2F)) ++i;
      if (!in(i, 0x30, 0x7E) || std::string_view("P]X^_").find(bytes[i]) != std::string_view::npos) return false;
    }
    at = i + 1;
  }
  return true;
}

} // namespace

ShadowScreen::ShadowScreen(bool utf8) : utf8_(utf8), sent_(0, 0), drawn_(0, 0) {
  if (!utf8_) Cp437();
}

std::string ShadowScreen::ForModel(std::string_view bytes) const {
  if (utf8_) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char byte : bytes) {
    auto value = static_cast<uint8_t>(byte);
    if (value < 0x80) {
      out += byte;
    } else {
      out += Cp437().utf8[value - 0x80];
    }
  }
  return out;
}

void ShadowScreen::Send(std::string &out, std::string_view bytes) {
  out.append(bytes);
  sent_.Feed(ForModel(bytes));
}

std::string ShadowScreen::Difference() {
  std::string out;
  const int rows = drawn_.Rows(), columns = drawn_.Columns();
  Writer writer(out, utf8_, rows, columns, sent_.Cursor(), sent_.Pen());
  for (int row = 0; row < rows; ++row) {
    if (!sent_.Changed(row) && !drawn_.Changed(row)) continue;
    const std::vector<ModelCell> want = RowOf(drawn_, row);
    const std::vector<ModelCell> have = RowOf(sent_, row);
    std::vector<uint8_t> changed(static_cast<size_t>(columns));
    bool any = false;
    for (size_t c = 0; c < changed.size(); ++c) {
      changed[c] = LooksSame(want[c], have[c]) ? 0 : 1;
      any = any || changed[c] != 0;
    }
    if (!any) continue;

    // Blanks in one plain background to the line's end go as an erase.
    const ModelColour background = want.back().pen.background;
    int tail = columns;
    while (tail > 0) {
      const ModelCell &cell = want[static_cast<size_t>(tail - 1)];
      if (!cell.Blank() || cell.pen.reverse || cell.pen.underline != 0 || !(cell.pen.background == background)) break;
      --tail;
    }
    int changedInTail = 0;
    for (int c = tail; c < columns; ++c) changedInTail += changed[static_cast<size_t>(c)];
    const bool erase = changedInTail >= kEraseWorth;
    const int limit = erase ? tail : columns;

    auto plainBlank = [&](int c, const ModelColour &in) {
      const ModelCell &cell = want[static_cast<size_t>(c)];
      return cell.Blank() && !cell.pen.reverse && cell.pen.underline == 0 && cell.pen.background == in;
    };
    for (int c = 0; c < limit; ++c) {
      if (changed[static_cast<size_t>(c)] == 0) continue;
      const ModelColour &runBackground = want[static_cast<size_t>(c)].pen.background;
      int runEnd = c;
      while (runEnd < limit && plainBlank(runEnd, runBackground)) ++runEnd;
      if (runEnd - c >= kBlankRunWorth) {
        writer.MoveTo({row, c}, &want);
        writer.EraseCharacters(runEnd - c, runBackground);
        c = runEnd - 1;
        continue;
      }
      writer.MoveTo({row, c}, &want);
      writer.Put(want[static_cast<size_t>(c)]);
      c += std::max(want[static_cast<size_t>(c)].width, 1) - 1;
    }
    if (erase) {
      writer.MoveTo({row, tail}, &want);
      writer.EraseToEnd(background);
    }
  }
  writer.SetPen(drawn_.Pen());
  writer.MoveTo(drawn_.Cursor(), nullptr);
  return out;
}

bool ShadowScreen::Same() {
  if (!(sent_.Cursor() == drawn_.Cursor()) || !(sent_.Pen() == drawn_.Pen())) return false;
  for (int row = 0; row < drawn_.Rows(); ++row) {
    if (!sent_.Changed(row) && !drawn_.Changed(row)) continue;
    for (int c = 0; c < drawn_.Columns(); ++c)
      if (!LooksSame(sent_.Cell(row, c), drawn_.Cell(row, c))) return false;
  }
  return true;
}

std::string ShadowScreen::Settle() {
  if (unsettled_.empty()) return {};
  if (unsettledRows_ != drawn_.Rows() || unsettledColumns_ != drawn_.Columns()) {
    sent_.Reset(unsettledRows_, unsettledColumns_);
    drawn_.Reset(unsettledRows_, unsettledColumns_);
  }
  const std::string followed = ForModel(unsettled_);
  unsettled_.clear();
  sent_.Feed(followed);
  drawn_.Feed(followed);
  std::string mend;
  if (known_ && !Same()) {
    Send(mend, Difference());
    known_ = Same();
  }
  sent_.ClearChanged();
  drawn_.ClearChanged();
  return mend;
}

std::string ShadowScreen::Flush(std::string_view direct, size_t clearAt, int rows, int columns) {
  std::string out = Settle();
  if (rows <= 0 || columns <= 0) {
    known_ = false;
    return out.append(direct);
  }
  const bool resized = rows != drawn_.Rows() || columns != drawn_.Columns();
  if (resized) known_ = false;
  std::string_view rest = direct;
  if (!known_) {
    // Until the screen is known both models follow the stream as the terminal does, so a
    // cursor the module saves meanwhile is where they bring it back. From a clear on, both
    // screens are known: the colour, every cell, the cursor. Either way the caller gets the
    // stream as it is, and the models take it in after it has gone.
    size_t clearEnd = clearAt == std::string_view::npos ? clearAt : direct.find(kClear, clearAt);
    if (clearEnd == std::string_view::npos ||
        (!Restores(direct.substr(clearAt)) && WholeSequences(direct.substr(clearAt)))) {
      known_ = clearEnd != std::string_view::npos;
      unsettled_.assign(direct);
      unsettledRows_ = rows;
      unsettledColumns_ = columns;
      return out.append(direct);
    }
    if (resized) {
      sent_.Reset(rows, columns);
      drawn_.Reset(rows, columns);
    }
    clearEnd += kClear.size();
    const std::string_view before = direct.substr(0, clearEnd);
    out.append(before);
    const std::string followed = ForModel(before);
    sent_.Feed(followed);
    drawn_.Feed(followed);
    sent_.ClearChanged();
    drawn_.ClearChanged();
    rest = direct.substr(clearEnd);
    known_ = true;
  }
  if (rest.empty()) return out;

  drawn_.Feed(ForModel(rest));
  const std::string difference = Difference();
  // A stream with a restore, or one that leaves the terminal inside a sequence, never goes
  // as it is.
  const bool asItIs = !Restores(rest) && WholeSequences(rest) && rest.size() <= difference.size();
  Send(out, asItIs ? rest : std::string_view(difference));
  if (!Same()) {
    // The stream went out where the terminal's state the screens do not show (a saved
    // cursor, a pending wrap) made it land elsewhere: mend it at once.
    Send(out, Difference());
    known_ = Same();
  }
  sent_.ClearChanged();
  drawn_.ClearChanged();
  return out;
}

} // namespace board
