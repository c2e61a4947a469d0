/*
 * Follows the picker one key at a time and predicts its page, its cursor and the edited set. Start
 * sizes the page and builds the first one; Press then moves the cursor, edits the number field,
 * toggles a cell or goes on to the next page. Start must come before Press, because it sets the
 * row and area counts that paging depends on. Flips are written straight into the caller's bit
 * set, held by reference, so that set must outlive the model. While a page is built nextArea_ runs
 * ahead and pageFirst_ keeps its beginning, which lets a toggle rebuild the same page.
 */
#include "tests/reliability/picker_model.h"

#include <algorithm>
#include <cstdlib>

#include "host/records.h"

namespace reliability {

namespace {

constexpr char kPlaceholder[] = "AreaNum";
constexpr size_t kFieldRoom = 7;
constexpr int kMostRows = 20; // the page table's 40 cells in two columns

} // namespace

std::string RemoteBytes(PickerKey key, int digit) {
  switch (key) {
  case PickerKey::Up:
    return "\x1b[A";
  case PickerKey::Down:
    return "\x1b[B";
  case PickerKey::Right:
    return "\x1b[C";
  case PickerKey::Left:
    return "\x1b[D";
  case PickerKey::Home:
    return "\x1b[H";
  case PickerKey::Delete:
    return "\x7f";
  case PickerKey::Space:
    return " ";
  case PickerKey::Backspace:
    return "\b";
  case PickerKey::Enter:
    return "\r";
  case PickerKey::Esc:
    return "\x1b";
  case PickerKey::Digit:
    return std::string(1, static_cast<char>('0' + digit));
  }
  return {};
}

PickerModel::PickerModel(PickerSetup setup, AreaSetBits &edited) : setup_(std::move(setup)), set_(edited) {}

bool PickerModel::Bit(int area) const { return record::ConstAreaSet(set_.data()).Has(area); }

void PickerModel::Flip(int area) { record::AreaSet(set_.data()).Flip(area); }

bool PickerModel::MayAccess(const AccessWords &access) const {
  // The second and third words are the low and high halves of one 32-bit mask: 0x0001 and 0x0002
  // give 0x00020001, and the caller needs both of those bits.
  const uint32_t required = access[1] | static_cast<uint32_t>(access[2]) << 16;
  return setup_.level >= access[0] && (setup_.flags & required) == required;
}

int PickerModel::Start() {
  // 24 screen lines give 19 rows. The lower bound keeps the divisions by rows_ valid, the upper
  // one keeps two columns within cells_.
  rows_ = std::clamp(setup_.screenLines - 5, 1, kMostRows);
  areaCount_ = setup_.areas.empty() ? 0 : std::min(setup_.areas.rbegin()->first, int{AREA_SET_AREAS});
  return NextOrLeave();
}

int PickerModel::NextOrLeave() {
  if (nextArea_ > areaCount_) {
    ended_ = true;
    return 0;
  }
  return Page();
}

// One page: the areas the caller may enter from nextArea on, forced ones switched on in
// the set, and the cursor kept if the page still has its cell.
int PickerModel::Page() {
  fresh_ = true;
  pageFirst_ = nextArea_;
  int filled = 0;
  // Areas that are absent or closed to the caller use up a number but no cell, so a page can span
  // more numbers than it shows.
  while (filled < 2 * rows_ && nextArea_ <= areaCount_) {
    const auto area = setup_.areas.find(nextArea_);
    if (area != setup_.areas.end() && MayAccess(area->second)) {
      Cell &cell = cells_[static_cast<size_t>(filled++)];
      cell.area = nextArea_;
      cell.selected = Bit(nextArea_);
      // The commas on both sides keep area 1 from matching inside ",12,".
      cell.forced =
          !setup_.forced.empty() && setup_.forced.find("," + std::to_string(nextArea_) + ",") != std::string::npos;
      // Flip would clear a bit that is already set, so it runs only on a clear one.
      if (cell.forced && !Bit(nextArea_)) Flip(nextArea_);
    }
    ++nextArea_;
  }
  lastIndex_ = filled - 1;
  if (nextArea_ > areaCount_) std::fill(cells_.begin() + filled, cells_.end(), Cell{});
  if (cursor_ > lastIndex_) cursor_ = -1;
  return 1; // the legend and its help line
}

int PickerModel::Press(PickerKey key, int digit) {
  if (ended_) return 0;
  switch (key) {
  case PickerKey::Enter:
    return NextOrLeave();
  case PickerKey::Esc:
    ended_ = true;
    return 0;
  case PickerKey::Down:
    if (lastIndex_ >= 0) cursor_ = cursor_ == -1 ? 0 : (cursor_ + 1) % (lastIndex_ + 1);
    break;
  case PickerKey::Up:
    // Adding lastIndex_ steps back by one modulo the cell count: with five cells, 0 goes to 4 and
    // 3 goes to 2.
    if (lastIndex_ >= 0) cursor_ = cursor_ == -1 ? lastIndex_ : (cursor_ + lastIndex_) % (lastIndex_ + 1);
    break;
  case PickerKey::Left:
    if (cursor_ != -1) cursor_ %= rows_;
    break;
  case PickerKey::Right:
    // Cells run down the left column first, so with 19 rows cell 3 has cell 22 beside it. A short
    // right column leaves the cursor where it is.
    if (cursor_ != -1 && cursor_ % rows_ + rows_ <= lastIndex_) cursor_ = cursor_ % rows_ + rows_;
    break;
  case PickerKey::Space:
    Toggle();
    break;
  case PickerKey::Backspace:
    if (!fresh_ && field_.size() > 1) {
      field_.pop_back();
    } else {
      field_ = kPlaceholder;
      fresh_ = true;
    }
    break;
  case PickerKey::Digit:
    Digit(static_cast<char>('0' + digit));
    break;
  case PickerKey::Home:
  case PickerKey::Delete:
    Digit('\0'); // an extended key is number entry with a low byte of 0
    break;
  }
  int lines = 1; // every handled key redraws the help line
  if (rebuild_) {
    rebuild_ = false;
    nextArea_ = pageFirst_;
    lines += NextOrLeave();
  }
  return lines;
}

void PickerModel::Toggle() {
  int cell = cursor_;
  if (cell == -1) {
    // The placeholder parses as 0, which matches no filled cell because areas are numbered from 1.
    const int wanted = static_cast<int>(std::strtol(field_.c_str(), nullptr, 10));
    for (int i = 0; i <= lastIndex_ && cell == -1; ++i)
      if (cells_[static_cast<size_t>(i)].area == wanted) cell = i;
  }
  // Set before the early returns, so the next digit starts a new number even when nothing was
  // flipped.
  fresh_ = true;
  if (cell < 0 || cell > lastIndex_) return;
  Cell &chosen = cells_[static_cast<size_t>(cell)];
  if (chosen.area < pageFirst_ || chosen.area >= nextArea_ || chosen.forced) return;
  Flip(chosen.area);
  chosen.selected = !chosen.selected;
  ++flips_;
  if (cell < lastIndex_) {
    if (cursor_ == -1) {
      // Repeated Space walks down the page: with cells 3, 7 and 9, toggling a typed 3 leaves "7"
      // in the field.
      field_ = std::to_string(cells_[static_cast<size_t>(cell + 1)].area);
    } else {
      cursor_ = cell + 1;
    }
  } else {
    field_ = kPlaceholder;
  }
  if (!setup_.ansi) rebuild_ = true; // the page is built and drawn again
}

void PickerModel::Digit(char character) {
  if (fresh_) {
    field_ = character != '\0' ? std::string(1, character) : std::string();
    fresh_ = false;
  } else if (character != '\0' && field_.size() < kFieldRoom) {
    field_ += character;
  }
}

} // namespace reliability
