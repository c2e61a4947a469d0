// The title box and the picker legend: every byte they print, and what a caller sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/support/screen.h"
#include "toolkit/frame.h"

namespace {

using toolkit::BoxStart;

// Between two corner or bar bytes this makes a box 79 columns wide, one less than an 80-column
// row, so the explicit newline ends the line and not a wrap at the right edge.
const std::string kRule77(77, '\xc4');

// Takes a string because one box character is several bytes in UTF-8, which the fill constructor
// of std::string cannot repeat. A count of zero or less gives an empty string.
std::string Repeat(const std::string &text, int count) {
  std::string repeated;
  for (int i = 0; i < count; ++i) repeated += text;
  return repeated;
}

// A record of another kind fails the test but its text still enters the list, because the fatal
// ASSERT macros cannot be used in a function that returns a value.
std::vector<std::string> Prints(const fake::FakeHost &host) {
  std::vector<std::string> prints;
  for (const auto &event : host.output) {
    EXPECT_EQ(event.kind, fake::OutputEvent::Kind::Text);
    prints.push_back(event.text);
  }
  return prints;
}

// The form feed or newline comes before the first colour code. The middle line switches to colour
// 7 for the captions and back to colour 1 for the right bar, which is why the bottom line carries
// no code of its own.
std::vector<std::string> BoxLines(const std::string &first, const std::string &captionLine) {
  return {first + "\x01\xda" + kRule77 + "\xbf\n", "\xb3\x07" + captionLine + "\x01\xb3\n",
          "\xc0" + kRule77 + "\xd9\n"};
}

struct CaptionCase {
  const char *name;
  std::string left;
  std::string right;
  std::string captionLine; // columns 0..76
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CaptionCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const CaptionCase &c, std::ostream *out) { *out << c.name; }

class TitleBoxCaptions : public testing::TestWithParam<CaptionCase> {};

TEST_P(TitleBoxCaptions, PrintThreeLinesWithTheCaptionsInPlace) {
  const CaptionCase &c = GetParam();
  // Guards the table itself: an expected line of the wrong width stops the case before it can be
  // blamed on the drawing code.
  ASSERT_EQ(c.captionLine.size(), 77u);
  for (BoxStart start : {BoxStart::ClearScreen, BoxStart::LineFeed}) {
    fake::FakeHost host;
    toolkit::DrawTitleBox(c.left.c_str(), c.right.c_str(), start);
    EXPECT_EQ(Prints(host), BoxLines(start == BoxStart::ClearScreen ? "\x0c" : "\n", c.captionLine));
    EXPECT_EQ(host.Calls(SLOT_PRINT), 3);
    // Together with the three prints this shows that drawing the box asks nothing else of the
    // host.
    EXPECT_EQ(host.slotCalls.size(), 3u);
  }
}

const std::string kLeft41 = "Select Areas To Check for New Mail  v1.02";

// A left caption starts at column 1 and a right caption ends at column 75. Thirty R's therefore
// fill columns 46 to 75 and replace the L's that sixty of them had put in 46 to 60, leaving 45
// L's. A caption of 76 characters on the right starts at column 0, and one on the left runs to
// column 76.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TitleBoxCaptions,
    testing::Values(
        // Column 0, columns 42..51 and column 76 stay blank.
        CaptionCase{"Left41Notice24", kLeft41, toolkit::kNoticeText,
                    " " + kLeft41 + std::string(10, ' ') + toolkit::kNoticeText + " "},
        CaptionCase{"Right76FillsColumns0To75", "", std::string(76, 'R'), std::string(76, 'R') + " "},
        CaptionCase{"OverlapWonByTheRight", std::string(60, 'L'), std::string(30, 'R'),
                    " " + std::string(45, 'L') + std::string(30, 'R') + " "},
        CaptionCase{"EmptyCaptionsLeaveItBlank", "", "", std::string(77, ' ')},
        CaptionCase{"Left76ReachesColumn76", std::string(76, 'L'), "", " " + std::string(76, 'L')},
        // Longer than the box: only the first 76 characters of a caption are taken.
        CaptionCase{"OverlongLeftIsCut", std::string(75, 'L') + "xyz", "", " " + std::string(75, 'L') + "x"},
        CaptionCase{"OverlongRightIsCut", "", std::string(75, 'R') + "xyz", std::string(75, 'R') + "x "}),
    [](const auto &info) { return std::string(info.param.name); });

