// The full-screen editor's text, apart from any terminal: lines of UTF-8, a cursor counted in
// characters and shown in cells (a wide letter takes two, a combining mark none, and the
// cursor never stops inside a letter and its marks), word wrap at a width in cells as the caller types, lines joined by Backspace at a
// line's start or Delete at its end, and the message's limits. An edit that would take the
// message past a limit is refused whole, and the text stays as it was; a text already past
// one (wrapped again for a narrower window) takes every edit that does not make it larger.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "board/data/message_store.h"

namespace board {

struct EditorLimits {
  size_t lines = kMaxBodyLines;
  size_t bytes = kMaxBodyBytes; // of the body as stored (each line and its "\n")
};

class EditorText {
public:
  using Limits = EditorLimits;
  enum class Outcome {
    Done,    // the text changed
    Full,    // refused: the message would pass a limit
    Nothing, // nothing to do there (Backspace at the very start, say)
  };

  // `body` as stored (lines each ending in "\n"); lines longer than `width` are wrapped,
  // control characters blanked. The cursor starts on a fresh line after the text.
  EditorText(const std::string &body, size_t width, Limits limits = {});

  Outcome Type(std::string_view character); // one character in UTF-8; a control or a bidi mark does nothing
  Outcome Enter();                          // the line splits at the cursor
  Outcome Backspace();
  Outcome Delete();
  Outcome DeleteLine();
  Outcome InsertLines(const std::vector<std::string> &lines); // before the cursor's line

  void Left();
  void Right();
  void Up();
  void Down();
  void Home();
  void End();
  void PageUp(size_t lines);
  void PageDown(size_t lines);
  void Top();
  void Bottom();
  // A window of another width: from now on lines wrap at `width`, and every line wider
  // than it is wrapped again at once (a narrower window cuts none off); the cursor stays on
  // its character.
  void SetWidth(size_t width);
  void ToggleInsert() { inserting_ = !inserting_; }
  bool Inserting() const { return inserting_; } // false: typing overwrites

  const std::vector<std::string> &Lines() const { return lines_; }
  size_t Row() const { return row_; }
  size_t Column() const { return column_; } // in characters
  size_t Cell() const;                        // the cursor's cell in its line, from 0
  size_t Width() const { return width_; }
  // The text as stored: each line and "\n", blank lines at the end left out.
  std::string Body() const;
  const Limits &LimitsOf() const { return limits_; }

private:
  bool WithinLimits() const;
  size_t UsedLines() const; // blank lines at the end left out
  size_t UsedBytes() const;
  void Aim() { goal_ = Cell(); }
  // Lines from `row` on that are wider than the width broken at their last blank (or at
  // the width where there is none), the cursor kept on the character it was on.
  void Wrap(size_t row);
  // Runs `edit`; when the text then passes a limit, everything is put back and Full answered.
  template <typename Edit> Outcome Checked(Edit edit);

  std::vector<std::string> lines_;
  size_t width_;
  Limits limits_;
  size_t row_ = 0, column_ = 0;
  size_t goal_ = 0; // the cell Up and Down aim for
  bool inserting_ = true;
};

// UTF-8 helpers of the editors: characters counted (a broken sequence's bytes each as one), and the byte where character `n` starts.
size_t CharactersIn(std::string_view text);
size_t ByteOfCharacter(std::string_view text, size_t n);

} // namespace board
