/*
 * Holds a message being edited as lines wrapped to width_ cells, with a cursor kept as a row and a
 * count of characters. Three measures meet here: bytes index the strings, characters count
 * column_, and cells measure the screen, so positions are converted before a line is cut. Typing,
 * erasing and inserting run inside Checked, which puts the old text back when the result breaks
 * the limits, and call Wrap where a line may have grown too wide. lines_ keeps at least one entry,
 * so row_ has a line to name even in an empty message. Moves up and down aim at the cell in goal_.
 */
#include "board/screens/editor_text.h"

#include <algorithm>
#include <utility>

#include "board/common/cell_width.h"
#include "board/common/visible_text.h"

namespace board {
namespace {

// False at the end of the line and for bytes that do not decode, so loops that skip marks stop
// there.
bool ZeroWidthAt(std::string_view line, size_t character) {
  const size_t at = ByteOfCharacter(line, character);
  uint32_t code = 0;
  return at < line.size() && DecodeUtf8(line, at, code) != 0 && CellWidth(code) == 0;
}

// The character after the one at `character` and the marks that sit on it.
size_t NextLetter(std::string_view line, size_t character) {
  const size_t length = CharactersIn(line);
  size_t next = std::min(character + 1, length);
  while (next < length && ZeroWidthAt(line, next)) ++next;
  return next;
}

// The character that starts at `cells` or holds it (a wide letter's second cell).
size_t CharacterAtCell(std::string_view line, size_t cells) {
  return CharactersIn(line.substr(0, ByteOfCell(line, cells)));
}

} // namespace

// Counts the bytes that are not continuation bytes: é is two bytes and one character.
size_t CharactersIn(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// Gives the text's size when `n` is at or past its end, so the result can go to substr, insert or
// erase as it is.
size_t ByteOfCharacter(std::string_view text, size_t n) {
  size_t seen = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (seen == n) return at;
    ++seen;
  }
  return text.size();
}

// Line ends may be "\n" or "\r\n". Empty lines at the end are replaced by a single one, where the
// cursor starts, so an empty body still gives one line.
EditorText::EditorText(const std::string &body, size_t width, Limits limits)
    : width_(std::max<size_t>(width, 10)), limits_(limits) {
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    BlankControls(line);
    lines_.push_back(std::move(line));
    start = end + 1;
  }
  while (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
  // Wrap adds rows as it splits, so the size is read anew on each turn.
  for (size_t row = 0; row < lines_.size(); ++row) Wrap(row);
  lines_.emplace_back();
  row_ = lines_.size() - 1;
}

// Empty lines at the end are left out. Breaks made by Wrap are written like those the caller
// typed.
std::string EditorText::Body() const {
  size_t used = lines_.size();
  while (used > 0 && lines_[used - 1].empty()) --used;
  std::string body;
  for (size_t i = 0; i < used; ++i) body += lines_[i] + "\n";
  return body;
}

size_t EditorText::Cell() const {
  const std::string &line = lines_[row_];
  return CellsIn(std::string_view(line).substr(0, ByteOfCharacter(line, column_)));
}

size_t EditorText::UsedLines() const {
  size_t used = lines_.size();
  while (used > 0 && lines_[used - 1].empty()) --used;
  return used;
}

// The size Body would have, with one byte a line for its "\n": "ab", "", "c", "" has three used
// lines and 3 + 1 + 2 = 6 bytes.
size_t EditorText::UsedBytes() const {
  size_t bytes = 0;
  for (size_t i = 0, used = UsedLines(); i < used; ++i) bytes += lines_[i].size() + 1;
  return bytes;
}

bool EditorText::WithinLimits() const { return UsedLines() <= limits_.lines && UsedBytes() <= limits_.bytes; }

// `edit` may leave lines_ half changed only if it returns Done, as another outcome is passed on
// without putting anything back.
template <typename Edit> EditorText::Outcome EditorText::Checked(Edit edit) {
  std::vector<std::string> lines = lines_;
  const size_t row = row_, column = column_;
  const size_t linesBefore = UsedLines(), bytesBefore = UsedBytes();
  const Outcome outcome = edit();
  const bool noLarger = UsedLines() <= linesBefore && UsedBytes() <= bytesBefore;
  // A text already past the limits can still be edited while neither its lines nor its bytes grow:
  // with a limit of 100 lines, one of 120 may go down to 119.
  if (outcome != Outcome::Done || WithinLimits() || noLarger) {
    if (outcome == Outcome::Done) Aim();
    return outcome;
  }
  // goal_ needs no copy, as the edits leave it alone and Aim runs only once an edit is accepted.
  lines_ = std::move(lines);
  row_ = row;
  column_ = column;
  return Outcome::Full;
}

// Splits the row and then what it cut off, until a piece fits; later rows are pushed down, not
// joined. The cursor stays with its character.
void EditorText::Wrap(size_t row) {
  for (; row < lines_.size() && CellsIn(lines_[row]) > width_; ++row) {
    std::string &line = lines_[row];
    const size_t cut = ByteOfCell(line, width_);
    // A blank right at the cut counts. In "hello brave new" with the cut at byte 10, the last
    // blank up to there is byte 5: the head is "hello", the tail "brave new", and the blank itself
    // goes. A blank at byte 0 is not used, as it would leave an empty line.
    const size_t blank = line.rfind(' ', cut);
    size_t headEnd = cut, tailStart = cut; // a word as long as the line breaks where it must
    if (blank != std::string::npos && blank > 0) {
      headEnd = blank;
      tailStart = blank + 1;
    }
    // Measured while the line is still whole, since column_ counts from its start.
    const size_t at = ByteOfCharacter(line, column_);
    std::string tail = line.substr(tailStart);
    line.resize(headEnd);
    if (row_ == row && at >= tailStart) {
      row_ = row + 1;
      column_ = CharactersIn(std::string_view(tail).substr(0, at - tailStart));
    } else if (row_ == row) {
      // A cursor on the blank that was dropped ends up at the end of the head.
      column_ = std::min(column_, CharactersIn(line));
    } else if (row_ > row) {
      ++row_;
    }
    // Last, because the insertion can move the strings and leave `line` dangling.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(row) + 1, std::move(tail));
  }
}

// A wider width does not join lines split earlier, as Wrap only splits. The limits are not asked
// here, so a narrower width may add lines past them.
void EditorText::SetWidth(size_t width) {
  width = std::max<size_t>(width, 10);
  if (width == width_) return;
  width_ = width;
  for (size_t row = 0; row < lines_.size(); ++row) Wrap(row);
  Aim();
}

EditorText::Outcome EditorText::Type(std::string_view character) {
  if (character.empty() || static_cast<unsigned char>(character[0]) < 0x20 || character[0] == 0x7F)
    return Outcome::Nothing;
  // A C1 control or a mark that reorders text would show as its "<U+...>" form, wider than
  // the one character the cursor counts; nor is a broken sequence a character.
  uint32_t code = 0;
  if (DecodeUtf8(character, 0, code) != character.size() || ReordersText(code)) return Outcome::Nothing;
  return Checked([&] {
    std::string &line = lines_[row_];
    const size_t at = ByteOfCharacter(line, column_);
    // Overwriting takes the letter under the cursor with its marks; a mark typed joins it.
    if (!inserting_ && at < line.size() && CellWidth(code) > 0)
      line.erase(at, ByteOfCharacter(line, NextLetter(line, column_)) - at);
    line.insert(at, character);
    // One character, however many bytes it has. Wrap comes after, so that it sees the cursor
    // behind the new letter.
    ++column_;
    Wrap(row_);
    return Outcome::Done;
  });
}

// At the start of a line this leaves an empty line above; at its end it opens one below.
EditorText::Outcome EditorText::Enter() {
  return Checked([&] {
    std::string &line = lines_[row_];
    const size_t at = ByteOfCharacter(line, column_);
    std::string tail = line.substr(at);
    line.resize(at);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(row_) + 1, std::move(tail));
    ++row_;
    column_ = 0;
    return Outcome::Done;
  });
}