// The gap of ten blanks in the first layout and the screen column 54 used below both depend on
// this length.
TEST(TitleBox, TheNoticeTextHas24Characters) { EXPECT_EQ(std::strlen(toolkit::kNoticeText), 24u); }

TEST(TitleBox, ClearScreenFormOnAScreenStartsAtTheTopOfAClearedScreen) {
  fake::FakeHost host;
  toolkit::DrawTitleBox(kLeft41.c_str(), toolkit::kNoticeText, BoxStart::ClearScreen);
  term::Screen screen(25, 80);
  // Leaves text on two rows and the cursor on row 2, so a top edge on row 1 can only come from the
  // clear.
  screen.Feed("old text\r\nmore old text");
  term::RenderOutput(host, screen);
  EXPECT_EQ(screen.Row(1), "\u250c" + Repeat("\u2500", 77) + "\u2510");
  EXPECT_EQ(screen.Row(3), "\u2514" + Repeat("\u2500", 77) + "\u2518");
  EXPECT_EQ(screen.Text(2, 1, 2), "\u2502 ");
  EXPECT_EQ(screen.Text(2, 3, 41), kLeft41);
  // Caption column n is screen column n + 2, since the bar takes screen column 1. The notice fills
  // caption columns 52 to 75, hence 54 to 77 here.
  EXPECT_EQ(screen.Text(2, 54, 24), toolkit::kNoticeText);
  EXPECT_EQ(screen.Text(2, 78, 2), " \u2502");
  EXPECT_EQ(screen.Row(4), "");
  EXPECT_EQ(screen.Foreground(1, 1), 11);  // colour 1
  EXPECT_EQ(screen.Foreground(2, 3), 7);   // colour 7
  EXPECT_EQ(screen.Foreground(2, 79), 11); // back to colour 1 for the bar
  EXPECT_EQ(screen.Foreground(3, 40), 11);
}

// --- DrawLegend --------------------------------------------------------------------------

const char kSelectedText[] = " \x02\xfb\x03 - Area Selected\x01 ";
// Three of the 23 bytes are colour codes, so 20 columns show on the screen.
const char kForcedText[] = " \x01!\x03 - Area Forced on\x01 ";

std::string HelpLine(const std::string &colour, const std::string &field) {
  // The literal is split after the colour code because a hex escape takes every hex digit that
  // follows: joined to the C of Cursor it would become the single byte 0x7C.
  return "\x07"
         "Cursor Up/Down, [" +
         colour + field + "\x07], Space - Toggle Check, Esc - Exit, Enter - Next Page\r";
}

class Legend : public testing::Test {
protected:
  void SetField(const char *text) {
    // Clearing the whole array and copying at most its size less one keeps the last byte zero, so
    // the field is terminated however long the text is.
    std::memset(toolkit::AreaNumField, 0, sizeof toolkit::AreaNumField);
    std::memcpy(toolkit::AreaNumField, text, std::min(std::strlen(text), sizeof toolkit::AreaNumField - 1));
  }
  // The field is a global, so its text would otherwise reach the tests that run later.
  void TearDown() override { SetField(""); }
  fake::FakeHost host;
};

TEST_F(Legend, FlagZeroPrintsTheRuleThenTheHelpLine) {
  SetField("AreaNum");
  toolkit::DrawLegend(0);
  std::vector<std::string> prints = Prints(host);
  ASSERT_EQ(prints.size(), 2u);
  const std::string &rule = prints[0];
  // The body is 16 + 22 + 10 + 23 + 14 = 85 bytes, between a leading colour code and the newline.
  ASSERT_EQ(rule.size(), 1u + 85u + 1u);
  EXPECT_EQ(rule.front(), '\x01');
  EXPECT_EQ(rule.back(), '\n');
  std::string body = rule.substr(1, 85);
  EXPECT_EQ(body.substr(0, 16), std::string(16, '\xc4'));
  EXPECT_EQ(body.substr(16, 22), kSelectedText);
  EXPECT_EQ(body.substr(38, 10), std::string(10, '\xc4'));
  EXPECT_EQ(body.substr(48, 23), kForcedText);
  EXPECT_EQ(body.substr(71, 14), std::string(14, '\xc4'));
  EXPECT_EQ(prints[1], HelpLine("\x07", "AreaNum"));
}

