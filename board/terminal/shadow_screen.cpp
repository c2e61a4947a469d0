#include "board/terminal/shadow_screen.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "board/common/cp437.h"
#include "board/common/text.h"

namespace board {
namespace {

constexpr std::string_view kClear = "\x1b[2J\x1b[H"; // the translation's clear of the screen
constexpr int kReprintGap = 4;   // unchanged cells between changed ones worth printing again, not skipping
constexpr int kEraseWorth = 3;   // changed blanks at a line's end worth an erase (ESC [ K)
constexpr int kBlankRunWorth = 8; // blanks in a line worth an erase of characters (ESC [ n X) and a move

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

// A stretch of one row the difference writes at once: [column, end).
struct Piece {
  enum class Kind { Cells, Erase, EraseToEnd } kind;
  int row, column, end;
};

// Writes cells and moves the cursor, keeping track of the terminal's cursor and pen.
class Writer {
public:
  Writer(std::string &out, bool utf8, int columns, ModelCursor cursor, ModelPen pen)
      : out_(out), utf8_(utf8), columns_(columns), cursor_(cursor), pen_(pen),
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
          const std::optional<uint8_t> byte = Cp437Byte(code);
          exact_ = exact_ && byte.has_value();
          out_ += byte ? static_cast<char>(*byte) : '?';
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
    if (Reprints(target, cells)) {
      while (cursor_.column < target.column) Put((*cells)[static_cast<size_t>(cursor_.column)]);
      return;
    }
    AppendRoute(RouteTo(target), target);
    cursor_ = target;
    placed_ = true;
  }

  // What MoveTo would add, in bytes.
  size_t MoveCost(ModelCursor target, const std::vector<ModelCell> *cells) const {
    if (placed_ && target == cursor_) return 0;
    if (Reprints(target, cells)) {
      size_t bytes = 0;
      for (int c = cursor_.column; c < target.column; ++c) bytes += CellBytes((*cells)[static_cast<size_t>(c)]);
      return bytes;
    }
    return RouteTo(target).bytes;
  }

  // Every cell written so far is in the caller's code page.
  bool Exact() const { return exact_; }

  // What SetPen would add for a cell, in bytes.
  size_t PenCost(const ModelCell &cell) const { return PenCost(PenFor(cell)); }

  size_t CellBytes(const ModelCell &cell) const {
    if (cell.chars[0] == 0) return 1;
    size_t bytes = 0;
    for (uint32_t code : cell.chars) {
      if (code == 0) break;
      bytes += !utf8_ || code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    }
    return bytes;
  }

  void Write(const Piece &piece, const std::vector<ModelCell> &cells) {
    MoveTo({piece.row, piece.column}, &cells);
    switch (piece.kind) {
    case Piece::Kind::Cells:
      for (int c = piece.column; c < piece.end; c += std::max(cells[static_cast<size_t>(c)].width, 1))
        Put(cells[static_cast<size_t>(c)]);
      break;
    case Piece::Kind::Erase:
      EraseCharacters(piece.end - piece.column, ErasedIn(piece, cells));
      break;
    case Piece::Kind::EraseToEnd:
      EraseToEnd(ErasedIn(piece, cells));
      break;
    }
  }

  // The bytes of the move to a piece and of the pen it starts in; past `bound`, the move's.
  size_t ReachCost(const Piece &piece, const std::vector<ModelCell> &cells, size_t bound) const {
    const size_t move = MoveCost({piece.row, piece.column}, &cells);
    if (move >= bound) return move;
    if (piece.kind == Piece::Kind::Cells) return move + PenCost(cells[static_cast<size_t>(piece.column)]);
    return move + PenCost(ErasePenOf(ErasedIn(piece, cells)));
  }

  void SaveCursor() { out_ += "\x1b[s"; }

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
  // The background an erase piece leaves: its first cell's, or the line's last one's.
  static const ModelColour &ErasedIn(const Piece &piece, const std::vector<ModelCell> &cells) {
    return piece.kind == Piece::Kind::Erase ? cells[static_cast<size_t>(piece.column)].pen.background
                                            : cells.back().pen.background;
  }

  // What SetPen would add, remembered for the pen the terminal has: a screen has few.
  size_t PenCost(const ModelPen &pen) const {
    if (pen == pen_) return 0;
    if (!(costsFrom_ == pen_)) {
      costs_.clear();
      costsFrom_ = pen_;
    }
    for (const auto &[to, bytes] : costs_)
      if (to == pen) return bytes;
    costs_.emplace_back(pen, SgrParameters(pen_, pen).size() + 3);
    return costs_.back().second;
  }

