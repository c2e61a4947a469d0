/*
 * Turns key codes into changes of the picker state and redraws just the cells they touch. Space
 * works on the cell under the cursor bar or, while there is no bar (cursor -1), on the area typed
 * into the toolkit's shared number field. areaNumFresh tells whether the next digit replaces that
 * field or extends it. Flips go straight into editedSet, and the loop reports back to its caller
 * through key and nextArea.
 */
#include "marklist/picker_keys.h"

#include "marklist/picker_screen.h"
#include "toolkit/frame.h"
#include "toolkit/keys.h"

namespace marklist {
namespace {

using toolkit::AreaNumField;

constexpr uint16_t kKeyBackspace = 0x08;
constexpr uint16_t kKeySpace = 0x20;
constexpr int kFieldLength = toolkit::kAreaNumFieldSize - 1;

struct KeyHandler {
  uint16_t key;
  void (*handler)(PickerState &);
};

// Every other code (the digits, and extended keys not listed) goes to number entry.
constexpr KeyHandler kKeyTable[] = {
    {kKeyBackspace, EraseDigit},   {kKeySpace, ToggleArea},         {toolkit::KEY_UP, MoveUp},
    {toolkit::KEY_LEFT, MoveLeft}, {toolkit::KEY_RIGHT, MoveRight}, {toolkit::KEY_DOWN, MoveDown},
};

void SetPlaceholder() { host::CopyText(AreaNumField, toolkit::kAreaNumFieldSize, kAreaNumPlaceholder); }

// The cell Space works on: the cursor's, or with no cursor the cell holding the number in
// the field; -1 when there is none.
int ToggleCell(const PickerState &state) {
  // A cursor bar wins over the field, so a typed number counts only until the bar first appears.
  if (state.cursor != -1) return state.cursor;
  const int wanted = host::Decimal(AreaNumField);
  for (int i = 0; i <= state.lastIndex; ++i) {
    if (state.pageEntries[i].areaNumber == wanted) return i;
  }
  return -1;
}

} // namespace

// The old cell is redrawn plain before the bar moves. The remainder wraps it: with lastIndex 4,
// cell 4 goes to (4 + 1) % 5 = 0.
void MoveDown(PickerState &state) {
  if (state.lastIndex < 0) return; // no cell to go to
  if (state.cursor == -1) {
    state.cursor = 0;
  } else {
    DrawCell(state, state.cursor);
    state.cursor = static_cast<int16_t>((state.cursor + 1) % (state.lastIndex + 1));
  }
  DrawCursorBar(state, state.cursor);
}

// Adding lastIndex is one step back modulo the cell count: with lastIndex 4, cell 0 goes to (0 +
// 4) % 5 = 4. With no bar yet it starts at the last cell.
void MoveUp(PickerState &state) {
  if (state.lastIndex < 0) return;
  if (state.cursor == -1) {
    state.cursor = state.lastIndex;
  } else {
    DrawCell(state, state.cursor);
    state.cursor = static_cast<int16_t>((state.cursor + state.lastIndex) % (state.lastIndex + 1));
  }
  DrawCursorBar(state, state.cursor);
}

void MoveLeft(PickerState &state) {
  if (state.cursor == -1) return;
  DrawCell(state, state.cursor);
  state.cursor = static_cast<int16_t>(state.cursor % Rows(state));
  DrawCursorBar(state, state.cursor);
}

// Cells run down the first column and then the second, so with 19 rows cell 3 leads to 3 + 19 =
// 22. If the page ends before that cell, the bar is drawn again where it was.
void MoveRight(PickerState &state) {
  if (state.cursor == -1) return;
  DrawCell(state, state.cursor);
  const int rows = Rows(state);
  const int target = state.cursor % rows + rows;
  if (target <= state.lastIndex) state.cursor = static_cast<int16_t>(target);
  DrawCursorBar(state, state.cursor);
}

void ToggleArea(PickerState &state) {
  const int i = ToggleCell(state);
  // Set before the checks, so even a Space that flips nothing makes the next digit start a new
  // number.
  state.areaNumFresh = 1;
  if (i < 0 || i > state.lastIndex) return;
  AreaEntry &entry = state.pageEntries[i];
  const int area = entry.areaNumber;
  if (area < state.pageFirstArea || area >= state.nextArea) return;
  if (!state.areaRecord.Read(area)) return;
  // A forced area can't be switched off here.
  if (entry.forced != 0) return;

  state.bitMask = host::AreaSet::BitMask(area);
  state.editedSet.Flip(area);
  entry.selected = entry.selected != 0 ? 0 : 1;

  // Moves on to the next cell, by bar or by number in the field, so that repeated Space walks down
  // the page. The last cell has no successor, and the field goes back to its placeholder.
  if (i < state.lastIndex) {
    if (state.cursor == -1) {
      host::Format(AreaNumField, toolkit::kAreaNumFieldSize, "%d",
                   static_cast<int>(state.pageEntries[i + 1].areaNumber));
    } else {
      DrawCell(state, i);
      state.cursor = static_cast<int16_t>(i + 1);
      DrawCursorBar(state, state.cursor);
    }
  } else {
    SetPlaceholder();
  }

  if (host::User().TakesCursorPositioning()) {
    DrawCellMark(state, i);
  } else {
    // Without cursor positioning a single mark can't be repainted, so nextArea is rewound and an
    // Enter is faked to end the key loop; RunPicker then builds the same page again.
    state.nextArea = state.pageFirstArea; // the page is built and drawn again
    state.key = kKeyEnter;
  }
}

// "12" becomes "1"; a single digit, or a field that is still fresh, gives the placeholder back
// instead of an empty field.
void EraseDigit(PickerState &state) {
  const size_t length = host::TextLength(AreaNumField);
  if (state.areaNumFresh == 0 && length > 1) {
    AreaNumField[length - 1] = '\0';
  } else {
    SetPlaceholder();
    state.areaNumFresh = 1;
  }
}

void EnterDigit(PickerState &state) {
  const char character = static_cast<char>(state.key & 0xFF);
  if (state.areaNumFresh != 0) {
    AreaNumField[0] = character;
    AreaNumField[1] = '\0';
    state.areaNumFresh = 0;
    return;
  }
  const size_t length = host::TextLength(AreaNumField);
  if (length >= static_cast<size_t>(kFieldLength)) return; // a full field drops the digit
  AreaNumField[length] = character;
  AreaNumField[length + 1] = '\0';
}

void HandlePickerKey(PickerState &state) {
  for (const KeyHandler &entry : kKeyTable) {
    if (entry.key == state.key) {
      entry.handler(state);
      return;
    }
  }
  EnterDigit(state);
}

void PickerKeyLoop(PickerState &state) {
  state.key = toolkit::WaitKeyIn(kPickerKeys);
  while (state.key != kKeyEnter && state.key != kKeyEscape) {
    HandlePickerKey(state);
    toolkit::DrawLegend(1);
    // ToggleArea may have set the key to Enter; waiting for another key here would lose that
    // request.
    if (state.key != kKeyEnter) state.key = toolkit::WaitKeyIn(kPickerKeys);
  }
}

} // namespace marklist
