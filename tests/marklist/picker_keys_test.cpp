/*
 * Checks what single keys do to the area picker: the bar cursor, the AreaNum entry field, the
 * selection bits and the output. A table of KeyCase records feeds one parameterised test, which
 * builds a page through a fake host, puts cursor, field and key in place, calls HandlePickerKey
 * once and compares the state before and after. A second fixture runs PickerKeyLoop on queued
 * input to see which keys end it and when the help line is rewritten. The entry field is a toolkit
 * global, so both fixtures write it again before their keys arrive.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "marklist/picker_keys.h"
#include "tests/marklist/picker_test_support.h"
#include "toolkit/frame.h"
#include "toolkit/keys.h"

namespace {

using marklist::PickerState;
using toolkit::KEY_DOWN;
using toolkit::KEY_LEFT;
using toolkit::KEY_RIGHT;
using toolkit::KEY_UP;

// Two columns of 20 rows make 40 cells: 0 to 19 run down the left column and 20 to 39 down the
// right, so the neighbour of cell k is k + 20.
constexpr int kRows = 20;

// Cell k holds area 2 x (k + 1), so that an index taken for an area number shows.
int AreaOf(int cell) { return 2 * (cell + 1); }

// One key press with the state before it and the state expected after it. The defaults describe a
// fresh placeholder and no bar, left alone by the key, so a case names just what differs.
// Designated initialisers must follow the order of these members, so moving one breaks the tables
// below.
struct KeyCase {
  // Becomes part of the gtest name, so it must be unique within its suite and hold just letters,
  // digits and underscores.
  std::string name;
  // With 30 the right column ends at cell 29, so rows 10 to 19 have no neighbour on the right.
  int filled = 30;
  int cursor = -1;
  std::string field = "AreaNum";
  // While true, the next digit replaces the field's text, as with the placeholder or a number the
  // picker filled in; while false, a digit is appended.
  bool fresh = true;
  uint16_t key = 0;
  int cursorAfter = -1;
  std::string fieldAfter = "AreaNum";
  // Space leaves this true even where it is refused or the typed digits stay, so the next digit
  // starts a new number instead of extending the old one.
  bool freshAfter = true;
  // Compared exactly and in order, so a case that leaves it empty demands that the key draws
  // nothing.
  std::vector<std::string> drawn = {};
  std::vector<int> flipped = {};
  bool rebuild = false;     // expected: nextArea back at pageFirstArea and key 13
  // Without it a flip does not write the cell's mark but asks for the whole page to be built
  // again. A refused Space asks for nothing.
  bool positioning = true;  // the terminal takes cursor positioning
  // Space may not flip a forced area, whether the bar or the field names it: set, cell, bar and
  // field text stay as they were.
  int forcedCell = -1;      // named in the forced list
  int unreadableCell = -1;  // its record no longer reads
  bool allSelected = false; // every area in the set before the build
};

// gtest finds this through argument-dependent lookup, so it has to stay in KeyCase's namespace. A
// failing case then prints its name instead of the raw bytes of the struct.
void PrintTo(const KeyCase &c, std::ostream *out) { *out << c.name; }

class KeyHandlerTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyHandlerTest, MovesTypesAndToggles) {
  const KeyCase &c = GetParam();
  fake::FakeHost host;
  for (int k = 0; k < c.filled; ++k) host.AddArea(AreaOf(k), "Area " + std::to_string(AreaOf(k)));
  // The count goes one step past the last area added: 22 for ten cells ending at area 20. The
  // build must pass the numbers without an area and give them no cell.
  host.areaCount = AreaOf(c.filled);
  host.SetFlags(c.positioning ? USER_FLAGS_CURSOR_POSITIONING : 0);
  // Has to come before the build, which copies each area's bit into its cell; set later, the cells
  // would still say unselected.
  if (c.allSelected) std::memset(host.MailCheckSet(), 0xFF, AREA_SET_SIZE);
  std::string forcedList = c.forcedCell >= 0 ? "," + std::to_string(AreaOf(c.forcedCell)) + "," : "";

  PickerState state;
  pickertest::Prepare(host, state, kRows, forcedList.c_str());
  marklist::BuildPage(state);
  ASSERT_EQ(state.lastIndex, c.filled - 1);
  // Done after the build, since an area that cannot be read during it gets no cell, and Space
  // would have nothing to refuse.
  if (c.unreadableCell >= 0) host.areas[AreaOf(c.unreadableCell)].readable = false;
  state.cursor = static_cast<int16_t>(c.cursor);
  // The field outlives a test, so each case writes its own text, and does so after the build so
  // that nothing done there replaces it.
  host::CopyText(toolkit::AreaNumField, toolkit::kAreaNumFieldSize, c.field.c_str());
  state.areaNumFresh = c.fresh ? 1 : 0;
  state.key = c.key;
  const int16_t nextArea = state.nextArea;
  std::array<uint8_t, AREA_SET_SIZE> before;
  std::memcpy(before.data(), host.MailCheckSet(), AREA_SET_SIZE);
  std::array<uint8_t, marklist::kPageCells> selected;
  for (int k = 0; k < marklist::kPageCells; ++k) selected[k] = state.pageEntries[k].selected;
  // Drops what preparing and building recorded, so that Drawn reports just the key's output.
  host.ClearRecords();

  marklist::HandlePickerKey(state);

  EXPECT_EQ(state.cursor, c.cursorAfter);
  EXPECT_EQ(std::string(toolkit::AreaNumField), c.fieldAfter);
  EXPECT_EQ(state.areaNumFresh, c.freshAfter ? 1 : 0);
  EXPECT_EQ(pickertest::Drawn(host, kRows), c.drawn);
  EXPECT_EQ(pickertest::Changed(before.data(), host.MailCheckSet()), c.flipped);
  for (int k = 0; k < marklist::kPageCells; ++k) {
    bool flipped = std::find(c.flipped.begin(), c.flipped.end(), AreaOf(k)) != c.flipped.end();
    // The cell's copy must follow the bit in the set, including in the unfilled cells, which must
    // not change. The negation gives 0 or 1, so after a flip selected must be exactly one of
    // these.
    EXPECT_EQ(state.pageEntries[k].selected, flipped ? !selected[k] : selected[k]) << "cell " << k;
  }
  if (c.rebuild) {
    // The 13 ends the key loop as Enter does, and nextArea at pageFirstArea makes the next build
    // repeat this page instead of going on to the following one.
    EXPECT_EQ(state.nextArea, state.pageFirstArea);
    EXPECT_EQ(state.key, 13);
  } else {
    EXPECT_EQ(state.nextArea, nextArea);
    EXPECT_EQ(state.key, c.key);
  }
}

// Up and Down treat the filled cells as a ring: of 30 cells, Down on 29 gives 0 and Up on 0 gives
// 29. With no bar, Down starts at 0 and Up at 29. Right adds 20 if that cell is filled, so 5 gives
// 25, but 12 would give 32 and stays. The old cell is written plain before the bar is drawn, even
// when both are the same cell; with no bar there is no old cell to restore.
INSTANTIATE_TEST_SUITE_P(
    Moves, KeyHandlerTest,
    testing::Values(KeyCase{.name = "DownBringsTheBarUpOnCell0", .key = KEY_DOWN, .cursorAfter = 0, .drawn = {"bar 0"}},
                    KeyCase{
                        .name = "UpBringsTheBarUpOnTheLastCell", .key = KEY_UP, .cursorAfter = 29, .drawn = {"bar 29"}},
                    KeyCase{.name = "DownOnTheLastCellWrapsTo0",
                            .cursor = 29,
                            .key = KEY_DOWN,
                            .cursorAfter = 0,
                            .drawn = {"cell 29", "bar 0"}},
                    KeyCase{.name = "UpOnCell0WrapsToTheLast",
                            .cursor = 0,
                            .key = KEY_UP,
                            .cursorAfter = 29,
                            .drawn = {"cell 0", "bar 29"}},
                    KeyCase{.name = "DownFromTheLeftColumnsBottomToTheRightColumnsTop",
                            .cursor = 19,
                            .key = KEY_DOWN,
                            .cursorAfter = 20,
                            .drawn = {"cell 19", "bar 20"}},
                    KeyCase{.name = "UpFromTheRightColumnsTopToTheLeftColumnsBottom",
                            .cursor = 20,
                            .key = KEY_UP,
                            .cursorAfter = 19,
                            .drawn = {"cell 20", "bar 19"}},
                    KeyCase{.name = "RightBesideAnEmptyCellStaysAndRewrites",
                            .cursor = 12,
                            .key = KEY_RIGHT,
                            .cursorAfter = 12,
                            .drawn = {"cell 12", "bar 12"}},
                    KeyCase{.name = "RightGoesToTheSameRow",
                            .cursor = 5,
                            .key = KEY_RIGHT,
                            .cursorAfter = 25,
                            .drawn = {"cell 5", "bar 25"}},
                    KeyCase{.name = "RightOntoTheLastFilledCell",
                            .filled = 26,
                            .cursor = 5,
                            .key = KEY_RIGHT,
                            .cursorAfter = 25,
                            .drawn = {"cell 5", "bar 25"}},
                    KeyCase{.name = "RightInTheRightColumnStays",
                            .cursor = 25,
                            .key = KEY_RIGHT,
                            .cursorAfter = 25,
                            .drawn = {"cell 25", "bar 25"}},
                    KeyCase{.name = "LeftGoesToTheSameRow",
                            .cursor = 25,
                            .key = KEY_LEFT,
                            .cursorAfter = 5,
                            .drawn = {"cell 25", "bar 5"}},
                    KeyCase{.name = "LeftInTheLeftColumnStays",
                            .cursor = 5,
                            .key = KEY_LEFT,
                            .cursorAfter = 5,
                            .drawn = {"cell 5", "bar 5"}},
                    KeyCase{.name = "LeftWithoutCursorDoesNothing", .key = KEY_LEFT},
                    KeyCase{.name = "RightWithoutCursorDoesNothing", .key = KEY_RIGHT},
                    KeyCase{.name = "DownOnASingleCellRewritesIt",
                            .filled = 1,
                            .cursor = 0,
                            .key = KEY_DOWN,
                            .cursorAfter = 0,
                            .drawn = {"cell 0", "bar 0"}},
                    KeyCase{.name = "UpOnASingleCellRewritesIt",
                            .filled = 1,
                            .cursor = 0,
                            .key = KEY_UP,
                            .cursorAfter = 0,
                            .drawn = {"cell 0", "bar 0"}},
                    KeyCase{.name = "DownOnAPageWithoutCellsDoesNothing", .filled = 0, .key = KEY_DOWN},
                    KeyCase{.name = "UpOnAPageWithoutCellsDoesNothing", .filled = 0, .key = KEY_UP}),
    [](const auto &info) { return info.param.name; });

// Space works on the bar's cell if there is a bar, otherwise on the area named in the field. At
// cell 3 it flips area 8 and moves to cell 4. A typed 12 is found in cell 5, and the field then
// offers 14, the area of cell 6. The last cell has no successor, so the bar stays there and the
// field returns to the placeholder. The bar moves before the mark is written, hence cell 3, bar 4,
// mark 3.
INSTANTIATE_TEST_SUITE_P(Toggles, KeyHandlerTest,
                         testing::Values(KeyCase{.name = "BarFlipsItsCellAndMovesDown",
                                                 .filled = 10,
                                                 .cursor = 3,
                                                 .key = ' ',
                                                 .cursorAfter = 4,
                                                 .drawn = {"cell 3", "bar 4", "mark 3 on"},
                                                 .flipped = {8}},
                                         KeyCase{.name = "BarOnTheLastCellStaysAndBringsThePlaceholderBack",
                                                 .filled = 10,
                                                 .cursor = 9,
                                                 .field = "12",
                                                 .fresh = false,
                                                 .key = ' ',
                                                 .cursorAfter = 9,
                                                 .drawn = {"mark 9 on"},
                                                 .flipped = {20}},
                                         KeyCase{.name = "BarFlipsAnAreaOffAndTheMarkShowsIt",
                                                 .filled = 10,
                                                 .cursor = 9,
                                                 .key = ' ',
                                                 .cursorAfter = 9,
                                                 .drawn = {"mark 9 off"},
                                                 .flipped = {20},
                                                 .allSelected = true},
                                         KeyCase{.name = "BarIgnoresTheTypedDigitsAndLeavesThem",
                                                 .filled = 10,
                                                 .cursor = 3,
                                                 .field = "12",
                                                 .fresh = false,
                                                 .key = ' ',
                                                 .cursorAfter = 4,
                                                 .fieldAfter = "12",
                                                 .drawn = {"cell 3", "bar 4", "mark 3 on"},
                                                 .flipped = {8}},
                                         KeyCase{.name = "FieldFlipsItsAreaAndNamesTheNextCell",
                                                 .filled = 10,
                                                 .field = "12",
                                                 .fresh = false,
                                                 .key = ' ',
                                                 .fieldAfter = "14",
                                                 .drawn = {"mark 5 on"},
                                                 .flipped = {12}},
                                         KeyCase{.name = "FieldOnTheLastCellBringsThePlaceholderBack",
                                                 .filled = 10,
                                                 .field = "20",
                                                 .key = ' ',
                                                 .drawn = {"mark 9 on"},
                                                 .flipped = {20}},
                                         KeyCase{.name = "FieldWithANumberNotOnThePageFlipsNothing",
                                                 .filled = 10,
                                                 .field = "13",
                                                 .fresh = false,
                                                 .key = ' ',
                                                 .fieldAfter = "13"},
                                         KeyCase{.name = "PlaceholderFlipsNothing", .filled = 10, .key = ' '},
                                         KeyCase{.name = "EmptyFieldFlipsNothing",
                                                 .filled = 10,
                                                 .field = "",
                                                 .fresh = false,
                                                 .key = ' ',
                                                 .fieldAfter = ""},
                                         KeyCase{.name = "ForcedCellUnderTheBarIsRefused",
                                                 .filled = 10,
                                                 .cursor = 3,
                                                 .key = ' ',
                                                 .cursorAfter = 3,
                                                 .forcedCell = 3},
                                         KeyCase{.name = "ForcedCellNamedInTheFieldIsRefused",
                                                 .filled = 10,
                                                 .field = "8",
                                                 .fresh = false,
                                                 .key = ' ',
                                                 .fieldAfter = "8",
                                                 .forcedCell = 3},
                                         KeyCase{.name = "UnreadableAreaIsRefused",
                                                 .filled = 10,
                                                 .cursor = 3,
                                                 .key = ' ',
                                                 .cursorAfter = 3,
                                                 .unreadableCell = 3},
                                         KeyCase{.name = "WithoutPositioningTheBarFlipAsksForARebuild",
                                                 .filled = 10,
                                                 .cursor = 3,
                                                 .key = ' ',
                                                 .cursorAfter = 4,
                                                 .drawn = {"cell 3", "bar 4"},
                                                 .flipped = {8},
                                                 .rebuild = true,
                                                 .positioning = false},
                                         KeyCase{.name = "WithoutPositioningTheFieldFlipAsksForARebuild",
                                                 .filled = 10,
                                                 .field = "12",
                                                 .fresh = false,
                                                 .key = ' ',
                                                 .fieldAfter = "14",
                                                 .flipped = {12},
                                                 .rebuild = true,
                                                 .positioning = false},
                                         KeyCase{.name = "WithoutPositioningARefusalAsksForNothing",
                                                 .filled = 10,
                                                 .field = "13",
                                                 .key = ' ',
                                                 .fieldAfter = "13",
                                                 .positioning = false}),
                         [](const auto &info) { return info.param.name; });

// Backspace shortens a typed 12 to 1, but with one digit left, or on a fresh field, it brings the
// placeholder back. The other number keys empty a fresh field first and then append if they are
// digits and there is room: 5 over a filled-in 14 gives 5, while 8 after 1234567 is dropped. F1
// and Delete append nothing, so they leave a fresh field empty. Digits go to the field even while
// the bar shows.
INSTANTIATE_TEST_SUITE_P(
    Field, KeyHandlerTest,
    testing::Values(
        KeyCase{.name = "BackspaceRemovesTheLastDigit",
                .field = "12",
                .fresh = false,
                .key = 8,
                .fieldAfter = "1",
                .freshAfter = false},
        KeyCase{.name = "BackspaceOnOneDigitBringsThePlaceholderBack", .field = "1", .fresh = false, .key = 8},
        KeyCase{.name = "BackspaceOnThePlaceholderKeepsIt", .key = 8},
        KeyCase{.name = "BackspaceOnAFilledInNumberBringsThePlaceholderBack", .field = "14", .key = 8},
        KeyCase{.name = "DigitOnAFreshFieldStartsANumber",
                .field = "14",
                .key = '5',
                .fieldAfter = "5",
                .freshAfter = false},
        KeyCase{.name = "DigitWhileTypingIsAppended",
                .field = "1",
                .fresh = false,
                .key = '2',
                .fieldAfter = "12",
                .freshAfter = false},
        KeyCase{.name = "DigitIntoAFullFieldIsDropped",
                .field = "1234567",
                .fresh = false,
                .key = '8',
                .fieldAfter = "1234567",
                .freshAfter = false},
        KeyCase{.name = "DigitWhileTheBarShowsGoesIntoTheField",
                .cursor = 3,
                .key = '7',
                .cursorAfter = 3,
                .fieldAfter = "7",
                .freshAfter = false},
        KeyCase{.name = "F1OnAFreshFieldEmptiesIt", .key = toolkit::KEY_F1, .fieldAfter = "", .freshAfter = false},
        KeyCase{.name = "F1WhileTypingChangesNothing",
                .field = "12",
                .fresh = false,
                .key = toolkit::KEY_F1,
                .fieldAfter = "12",
                .freshAfter = false},
        KeyCase{.name = "DeleteIsNumberEntryToo",
                .field = "12",
                .key = toolkit::KEY_DEL,
                .fieldAfter = "",
                .freshAfter = false}),
    [](const auto &info) { return info.param.name; });

// The loop itself: keys come from the host, every handled key rewrites the help line.
class KeyLoopTest : public testing::Test {
protected:
  fake::FakeHost host;
  PickerState state;

  // Here cell k holds area k + 1, unlike the doubled numbers of the table test. Clearing comes
  // last, so the tests see just what the loop writes.
  void SetUp() override {
    for (int n = 1; n <= 5; ++n) host.AddArea(n, "A");
    pickertest::Prepare(host, state, kRows);
    marklist::BuildPage(state);
    host::CopyText(toolkit::AreaNumField, toolkit::kAreaNumFieldSize, "AreaNum");
    host.ClearRecords();
  }
};

// Both keys end the loop before anything is drawn. The second run starts with the 13 of the first
// still in state.key, so an old key value must not end the loop before it reads.
TEST_F(KeyLoopTest, EnterAndEscEndTheLoopWithoutAHelpLine) {
  host.TypeLocal("\r");
  marklist::PickerKeyLoop(state);
  EXPECT_EQ(state.key, 13);
  EXPECT_TRUE(pickertest::Drawn(host, kRows).empty());
  host.TypeLocal("\x1b");
  marklist::PickerKeyLoop(state);
  EXPECT_EQ(state.key, 27);
  EXPECT_TRUE(host.output.empty());
  EXPECT_FALSE(host.exhausted);
}

// Three handled keys give three help entries; the x gives none. Down puts the bar on cell 0, so
// Space flips area 1 there and not the area 3 typed into the field, which keeps its 3. The final
// 27 ends the loop without another help line.
TEST_F(KeyLoopTest, EveryHandledKeyRewritesTheHelpLineAndOtherCharactersAreDropped) {
  host.Type("x3\x1b[B \x1b[Z"); // x (dropped), 3, Down, Space, then an undecoded sequence as Esc
  marklist::PickerKeyLoop(state);
  EXPECT_EQ(state.key, 27);
  EXPECT_EQ(pickertest::Drawn(host, kRows),
            (std::vector<std::string>{"help", "bar 0", "help", "cell 0", "bar 1", "mark 0 on", "help"}));
  EXPECT_STREQ(toolkit::AreaNumField, "3");
  EXPECT_TRUE(host.InSet(host.MailCheckSet(), 1));
  EXPECT_FALSE(host.InputLeft());
  EXPECT_FALSE(host.exhausted);
}

// Space flips area 2, then turns the key into 13 and sets nextArea back to 1. The help line is
// still written, which makes two, and the loop returns before reading on; otherwise the 3 would be
// spent on a page about to be replaced.
TEST_F(KeyLoopTest, ARebuildRequestEndsTheLoopBeforeTheNextKey) {
  host.SetFlags(0);
  host.Type("2 3");
  marklist::PickerKeyLoop(state);
  EXPECT_EQ(state.key, 13);
  EXPECT_EQ(state.nextArea, 1);
  EXPECT_TRUE(host.InSet(host.MailCheckSet(), 2));
  EXPECT_EQ(pickertest::Drawn(host, kRows), (std::vector<std::string>{"help", "help"}));
  EXPECT_TRUE(host.InputLeft()) << "the 3 waits for the rebuilt page";
}

} // namespace