  bool Reprints(ModelCursor target, const std::vector<ModelCell> *cells) const {
    if (!placed_ || cells == nullptr || target.row != cursor_.row || target.column <= cursor_.column ||
        target.column - cursor_.column > kReprintGap)
      return false;
    for (int c = cursor_.column; c < target.column; ++c) {
      const ModelCell &cell = (*cells)[static_cast<size_t>(c)];
      if (cell.width != 1 || !(PenFor(cell) == pen_)) return false;
    }
    return true;
  }

  // The shortest way to `target`: an absolute move or, from a known place, a carriage
  // return or not, then line feeds or a move up or down, then backspaces or a move across.
  struct Route {
    bool absolute = true;
    bool carriageReturn = false;
    size_t bytes = 0;
  };

  static size_t Digits(int value) {
    size_t digits = 1;
    for (; value >= 10; value /= 10) ++digits;
    return digits;
  }
  static size_t RelativeBytes(int count) { return count == 1 ? 3 : 3 + Digits(count); }
  // A line feed above the last line moves down and never scrolls.
  static size_t VerticalBytes(int down) {
    return down == 0 ? 0 : down > 0 && down <= 2 ? static_cast<size_t>(down) : RelativeBytes(std::abs(down));
  }
  static size_t HorizontalBytes(int right) {
    return right == 0 ? 0 : right > 0 ? RelativeBytes(right) : -right <= 3 ? static_cast<size_t>(-right) : RelativeBytes(-right);
  }

  Route RouteTo(ModelCursor target) const {
    Route best;
    best.bytes = 3;
    if (target.row != 0 || target.column != 0) best.bytes += Digits(target.row + 1);
    if (target.column != 0) best.bytes += 1 + Digits(target.column + 1);
    if (!placed_) return best;
    const size_t vertical = VerticalBytes(target.row - cursor_.row);
    const size_t across = vertical + HorizontalBytes(target.column - cursor_.column);
    const size_t fromStart = 1 + vertical + HorizontalBytes(target.column);
    if (across < best.bytes) best = {false, false, across};
    if (fromStart < best.bytes) best = {false, true, fromStart};
    return best;
  }

  void AppendRelative(int count, char final) {
    out_ += "\x1b[";
    if (count != 1) AppendNumber(out_, count);
    out_ += final;
  }

  void AppendRoute(const Route &route, ModelCursor target) {
    if (route.absolute) {
      out_ += "\x1b[";
      if (target.row != 0 || target.column != 0) AppendNumber(out_, target.row + 1);
      if (target.column != 0) {
        out_ += ';';
        AppendNumber(out_, target.column + 1);
      }
      out_ += 'H';
      return;
    }
    if (route.carriageReturn) out_ += '\r';
    const int down = target.row - cursor_.row;
    if (down > 0 && down <= 2) {
      out_.append(static_cast<size_t>(down), '\n');
    } else if (down != 0) {
      AppendRelative(std::abs(down), down > 0 ? 'B' : 'A');
    }
    const int right = target.column - (route.carriageReturn ? 0 : cursor_.column);
    if (right < 0 && -right <= 3) {
      out_.append(static_cast<size_t>(-right), '\b');
    } else if (right != 0) {
      AppendRelative(std::abs(right), right > 0 ? 'C' : 'D');
    }
  }

  ModelPen ErasePenOf(const ModelColour &background) const {
    ModelPen pen = pen_;
    pen.background = background;
    pen.reverse = false;
    pen.underline = 0;
    return pen;
  }

  void ErasePen(const ModelColour &background) { SetPen(ErasePenOf(background)); }