EditorText::Outcome EditorText::Backspace() {
  if (column_ == 0 && row_ == 0) return Outcome::Nothing;
  return Checked([&] {
    if (column_ > 0) {
      std::string &line = lines_[row_];
      // Takes one character, so a mark goes before the letter it sits on; Delete takes a letter
      // and its marks together.
      const size_t from = ByteOfCharacter(line, column_ - 1);
      line.erase(from, ByteOfCharacter(line, column_) - from);
      --column_;
      return Outcome::Done;
    }
    // Back into the line before: the two become one, wrapped again where it is too long.
    --row_;
    // Set before the lines are joined, so the cursor stands at the seam.
    column_ = CharactersIn(lines_[row_]);
    lines_[row_] += lines_[row_ + 1];
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(row_) + 1);
    Wrap(row_);
    return Outcome::Done;
  });
}

EditorText::Outcome EditorText::Delete() {
  const size_t length = CharactersIn(lines_[row_]);
  // Nothing lies after the cursor: it is at the end of the last line.
  if (column_ >= length && row_ + 1 >= lines_.size()) return Outcome::Nothing;
  return Checked([&] {
    std::string &line = lines_[row_];
    if (column_ < length) {
      const size_t from = ByteOfCharacter(line, column_);
      line.erase(from, ByteOfCharacter(line, NextLetter(line, column_)) - from);
      return Outcome::Done;
    }
    line += lines_[row_ + 1];
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(row_) + 1);
    Wrap(row_);
    return Outcome::Done;
  });
}

