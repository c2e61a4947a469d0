/*
 * Drives a libvterm terminal as a screen that can be read back cell by cell. Feed takes the bytes
 * first, handling the cursor save and restore itself, and hands the others to Pass, which keeps
 * overlong control sequences from libvterm. As libvterm draws, it reports damage through OnDamage
 * to MarkChanged, which flags rows in changed_. Cell, Cursor and Pen copy state out of libvterm
 * into the model's own types, and return defaults while there is no screen.
 */
#include "board/terminal/screen_model.h"

#include "board/common/error.h"

#include <vterm.h>

#include <algorithm>
#include <stdexcept>

namespace board {
namespace {

// The default test comes first: libvterm marks a default as a flag on top of an indexed or RGB
// value, so the later branches would take it for an explicit colour.
ModelColour ColourOf(const VTermColor &colour, bool foreground) {
  ModelColour made;
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return made;
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    made.kind = ModelColour::Kind::Indexed;
    made.index = colour.indexed.idx;
  } else {
    made.kind = ModelColour::Kind::Rgb;
    made.red = colour.rgb.red;
    made.green = colour.rgb.green;
    made.blue = colour.rgb.blue;
  }
  return made;
}

int OnDamage(VTermRect rect, void *model) {
  static_cast<ScreenModel *>(model)->MarkChanged(rect.start_row, rect.end_row);
  return 1;
}

} // namespace

// The code's size picks one to four bytes, six bits in each continuation byte: U+2588 is below
// 0x10000 and becomes E2 96 88.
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

bool LooksSame(const ModelCell &a, const ModelCell &b) {
  // An erased cell and a written space are both blank, so they can match even when one was written
  // bold.
  if (a.Blank() != b.Blank()) return false;
  if (a.Blank()) {
    return a.pen.background == b.pen.background && a.pen.reverse == b.pen.reverse &&
           a.pen.underline == b.pen.underline && (!a.pen.reverse || a.pen.foreground == b.pen.foreground);
  }
  return a.chars == b.chars && a.width == b.width && a.pen == b.pen;
}

ScreenModel::ScreenModel(int rows, int columns) { Make(rows, columns); }

ScreenModel::~ScreenModel() {
  if (vterm_ != nullptr) vterm_free(vterm_);
}

void ScreenModel::Make(int rows, int columns) {
  if (vterm_ != nullptr) vterm_free(vterm_);
  // Cleared before the size check and before vterm_new can fail, so neither way out leaves a
  // pointer to the freed terminal.
  vterm_ = nullptr;
  screen_ = nullptr;
  // A new parser starts outside any sequence, so what was remembered of the old stream goes with
  // it.
  held_.clear();
  saved_ = {};
  guard_ = {};
  if (rows <= 0 || columns <= 0) { // no screen yet: nothing to hold until a Reset
    rows_ = columns_ = 0;
    changed_.clear();
    return;
  }
  rows_ = rows;
  columns_ = columns;
  // Sized before the callbacks are set, since damage from the resets below already writes to it.
  // Every row starts as changed.
  changed_.assign(static_cast<size_t>(rows), 1);
  vterm_ = vterm_new(rows, columns);
  if (vterm_ == nullptr) throw SystemError("libvterm cannot make a screen");
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  // Static because libvterm keeps the pointer, not a copy of the table.
  static const VTermScreenCallbacks callbacks = {
      .damage = &OnDamage,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = nullptr,
      .bell = nullptr,
      .resize = nullptr,
      .sb_pushline = nullptr,
      .sb_popline = nullptr,
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
  // libvterm loops for ever on a repeat (CSI b) before it has shown any character; once it
  // has shown one, a second reset leaves the screen as blank as the first.
  vterm_input_write(vterm_, " ", 1);
  vterm_screen_reset(screen_, 1);
}

void ScreenModel::Reset(int rows, int columns) { Make(rows, columns); }

void ScreenModel::MarkChanged(int fromRow, int toRow) {
  // Rows outside the screen are skipped: on 25 rows, -2 to 3 marks rows 0 to 2.
  for (int row = std::max(fromRow, 0); row < toRow && row < rows_; ++row) changed_[static_cast<size_t>(row)] = 1;
}

void ScreenModel::ClearChanged() { std::fill(changed_.begin(), changed_.end(), 0); }

void ScreenModel::Feed(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char byte : bytes) {
    // Only the bare three-byte forms match; in ESC [ 1 s the digit releases what was held and the
    // sequence passes on.
    if (held_ == "\x1b[" && (byte == 's' || byte == 'u')) {
      held_.clear();
      // The text before the save or restore goes in first, so that Cursor() below sees where it
      // left the cursor.
      Pass(out);
      out.clear();
      if (byte == 's') {
        saved_ = Cursor();
      } else {
        // Cursor moves count from 1: a save at row 4, column 9 comes back as ESC [ 5 ; 10 H.
        out = "\x1b[" + std::to_string(saved_.row + 1) + ";" + std::to_string(saved_.column + 1) + "H";
      }
      continue;
    }
    if (held_ == "\x1b" && byte == '[') {
      held_ += byte;
      continue;
    }
    // What was held is no save or restore. An ESC cancels a sequence it interrupts, as in
    // a terminal's parser: the held part is dropped, not passed on alone.
    if (byte != '\x1b') out += held_;
    held_.clear();
    if (byte == '\x1b') {
      held_ = byte;
    } else {
      out += byte;
    }
  }
  Pass(out);
}