  std::string &out_;
  bool utf8_;
  int columns_;
  ModelCursor cursor_;
  ModelPen pen_;
  bool placed_;
  bool exact_ = true; // every cell written shows as drawn
  mutable ModelPen costsFrom_;
  mutable std::vector<std::pair<ModelPen, size_t>> costs_;
};

std::vector<ModelCell> RowOf(const ScreenModel &model, int row) {
  std::vector<ModelCell> cells(static_cast<size_t>(model.Columns()));
  for (int c = 0; c < model.Columns(); ++c) cells[static_cast<size_t>(c)] = model.Cell(row, c);
  return cells;
}

// A row's changed cells as pieces written at once: cells that take one pen, a run of
// blanks to erase, the blanks to the line's end.
void AddPieces(std::vector<Piece> &pieces, int row, const std::vector<ModelCell> &want,
               const std::vector<ModelCell> &have) {
  const int columns = static_cast<int>(want.size());
  std::vector<uint8_t> changed(want.size());
  bool any = false;
  for (size_t c = 0; c < changed.size(); ++c) {
    changed[c] = LooksSame(want[c], have[c]) ? 0 : 1;
    any = any || changed[c] != 0;
  }
  if (!any) return;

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
  auto blankRun = [&](int c) {
    int end = c;
    while (end < limit && plainBlank(end, want[static_cast<size_t>(c)].pen.background)) ++end;
    return end - c >= kBlankRunWorth ? end : c;
  };
  // Whether a cell shows right in the pen a piece is written in (a blank only shows some of it).
  auto fits = [](const ModelCell &cell, const ModelPen &pen) {
    ModelCell inPen = cell;
    inPen.pen = pen;
    return LooksSame(cell, inPen);
  };
  for (int c = 0; c < limit;) {
    if (changed[static_cast<size_t>(c)] == 0) {
      ++c;
      continue;
    }
    if (const int end = blankRun(c); end > c) {
      pieces.push_back({Piece::Kind::Erase, row, c, end});
      c = end;
      continue;
    }
    Piece piece{Piece::Kind::Cells, row, c, c};
    bool blanksOnly = true;
    ModelPen pen = want[static_cast<size_t>(c)].pen;
    for (int at = c; at < limit && changed[static_cast<size_t>(at)] != 0; ) {
      const ModelCell &cell = want[static_cast<size_t>(at)];
      if (at > c && blankRun(at) > at) break;
      if (blanksOnly && !cell.Blank()) {
        if (!fits(want[static_cast<size_t>(c)], cell.pen)) break;
        pen = cell.pen;
        blanksOnly = false;
      } else if (!fits(cell, pen)) {
        break;
      }
      at += std::max(cell.width, 1);
      piece.end = std::min(at, limit);
    }
    pieces.push_back(piece);
    c = piece.end;
  }
  if (erase) pieces.push_back({Piece::Kind::EraseToEnd, row, tail, columns});
}

// A restore lands where the terminal last saved, which the models of a window resized
// since do not know.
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
    if (i < bytes.size() && bytes[i] == '\x1b') { // cancelled by the next
      at = i;
      continue;
    }
    if (i < bytes.size() && bytes[i] == '[') {
      ++i;
      while (in(i, 0x30, 0x3F)) ++i; // parameters
      while (in(i, 0x20, 0x2F)) ++i; // intermediates
      if (!in(i, 0x40, 0x7E)) return false;
    } else {
      while (in(i, 0x20, 0x2F)) ++i;
      // A string (DCS, OSC, SOS, PM, APC) counts as open, and so does a "[" after intermediates,
      // which libvterm takes as the start of a control sequence.
      if (!in(i, 0x30, 0x7E) || std::string_view("P]X^_[").find(bytes[i]) != std::string_view::npos) return false;
    }
    at = i + 1;
  }
  return true;
}

// The stream's only effects are on the cells, the cursor and the pen, which a difference
// carries: text, line ends, tabs, backspaces, and whole sequences that move, erase,
// insert, delete, scroll, repeat, colour, or save and restore the cursor's place (the
// screen model keeps that save). Anything else (a mode, a character set, a tab stop, the
// save of ESC 7 that keeps the pen too, a sequence broken off) leaves the terminal in a
// state only the stream itself gives it.
bool CellsOnly(std::string_view bytes) {
  static constexpr std::string_view kControlFinals = "@ABCDEFGHIJKLMPSTXZ`abdefmsu";
  static constexpr std::string_view kEscapeFinals = "DEM";
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    if (byte == 0x1B) {
      if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
        i += 2;
        while (i < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[i])) || bytes[i] == ';')) ++i;
        if (i == bytes.size() || kControlFinals.find(bytes[i]) == std::string_view::npos) return false;
      } else if (i + 1 == bytes.size() || kEscapeFinals.find(bytes[++i]) == std::string_view::npos) {
        return false;
      }
    } else if (byte < 0x20 && byte != '\r' && byte != '\n' && byte != '\b' && byte != '\t') {
      return false;
    }
  }
  return true;
}

} // namespace

ShadowScreen::ShadowScreen(bool utf8) : utf8_(utf8), sent_(0, 0), drawn_(0, 0) {
  if (!utf8_) Cp437Byte(0x80); // the table is built now, not at the first screen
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
      out += Cp437Utf8(value);
    }
  }
  return out;
}

void ShadowScreen::Send(std::string &out, std::string_view bytes) {
  out.append(bytes);
  sent_.Feed(ForModel(bytes));
}