struct HelpCase {
  int16_t flag;
  const char *field;
  std::string colour;
  std::string shown; // the seven columns between the brackets
};

// The field shows in colour 7 while it holds AreaNum and in colour 3 otherwise, padded to seven
// columns. The flag 0x100 has a zero low byte, so a check of that byte alone would wrongly print
// the rule.
TEST_F(Legend, NonzeroFlagPrintsTheHelpLineAlone) {
  for (const HelpCase &c : {HelpCase{1, "AreaNum", "\x07", "AreaNum"}, HelpCase{1, "12", "\x03", "12     "},
                            HelpCase{-1, "1234567", "\x03", "1234567"}, HelpCase{7, "", "\x03", "       "},
                            HelpCase{0x100, "9", "\x03", "9      "}}) {
    SetField(c.field);
    host.ClearRecords();
    toolkit::DrawLegend(c.flag);
    EXPECT_EQ(Prints(host), std::vector<std::string>{HelpLine(c.colour, c.shown)}) << c.field;
  }
}

TEST_F(Legend, OnTheScreenTheRuleIs79ColumnsAndTheHelpLine78WrittenOverItself) {
  SetField("AreaNum");
  toolkit::DrawLegend(0);
  // The first help line ended in a carriage return, so this one lands on the same row. The padding
  // after 12 is what wipes out the rest of AreaNum.
  SetField("12");
  toolkit::DrawLegend(1);
  term::Screen screen(25, 80);
  term::RenderOutput(host, screen);

  std::string rule = screen.Row(1);
  // The pieces follow on as columns 1 to 16 rule, 17 to 35 selected, 36 to 45 rule, 46 to 65
  // forced and 66 to 79 rule.
  EXPECT_EQ(screen.Text(1, 17, 19), " \u221a - Area Selected ");
  EXPECT_EQ(screen.Text(1, 46, 20), " ! - Area Forced on ");
  EXPECT_EQ(screen.Cell(1, 16), "\u2500");
  EXPECT_EQ(screen.Cell(1, 36), "\u2500");
  EXPECT_EQ(screen.Cell(1, 79), "\u2500");
  EXPECT_EQ(screen.Cell(1, 80), " ");
  EXPECT_EQ(screen.Foreground(1, 1), 11);  // rule in colour 1
  EXPECT_EQ(screen.Foreground(1, 18), 10); // check mark in colour 2
  EXPECT_EQ(screen.Foreground(1, 19), 14); // " - Area Selected" in colour 3
  EXPECT_EQ(screen.Foreground(1, 35), 11); // the space after it in colour 1
  EXPECT_EQ(screen.Foreground(1, 47), 11); // "!" in colour 1
  EXPECT_EQ(screen.Foreground(1, 48), 14); // " - Area Forced on" in colour 3
  EXPECT_EQ(screen.Foreground(1, 66), 11);

  const std::string help = "Cursor Up/Down, [12     ], Space - Toggle Check, Esc - Exit, Enter - Next Page";
  ASSERT_EQ(help.size(), 78u);
  EXPECT_EQ(screen.Row(2), help);
  EXPECT_EQ(screen.Foreground(2, 1), 7);
  EXPECT_EQ(screen.Foreground(2, 17), 7); // the bracket
  for (int column = 18; column <= 24; ++column) EXPECT_EQ(screen.Foreground(2, column), 14) << column;
  EXPECT_EQ(screen.Foreground(2, 25), 7);
  EXPECT_EQ(screen.Foreground(2, 78), 7);
  EXPECT_EQ(screen.CursorRow(), 2); // the carriage return keeps the help line's row
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.Row(3), "");
}

} // namespace
