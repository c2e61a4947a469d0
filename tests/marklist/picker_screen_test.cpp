/*
 * Tests the picker's drawing at two levels. One group fills a PickerState by hand, calls a single
 * drawing routine and compares the exact text, moves and attributes that the fake host recorded.
 * The other runs ModuleMain with typed keys and renders the recorded output onto an 80 x 25
 * term::Screen, where text and colour are read cell by cell. The last two suites join the levels:
 * they call a routine directly and then render its output. Expected positions follow from the
 * layout, in which cells fill the left column downwards from row 4 and then go on at column 41.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marklist/picker_screen.h"
#include "tests/marklist/picker_test_support.h"
#include "tests/support/screen.h"
#include "toolkit/frame.h"

namespace {

using marklist::PickerState;

// PC colour numbers as the screen reads them back.
constexpr int kBlack = 0;
constexpr int kBlue = 1;
constexpr int kGrey = 7;
constexpr int kLightGreen = 10;
constexpr int kLightCyan = 11;
constexpr int kLightRed = 12;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

// A cell without the bar may have its background reported as black or as the terminal's default,
// so either counts as no bar.
bool Dark(int background) { return background == kBlack || background == term::kDefaultColour; }

// Host colours through the board's default table: 1 light cyan, 2 light green, 3 yellow,
// 6 white, 7 grey.
constexpr int kHostColour1 = kLightCyan;
constexpr int kHostColour2 = kLightGreen;
constexpr int kHostColour3 = kYellow;
constexpr int kHostColour6 = kWhite;
constexpr int kHostColour7 = kGrey;

const std::string kCheck = "\u221a"; // code page 437's 0xFB
const std::string kRule = "\u2500";  // 0xC4

// The name must not be longer than 30 characters: the subtraction is unsigned, so 31 would ask for
// a huge string and throw.
std::string Padded(const std::string &name) { return name + std::string(30 - name.size(), ' '); }

// Routines on a page set by hand, rows 20, cells of the caller's choosing.
class ScreenRoutineTest : public testing::Test {
protected:
  fake::FakeHost host;
  PickerState state;

  void SetUp() override {
    pickertest::Prepare(host, state, 20);
    // No module run fills the field here, so the placeholder that the help line shows between its
    // brackets is put in by hand.
    host::CopyText(toolkit::AreaNumField, toolkit::kAreaNumFieldSize, "AreaNum");
  }
  // lastIndex is raised to k but not lowered, so a cell can be overwritten after FillCells:
  // setting cell 22 on a page of 30 leaves lastIndex at 29.
  void SetCell(int k, int area, const char *name, bool selected = false, bool forced = false) {
    marklist::AreaEntry &entry = state.pageEntries[k];
    entry.areaNumber = static_cast<int16_t>(area);
    host::CopyText(entry.name, sizeof entry.name, name);
    entry.selected = selected;
    entry.forced = forced;
    if (k > state.lastIndex) state.lastIndex = static_cast<int16_t>(k);
  }
  // Cell k gets area k + 1, so cell 22 starts as area 23. A count of 0 leaves lastIndex as Prepare
  // left it, which gives the empty page.
  void FillCells(int count) {
    for (int k = 0; k < count; ++k) SetCell(k, k + 1, ("Area " + std::to_string(k + 1)).c_str());
  }
};

TEST_F(ScreenRoutineTest, PlainCellIsNumberMarkAndNameFramedBySaveAndRestore) {
  FillCells(30);
  SetCell(22, 7, "Fives", true);
  marklist::DrawCell(state, 22);
  // Cell 22 at 20 rows a page is in the second column (41), 22 - 20 = 2 rows below row 4, so row
  // 6. The number is right-aligned in four places, and the bytes 03, 02 and 06 select the colours
  // of number, mark and name. The save and restore around it bring the cursor back to where it
  // was.
  EXPECT_EQ(host.Transcript(), "\x1b[s{move 41,6}\x03   7 \x02\xfb \x06" + Padded("Fives") + "\n\x1b[u");
}

TEST_F(ScreenRoutineTest, CellMarksInOrderForcedSelectedNone) {
  // Both flags are set here and only the forced mark is expected, so forced wins over selected.
  // Area 1000 also fills all four places of the number.
  SetCell(0, 1000, "A", true, true);
  SetCell(1, 2, "B", false, true);
  SetCell(2, 3, "C", true);
  SetCell(3, 4, "D");
  for (int k = 0; k < 4; ++k) marklist::DrawCell(state, k);
  // Text() leaves the moves out, so only the order of colours and characters is compared. The
  // literal is split before 1000 because a hex escape takes in every hex digit that follows it.
  // The last cell has no mark: a plain blank stands there with no colour change of its own.
  EXPECT_EQ(host.Text(), "\x1b[s\x03"
                         "1000 \x01! \x06" +
                             Padded("A") +
                             "\n\x1b[u"
                             "\x1b[s\x03   2 \x01! \x06" +
                             Padded("B") +
                             "\n\x1b[u"
                             "\x1b[s\x03   3 \x02\xfb \x06" +
                             Padded("C") +
                             "\n\x1b[u"
                             "\x1b[s\x03   4   \x06" +
                             Padded("D") + "\n\x1b[u");
}

TEST_F(ScreenRoutineTest, CursorBarSetsItsAttributesInOrder) {
  FillCells(30);
  SetCell(22, 7, "Fives", true, true);
  SetCell(3, 12, "Twelve", true);
  SetCell(4, 13, "Thirteen");
  for (int k : {22, 3, 4}) marklist::DrawCursorBar(state, k);
  // In each attribute the high digit is the background (1, blue) and the low one the foreground: E
  // for the number, C or A for the mark, B for the name. An unmarked cell still switches to 1A and
  // prints a blank, so the bar has no gap. 0F ends the blue before the cursor is restored. The
  // colour 1E right before the move is also how pickertest::Drawn tells a bar from a plain cell.
  EXPECT_EQ(host.Transcript(), "\x1b[s{attr 1E}{move 41,6}   7 {attr 1C}!{attr 1B} " + Padded("Fives") +
                                   "\n{attr 0F}\x1b[u"
                                   "\x1b[s{attr 1E}{move 1,7}  12 {attr 1A}\xfb{attr 1B} " +
                                   Padded("Twelve") +
                                   "\n{attr 0F}\x1b[u"
                                   "\x1b[s{attr 1E}{move 1,8}  13 {attr 1A} {attr 1B} " +
                                   Padded("Thirteen") + "\n{attr 0F}\x1b[u");
}

TEST_F(ScreenRoutineTest, CellMarkComesFromTheUserRecordNotTheCell) {
  FillCells(30);
  SetCell(22, 7, "Fives", true); // selected in the cell, but bit 6 of byte 0 is clear
  SetCell(3, 9, "Nine");
  // Area n is bit (n - 1) % 8 of byte (n - 1) / 8, so area 9 is bit 0 of byte 1.
  host.MailCheckSet()[1] = 0x01; // area 9
  marklist::DrawCellMark(state, 22);
  marklist::DrawCellMark(state, 3);
  // The mark stands five columns into its cell: 41 + 5 = 46 for cell 22, 1 + 5 = 6 for cell 3.
  // Area 7 gets a blank although its cell says selected, and area 9 a check although its cell does
  // not. The blank has to be written, as it is what wipes out an older check.
  EXPECT_EQ(host.Transcript(), "\x1b[s\x02{move 46,6} \x07\x1b[u\x1b[s\x02{move 6,7}\xfb\x07\x1b[u");
}

TEST_F(ScreenRoutineTest, PageLinesHoldOneOrTwoCellsAndNoMoves) {
  // With two rows a page, cells 0 and 2 share the first line and cell 1 has the second to itself.
  state.rowsPerPage = 2;
  SetCell(0, 1000, "Last", true);
  SetCell(1, 3, "Three");
  SetCell(2, 7, "Seven", false, true);
  marklist::DrawPage(state);
  std::string text = host.Text();
  // A cell is 37 columns wide (4 + 1 + 1 + 1 + 30), so three blanks bring the right-hand cell to
  // column 41 without a move.
  std::string lines = "\x03"
                      "1000 \x02\xfb \x06" +
                      Padded("Last") + "   \x03   7 \x01! \x06" + Padded("Seven") + "\n\x03   3   \x06" +
                      Padded("Three") + "\n";
  EXPECT_EQ(text.substr(0, lines.size()), lines);
  EXPECT_NE(text.find("Cursor Up/Down", lines.size()), std::string::npos) << "the legend follows";
  for (const auto &event : host.output) EXPECT_NE(event.kind, fake::OutputEvent::Kind::Move);
}

struct CursorCase {
  int filled;
  int cursor;
  int after;
};

class DrawPageCursorTest : public ScreenRoutineTest, public testing::WithParamInterface<CursorCase> {};

// The last valid cursor is lastIndex, which is filled - 1 here. The bar is the part drawn with
// Colour events, so a page without any has no bar, even when the cursor stays valid.
TEST_P(DrawPageCursorTest, DropsACursorPastTheLastCellAndDrawsNoBar) {
  FillCells(GetParam().filled);
  state.cursor = static_cast<int16_t>(GetParam().cursor);
  marklist::DrawPage(state);
  EXPECT_EQ(state.cursor, GetParam().after);
  for (const auto &event : host.output) EXPECT_NE(event.kind, fake::OutputEvent::Kind::Colour);
}

// The edge is between 26 and 25 cells: with 26 the last index is 25 and the cursor stays, with 25
// it is 24 and the cursor becomes -1. On an empty page even cursor 0 is dropped.
INSTANTIATE_TEST_SUITE_P(Cursors, DrawPageCursorTest,
                         testing::Values(CursorCase{10, 25, -1}, CursorCase{30, 25, 25}, CursorCase{26, 25, 25},
                                         CursorCase{25, 25, -1}, CursorCase{10, -1, -1}, CursorCase{0, 0, -1}));

// What the caller sees, on an 80 x 25 terminal.
class PickerScreenTest : public testing::Test {
protected:
  fake::FakeHost host;
  term::Screen screen{25, 80};

  // A forced number above 0 becomes a forced list of that one area in the ini; 0 writes no ini
  // entry at all.
  void Areas(int count, int forced = 0) {
    for (int n = 1; n <= count; ++n) host.AddArea(n, "Area " + std::to_string(n));
    if (forced > 0) {
      host.SetIniKey(1);
      host.ini[{host.IniPath(), "1"}] = std::to_string(forced);
    }
  }
  // The local Escape ends the picker, and exhausted being false shows that it did not stop for
  // want of input. A failed ASSERT leaves only this helper, so the calling test would go on with a
  // blank screen.
  void Run(const std::string &keys) {
    host.Type(keys);
    host.TypeLocal("\x1b");
    host.Run(ModuleMain, {"/M"});
    ASSERT_FALSE(host.exhausted);
    term::RenderOutput(host, screen);
  }
};

TEST_F(PickerScreenTest, TwentyFiveCellsFillRowsFourToEightTwiceAndTheRestOnce) {
  Areas(25);
  Run("");
  for (int row = 4; row <= 23; ++row) {
    // Row 4 holds area 1 and row 23 area 20; the right-hand cell of the same row is 20 areas
    // further on, so areas 21 to 25 take rows 4 to 8.
    int left = row - 3;
    EXPECT_EQ(screen.Text(row, 1, 37), std::string(left < 10 ? "   " : "  ") + std::to_string(left) + "   " +
                                           Padded("Area " + std::to_string(left)))
        << row;
    if (row <= 8) {
      int right = left + 20;
      EXPECT_EQ(screen.Text(row, 38, 3), "   ");
      EXPECT_EQ(screen.Text(row, 41, 37),
                "  " + std::to_string(right) + "   " + Padded("Area " + std::to_string(right)))
          << row;
    } else {
      EXPECT_EQ(screen.Text(row, 38, 43), std::string(43, ' ')) << row;
    }
  }
  // Twenty rows of cells end at row 23, so the rule and the help line take the last two rows of
  // the terminal and one more line feed would scroll the title box.
  EXPECT_EQ(screen.Cell(24, 1), kRule);
  EXPECT_EQ(screen.Row(25).substr(0, 26), "Cursor Up/Down, [AreaNum],");
  EXPECT_EQ(screen.Text(1, 1, 3), "\u250c" + kRule + kRule) << "the title box above";
}

TEST_F(PickerScreenTest, ThreeCellsPutTheRuleAndHelpLineRightUnderThem) {
  Areas(3);
  Run("");
  EXPECT_EQ(screen.Row(4), "   1   Area 1");
  EXPECT_EQ(screen.Row(6), "   3   Area 3");
  // The legend follows the last row in use, not the bottom of the screen: three cells end at row
  // 6.
  EXPECT_EQ(screen.Cell(7, 1), kRule);
  EXPECT_EQ(screen.Row(8).substr(0, 15), "Cursor Up/Down,");
  EXPECT_EQ(screen.Row(9), "");
}

TEST_F(PickerScreenTest, CellColoursAndMarks) {
  Areas(25, 22);
  host.MailCheckSet()[0] = 0x02; // area 2
  Run("");
  EXPECT_EQ(screen.Foreground(4, 4), kHostColour3) << "number";
  EXPECT_EQ(screen.Foreground(4, 8), kHostColour6) << "name";
  EXPECT_EQ(screen.Cell(5, 6), kCheck);
  EXPECT_EQ(screen.Foreground(5, 6), kHostColour2);
  EXPECT_EQ(screen.Cell(5, 46), "!") << "area 22, cell 21";
  EXPECT_EQ(screen.Foreground(5, 46), kHostColour1);
  EXPECT_EQ(screen.Cell(4, 6), " ");
}

TEST_F(PickerScreenTest, TheBarIsYellowGreenAndCyanOnBlue) {
  Areas(25);
  Run("\x1b[B\x1b[B\x1b[C"); // Down, Down, Right: the bar on cell 0, cell 1, then cell 21 (area 22)
  EXPECT_EQ(screen.Text(5, 41, 4), "  22");
  // The bar's 37 columns split into number and blank (41 to 45), the mark (46), then a blank and
  // the 30 columns of the name (47 to 77).
  for (int column = 41; column <= 45; ++column) {
    EXPECT_EQ(screen.Foreground(5, column), kYellow) << column;
    EXPECT_EQ(screen.Background(5, column), kBlue) << column;
  }
  EXPECT_EQ(screen.Foreground(5, 46), kLightGreen) << "the mark";
  EXPECT_EQ(screen.Background(5, 46), kBlue);
  for (int column = 47; column <= 77; ++column) {
    EXPECT_EQ(screen.Foreground(5, column), kLightCyan) << column;
    EXPECT_EQ(screen.Background(5, column), kBlue) << column;
  }
  EXPECT_TRUE(Dark(screen.Background(5, 78))) << "37 columns";
  // Cells 1 and 21 share row 5, so this shows that moving right redrew the cell the bar had left.
  for (int column = 1; column <= 37; ++column) EXPECT_TRUE(Dark(screen.Background(5, column))) << "cell 1 plain again";
  EXPECT_EQ(screen.Foreground(5, 4), kHostColour3);
}

TEST_F(PickerScreenTest, TheBarShowsTheCheckMarkInLightGreen) {
  Areas(25);
  host.MailCheckSet()[0] = 0x01; // area 1
  Run("\x1b[B");                 // the bar on cell 0
  EXPECT_EQ(screen.Cell(4, 6), kCheck);
  EXPECT_EQ(screen.Foreground(4, 6), kLightGreen);
  EXPECT_EQ(screen.Background(4, 6), kBlue);
}

TEST_F(PickerScreenTest, TheForcedMarkInTheBarIsLightRed) {
  Areas(25, 21);
  Run("\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A"); // Up five times: cells 24, 23, 22, 21, 20 (area 21)
  // Area 21 is cell 20, the top of the right-hand column, so its mark is at row 4, column 46.
  EXPECT_EQ(screen.Cell(4, 46), "!");
  EXPECT_EQ(screen.Foreground(4, 46), kLightRed);
  EXPECT_EQ(screen.Background(4, 46), kBlue);
}

TEST_F(PickerScreenTest, TheFieldShowsGreyPlaceholderAndYellowDigits) {
  Areas(3);
  Run("");
  EXPECT_EQ(screen.Text(8, 17, 9), "[AreaNum]");
  // The field is seven columns wide, 18 to 24, between brackets at 17 and 25.
  for (int column = 18; column <= 24; ++column) EXPECT_EQ(screen.Foreground(8, column), kHostColour7);

  // A second host keeps the two runs' output apart, as each screen is rendered from all that its
  // host recorded.
  fake::FakeHost other;
  for (int n = 1; n <= 3; ++n) other.AddArea(n, "A");
  other.Type("12");
  other.TypeLocal("\x1b");
  other.Run(ModuleMain, {"/M"});
  term::Screen typed(25, 80);
  term::RenderOutput(other, typed);
  EXPECT_EQ(typed.Text(8, 17, 9), "[12     ]");
  for (int column = 18; column <= 24; ++column) EXPECT_EQ(typed.Foreground(8, column), kHostColour3);
  EXPECT_EQ(typed.Foreground(8, 17), kHostColour7);
  EXPECT_EQ(typed.Foreground(8, 25), kHostColour7);
}

// After each single-cell routine the cursor is back at the start of the help line.
struct RoutineCase {
  const char *name;
  void (*routine)(const PickerState &, int);
  int cell;
};

class CursorReturnTest : public testing::TestWithParam<RoutineCase> {};

TEST_P(CursorReturnTest, LeavesTheCursorAtTheStartOfTheHelpLine) {
  fake::FakeHost host;
  // Forty areas fill both columns, which puts the help line on the terminal's last row, where a
  // stray line feed would show as a scroll.
  for (int n = 1; n <= 40; ++n) host.AddArea(n, "Area " + std::to_string(n));
  PickerState state;
  pickertest::Prepare(host, state, 20);
  host::CopyText(toolkit::AreaNumField, toolkit::kAreaNumFieldSize, "AreaNum");
  // DrawPage sends no moves and writes from wherever the cursor stands, so the title box has to be
  // drawn first to put the cells at row 4.
  toolkit::DrawTitleBox("Left", toolkit::kNoticeText, toolkit::BoxStart::ClearScreen);
  marklist::BuildPage(state);
  marklist::DrawPage(state);
  GetParam().routine(state, GetParam().cell);
  term::Screen screen(25, 80);
  term::RenderOutput(host, screen);
  EXPECT_EQ(screen.CursorRow(), 25);
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.Row(25).substr(0, 15), "Cursor Up/Down,") << "nothing scrolled";
}

// The names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Routines, CursorReturnTest,
                         testing::Values(RoutineCase{"CellTopLeft", marklist::DrawCell, 0},
                                         RoutineCase{"CellBottomLeft", marklist::DrawCell, 19},
                                         RoutineCase{"CellRight", marklist::DrawCell, 39},
                                         RoutineCase{"BarTopLeft", marklist::DrawCursorBar, 0},
                                         RoutineCase{"BarBottomLeft", marklist::DrawCursorBar, 19},
                                         RoutineCase{"BarRight", marklist::DrawCursorBar, 22},
                                         RoutineCase{"MarkLeft", marklist::DrawCellMark, 19},
                                         RoutineCase{"MarkRight", marklist::DrawCellMark, 22}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CellPositionTest, CellsAndMarksLandWhereTheLayoutPutsThem) {
  fake::FakeHost host;
  PickerState state;
  pickertest::Prepare(host, state, 20);
  // Byte 2, bit 6 is area 2 * 8 + 6 + 1 = 23, which the loop below puts in cell 22.
  host.MailCheckSet()[2] = 0x40; // area 23
  for (int k = 0; k < 40; ++k) state.pageEntries[k].areaNumber = static_cast<int16_t>(k + 1);
  state.lastIndex = 39;
  struct Expected {
    int cell, column, row;
  };
  for (Expected e : {Expected{0, 1, 4}, Expected{19, 1, 23}, Expected{20, 41, 4}, Expected{22, 41, 6}}) {
    EXPECT_EQ(marklist::CellColumn(state, e.cell), e.column) << e.cell;
    EXPECT_EQ(marklist::CellRow(state, e.cell), e.row) << e.cell;
  }
  term::Screen screen(25, 80);
  marklist::DrawCellMark(state, 22);
  term::RenderOutput(host, screen);
  EXPECT_EQ(screen.Cell(6, 46), kCheck);
  EXPECT_EQ(screen.Foreground(6, 46), kHostColour2);
}

} // namespace