std::optional<std::string> ShadowScreen::Difference() {
  const int rows = drawn_.Rows(), columns = drawn_.Columns();
  std::vector<std::vector<ModelCell>> want(static_cast<size_t>(rows)); // the changed rows as drawn
  std::vector<Piece> pieces;
  for (int row = 0; row < rows; ++row) {
    if (!sent_.Changed(row) && !drawn_.Changed(row)) continue;
    want[static_cast<size_t>(row)] = RowOf(drawn_, row);
    AddPieces(pieces, row, want[static_cast<size_t>(row)], RowOf(sent_, row));
  }
  // The pieces row by row, or each time the one the cursor and pen reach for the fewest
  // bytes (a colour at a time where a move costs less than a change of colour); then the
  // pen and cursor as drawn. Whichever is shorter goes.
  bool exact = true;
  auto write = [&](bool cheapestNext) {
    std::string out;
    Writer writer(out, utf8_, columns, sent_.Cursor(), sent_.Pen());
    if (!cheapestNext) {
      for (const Piece &piece : pieces) writer.Write(piece, want[static_cast<size_t>(piece.row)]);
    } else {
      std::vector<size_t> left(pieces.size()); // in the pieces' order, so the first of equals wins
      for (size_t i = 0; i < left.size(); ++i) left[i] = i;
      while (!left.empty()) {
        size_t best = SIZE_MAX, at = 0;
        for (size_t i = 0; i < left.size() && best > 0; ++i) {
          const Piece &piece = pieces[left[i]];
          const size_t cost = writer.ReachCost(piece, want[static_cast<size_t>(piece.row)], best);
          if (cost < best) {
            best = cost;
            at = i;
          }
        }
        const Piece &piece = pieces[left[at]];
        writer.Write(piece, want[static_cast<size_t>(piece.row)]);
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    if (!(sent_.Saved() == drawn_.Saved())) {
      // The module's save, so that a restore in a stream that goes as it is lands there.
      writer.MoveTo(drawn_.Saved(), nullptr);
      writer.SaveCursor();
    }
    writer.SetPen(drawn_.Pen());
    writer.MoveTo(drawn_.Cursor(), nullptr);
    exact = writer.Exact();
    return out;
  };
  std::string byRow = write(false);
  if (!exact) return std::nullopt;
  std::string cheapest = write(true);
  return cheapest.size() < byRow.size() ? cheapest : byRow;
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

void ShadowScreen::Mend(std::string &out) {
  if (Same()) return;
  // The stream landed where the terminal's state the screens do not show (a pending wrap,
  // a save the models of a resized window do not know) took it: the difference follows.
  const std::optional<std::string> difference = Difference();
  if (difference) Send(out, *difference);
  if (!Same()) known_ = false;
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
  if (known_) Mend(mend);
  sent_.ClearChanged();
  drawn_.ClearChanged();
  return mend;
}

std::string ShadowScreen::Repaint(int rows, int columns) const {
  std::string out = "\x1b[0m";
  out += kClear;
  if (rows <= 0 || columns <= 0) return out;
  Writer writer(out, utf8_, columns, {}, ModelPen{});
  const int shownRows = std::min(rows, drawn_.Rows());
  const int shownColumns = std::min(columns, drawn_.Columns());
  const ModelCell blank;
  for (int row = 0; row < shownRows; ++row) {
    std::vector<ModelCell> cells;
    int end = 0;
    for (int column = 0; column < shownColumns; ++column) {
      cells.push_back(drawn_.Cell(row, column));
      // A wide character cut by the edge is left out with the rest.
      if (column + std::max(cells.back().width, 1) > shownColumns) break;
      if (!LooksSame(cells.back(), blank)) end = column + std::max(cells.back().width, 1);
    }
    if (end > 0) writer.Write({Piece::Kind::Cells, row, 0, end}, cells);
  }
  writer.SetPen(drawn_.Pen());
  const ModelCursor cursor = drawn_.Cursor();
  writer.MoveTo({std::min(cursor.row, rows - 1), std::min(cursor.column, columns - 1)}, nullptr);
  return out;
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
  const std::optional<std::string> difference = Difference();
  // The stream itself goes when nothing else does what it does: when it leaves the
  // terminal inside a sequence (the terminal takes the next bytes into it, as the module's
  // screen does), when it does more than change cells (a mode, a character set), or when
  // the difference cannot say what it shows (a character the caller's code page lacks),
  // when it leaves the cursor in the last column (the terminal may be waiting to wrap
  // there, which no move makes it do); otherwise when it is the shorter.
  const bool whole = WholeSequences(rest);
  const bool asItIs = !whole || !difference || !CellsOnly(rest) || drawn_.Cursor().column == columns - 1 ||
                      rest.size() <= difference->size();
  Send(out, asItIs ? rest : std::string_view(*difference));
  if (whole) {
    Mend(out);
  } else {
    // Until the next clear the streams go as they are: the caller's terminal and the
    // module's screen are inside the same sequence.
    known_ = false;
  }
  sent_.ClearChanged();
  drawn_.ClearChanged();
  return out;
}

} // namespace board