// guard_ outlives the call, so a sequence split over several feeds is still counted as one.
void ScreenModel::Pass(std::string_view bytes) {
  if (bytes.empty() || vterm_ == nullptr) return;
  // libvterm 0.1 writes a control sequence's parameters past the end of its array of 16
  // (and takes ESC, intermediates and "[" for the start of one): a sequence with more is
  // cancelled (CAN) at the separator that would overflow, and the rest of it dropped.
  constexpr int kMostSeparators = 15;
  std::string kept; // what libvterm gets instead of `bytes` once a byte is dropped
  bool diverted = false;
  auto ends = [](uint8_t byte) { return (byte >= 0x40 && byte <= 0x7E) || byte == 0x18 || byte == 0x1A; };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    bool keep = true, cancel = false;
    // Tested ahead of the states, since an ESC starts a new sequence from any of them, even one
    // being dropped.
    if (byte == 0x1B) {
      guard_ = {Guard::State::Escape, 0};
    } else if (guard_.state == Guard::State::Escape) {
      // libvterm keeps to the escape through intermediates, control bytes and bytes past ASCII.
      if (byte == '[') {
        guard_ = {Guard::State::Control, 0};
      } else if (byte >= 0x30 && byte <= 0x7E) {
        guard_.state = Guard::State::Ground;
      }
    } else if (guard_.state == Guard::State::Control) {
      // Fifteen separators part sixteen parameters; the sixteenth separator is replaced by the
      // CAN, so nothing of that sequence takes effect.
      if ((byte == ';' || byte == ':') && ++guard_.separators > kMostSeparators) {
        guard_.state = Guard::State::Dropping;
        keep = false;
        cancel = true;
      } else if (ends(byte)) {
        guard_.state = Guard::State::Ground;
      }
    } else if (guard_.state == Guard::State::Dropping) {
      // The final byte is dropped too: after the CAN libvterm is out of the sequence and would
      // print it as text.
      if (ends(byte)) guard_.state = Guard::State::Ground;
      keep = false;
    }
    // The bytes are copied only once one is dropped. This must come before the CAN is added, as
    // the assign overwrites `kept`.
    if (!keep && !diverted) {
      kept.assign(bytes.substr(0, i));
      diverted = true;
    }
    if (cancel) kept += '\x18';
    if (keep && diverted) kept += static_cast<char>(byte);
  }
  if (diverted) {
    vterm_input_write(vterm_, kept.data(), kept.size());
  } else {
    vterm_input_write(vterm_, bytes.data(), bytes.size());
  }
  // Makes libvterm report damage it may still be holding, so changed_ is up to date when Feed
  // returns.
  vterm_screen_flush_damage(screen_);
}

ModelCell ScreenModel::Cell(int row, int column) const {
  VTermScreenCell cell{};
  if (screen_ == nullptr) return {};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  ModelCell made;
  // Stops after copying the first 0; the rest of made.chars is zero already.
  for (size_t i = 0; i < made.chars.size() && i < VTERM_MAX_CHARS_PER_CELL; ++i) {
    made.chars[i] = cell.chars[i];
    if (cell.chars[i] == 0) break;
  }
  made.width = cell.width;
  made.pen.foreground = ColourOf(cell.fg, true);
  made.pen.background = ColourOf(cell.bg, false);
  made.pen.bold = cell.attrs.bold != 0;
  made.pen.italic = cell.attrs.italic != 0;
  made.pen.blink = cell.attrs.blink != 0;
  made.pen.reverse = cell.attrs.reverse != 0;
  made.pen.strike = cell.attrs.strike != 0;
  made.pen.underline = static_cast<uint8_t>(cell.attrs.underline);
  return made;
}

ModelCursor ScreenModel::Cursor() const {
  VTermPos position{};
  if (vterm_ == nullptr) return {};
  // Asked of libvterm's state at each call, which is why no movecursor callback is needed.
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return {position.row, position.col};
}

ModelPen ScreenModel::Pen() const {
  if (vterm_ == nullptr) return {};
  VTermState *state = vterm_obtain_state(vterm_);
  // One union serves every read below, so each result is taken out before the next read overwrites
  // it.
  VTermValue value{};
  ModelPen pen;
  auto flag = [&](VTermAttr attr) {
    vterm_state_get_penattr(state, attr, &value);
    return value.boolean != 0;
  };
  pen.bold = flag(VTERM_ATTR_BOLD);
  pen.italic = flag(VTERM_ATTR_ITALIC);
  pen.blink = flag(VTERM_ATTR_BLINK);
  pen.reverse = flag(VTERM_ATTR_REVERSE);
  pen.strike = flag(VTERM_ATTR_STRIKE);
  vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &value);
  pen.underline = static_cast<uint8_t>(value.number);
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &value);
  pen.foreground = ColourOf(value.color, true);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &value);
  pen.background = ColourOf(value.color, false);
  return pen;
}

} // namespace board