EditorText::Outcome EditorText::DeleteLine() {
  if (lines_.size() == 1 && lines_[0].empty()) return Outcome::Nothing;
  return Checked([&] {
    // The last line left is emptied, not removed, so row_ stays valid.
    if (lines_.size() == 1) {
      lines_[0].clear();
    } else {
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(row_));
      row_ = std::min(row_, lines_.size() - 1);
    }
    column_ = 0;
    return Outcome::Done;
  });
}

EditorText::Outcome EditorText::InsertLines(const std::vector<std::string> &lines) {
  if (lines.empty()) return Outcome::Nothing;
  return Checked([&] {
    // The new lines go in above the cursor's line, and row_ moves down by as many, so the cursor
    // stays on its own text. Rows added by the wraps below move it further.
    const size_t first = row_;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i];
      BlankControls(line);
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(first + i), std::move(line));
    }
    row_ += lines.size();
    // From the last one up, so each wrap moves only lines already wrapped.
    for (size_t i = lines.size(); i-- > 0;) Wrap(first + i);
    return Outcome::Done;
  });
}

void EditorText::Left() {
  if (column_ > 0) {
    --column_;
    while (column_ > 0 && ZeroWidthAt(lines_[row_], column_)) --column_;
  } else if (row_ > 0) {
    // From the start of a line, on to the end of the one before.
    --row_;
    column_ = CharactersIn(lines_[row_]);
  }
  Aim();
}

void EditorText::Right() {
  if (column_ < CharactersIn(lines_[row_])) {
    column_ = NextLetter(lines_[row_], column_);
  } else if (row_ + 1 < lines_.size()) {
    ++row_;
    column_ = 0;
  }
  Aim();
}

void EditorText::Up() { PageUp(1); }
void EditorText::Down() { PageDown(1); }

// goal_ is read but not set, so a way through a short line comes back to the same cell in the next
// long one. Past the first line it stops there.
void EditorText::PageUp(size_t lines) {
  row_ = row_ > lines ? row_ - lines : 0;
  column_ = CharacterAtCell(lines_[row_], goal_);
}

void EditorText::PageDown(size_t lines) {
  row_ = std::min(row_ + lines, lines_.size() - 1);
  column_ = CharacterAtCell(lines_[row_], goal_);
}

void EditorText::Home() { column_ = goal_ = 0; }

void EditorText::End() {
  column_ = CharactersIn(lines_[row_]);
  Aim();
}

void EditorText::Top() {
  row_ = 0;
  column_ = goal_ = 0;
}

void EditorText::Bottom() {
  row_ = lines_.size() - 1;
  column_ = CharactersIn(lines_[row_]);
  Aim();
}

} // namespace board
