// A model of a terminal's screen (libvterm underneath): fed the bytes a terminal gets, it
// holds every cell (characters, colours, attributes) and the cursor, and marks the rows
// that changed. The cursor save and restore of ANSI.SYS (ESC [ s, ESC [ u) keep the
// position only, as BBS terminals do.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace board {

struct ModelColour {
  enum class Kind : uint8_t { Default, Indexed, Rgb } kind = Kind::Default;
  uint8_t index = 0;
  uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const ModelColour &) const = default;
};

struct ModelPen {
  ModelColour foreground, background;
  bool bold = false, italic = false, blink = false, reverse = false, strike = false;
  uint8_t underline = 0; // 0 none, 1 single, 2 double, 3 curly
  bool operator==(const ModelPen &) const = default;
};

struct ModelCell {
  std::array<uint32_t, 6> chars{}; // 0 after the last; chars[0] == 0: never written or erased
  int width = 1;
  ModelPen pen;
  bool Blank() const { return chars[0] == 0 || (chars[0] == ' ' && chars[1] == 0); }
};

// A cell's character (a code point libvterm holds) as UTF-8, onto `out`.
void AppendUtf8(std::string &out, uint32_t code);

// What a caller sees: a blank shows its background (and underline, and its foreground
// when reversed), a character its whole pen.
bool LooksSame(const ModelCell &a, const ModelCell &b);

struct ModelCursor {
  int row = 0, column = 0; // from 0
  bool operator==(const ModelCursor &) const = default;
};

class ScreenModel {
public:
  ScreenModel(int rows, int columns); // 0 x 0: no screen until a Reset
  ~ScreenModel();
  ScreenModel(const ScreenModel &) = delete;
  ScreenModel &operator=(const ScreenModel &) = delete;

  void Reset(int rows, int columns); // a blank screen of this size, default pen, cursor home
  void Feed(std::string_view utf8);

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  ModelCell Cell(int row, int column) const; // from 0
  ModelCursor Cursor() const;
  ModelPen Pen() const;
  ModelCursor Saved() const { return saved_; } // where ESC [ u brings the cursor

  // Rows changed since the last ClearChanged.
  bool Changed(int row) const { return changed_[static_cast<size_t>(row)] != 0; }
  void ClearChanged();
  void MarkChanged(int fromRow, int toRow); // rows fromRow..toRow-1, as libvterm reports damage

private:
  void Make(int rows, int columns);
  void Pass(std::string_view bytes);

  VTerm *vterm_ = nullptr;
  VTermScreen *screen_ = nullptr;
  int rows_ = 0, columns_ = 0;
  std::string held_; // ESC or ESC [ at the end of a feed, until the next shows what follows
  ModelCursor saved_;
  std::vector<uint8_t> changed_;
  struct Guard { // where libvterm's parser stands, as far as a control sequence's length goes
    enum class State { Ground, Escape, Control, Dropping } state = State::Ground;
    int separators = 0;
  } guard_;
};

} // namespace board
