/*
 * Runs the whole picker through ModuleMain, from its arguments to its return, with a fake host
 * supplying areas, settings and keys. Each test queues all its input first, calls Run, and then
 * looks at the saved area sets, the recorded output, the hook calls and the node's activity record
 * on disk. With /M the picker edits the mail check set, without it the combined set. Run also
 * checks that the queued keys were exactly enough, so a test's key list fixes where the picker
 * must stop.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/marklist/picker_test_support.h"
#include "tests/support/screen.h"
#include "toolkit/keys.h"

namespace {

constexpr char kMailCheckCaption[] = "Select Areas To Check for New Mail  v1.02";
constexpr char kCombinedCaption[] = "Select Combined (QWK) Areas  v1.02";
constexpr char kMailCheckActivity[] = "User Selecting New Mail Areas";
constexpr char kCombinedActivity[] = "User Selecting QWK Areas";

class PickerRunTest : public testing::Test {
protected:
  fake::FakeHost host;
  std::vector<std::string> activityWhileScanning; // the node's text at every access test

  void SetUp() override {
    // Reads the node file during the scan itself, because by the time Run returns the activity
    // text has been emptied again.
    host.accessTest = [this](uint16_t first, uint16_t, uint16_t) {
      activityWhileScanning.push_back(NodeText());
      return first <= host.securityLevel;
    };
  }

  void Areas(int from, int to, bool accessible = true) {
    for (int n = from; n <= to; ++n) host.AddArea(n, "Area " + std::to_string(n), accessible);
  }
  // The setting has no outer commas, unlike the lists handed straight to BuildPage, yet its first
  // and last numbers must be forced too.
  void Forced(const std::string &value) {
    host.SetIniKey(7);
    host.ini[{host.IniPath(), "7"}] = value;
  }
  void Keys(uint16_t key, int times = 1) {
    for (int i = 0; i < times; ++i) host.HookKey(key);
  }
  // The failed ASSERT leaves just this helper, not the calling test, so the expectations after Run
  // are still evaluated.
  void Run(std::vector<std::string> arguments = {"/M"}) {
    host.Run(ModuleMain, arguments);
    ASSERT_FALSE(host.exhausted) << "the picker waited for more keys than the test gave";
    EXPECT_FALSE(host.InputLeft()) << "the picker ended before the test's last key";
  }

  std::string NodeFile() const {
    // Binary mode keeps byte positions true for the record offset. A missing file reads as empty,
    // which NodeText reports as no record.
    std::ifstream in(host.directory / "ZEPHYR.ON", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string NodeText() const {
    std::string file = NodeFile();
    const auto start = static_cast<size_t>(record::NodeRecordOffset(static_cast<int>(host.node)));
    if (file.size() < start + NODE_RECORD_SIZE) return "<no record>";
    // Stops at the first zero byte, so an emptied activity text comes back as an empty string and
    // stays distinct from a missing record.
    return std::string(file.c_str() + start);
  }
  // Counts successful opens for update, so an open in another mode, such as one that creates the
  // file, is left out.
  int ActivityWrites() const {
    int writes = 0;
    for (const auto &open : host.opens) writes += open.mode == "r+b" && open.succeeded ? 1 : 0;
    return writes;
  }
  // Output index of each title box (each clears the screen).
  std::vector<size_t> Boxes() const {
    std::vector<size_t> boxes;
    for (size_t i = 0; i < host.output.size(); ++i)
      if (host.output[i].text.rfind("\x0c", 0) == 0) boxes.push_back(i);
    return boxes;
  }
  std::vector<int> SetAreas(const uint8_t *set) const {
    std::vector<int> areas;
    for (int n = 1; n <= AREA_SET_AREAS; ++n)
      if (host.InSet(set, n)) areas.push_back(n);
    return areas;
  }
  // The filter must be removed with the same type and pointer it was installed with, and none may
  // remain after the picker has ended.
  void ExpectHookInAndOut() const {
    ASSERT_EQ(host.hookCalls.size(), 2u);
    EXPECT_TRUE(host.hookCalls[0].install);
    EXPECT_EQ(host.hookCalls[0].type, 6);
    EXPECT_FALSE(host.hookCalls[1].install);
    EXPECT_EQ(host.hookCalls[1].type, 6);
    EXPECT_EQ(host.hookCalls[1].filter, host.hookCalls[0].filter);
    EXPECT_EQ(host.installedFilter, nullptr);
  }
};

// Down puts the bar on cell 0 and Space flips area 1, which joins the forced 5 and 9. The two
// activity writes are one for the page and one to empty the text.
TEST_F(PickerRunTest, TheTypicalRequest) {
  host.node = 3;
  Forced("5,9");
  Areas(1, 12);
  Keys(toolkit::KEY_DOWN);
  host.Type(" ");
  host.TypeLocal("\x1b");
  Run({"/M"});

  EXPECT_EQ(SetAreas(host.MailCheckSet()), (std::vector<int>{1, 5, 9}));
  EXPECT_TRUE(SetAreas(host.CombinedSet()).empty());
  ExpectHookInAndOut();
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_NE(host.Text().find(kMailCheckCaption), std::string::npos);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(activityWhileScanning.empty());
  for (const auto &text : activityWhileScanning) EXPECT_EQ(text, kMailCheckActivity);
  EXPECT_EQ(NodeText(), "");
  EXPECT_EQ(NodeFile().size(), 4u * NODE_RECORD_SIZE) << "created for the board's 4 nodes";
  EXPECT_EQ(ActivityWrites(), 2);
  EXPECT_EQ(pickertest::Drawn(host, 20),
            (std::vector<std::string>{"legend", "bar 0", "help", "cell 0", "bar 1", "mark 0 on", "help"}));
  EXPECT_TRUE(host.log.empty());
}

// After the first Space the field offers area 4 but is fresh, so the 7 replaces it instead of
// making 47. Area 13 is on the first page, so it is forced before Esc.
TEST_F(PickerRunTest, EscOnTheFirstPageOfTheCombinedPickerKeepsItsFlips) {
  Forced("13");
  Areas(1, 20);
  host.Type("3 7 ");
  host.TypeLocal("\x1b");
  Run({});
  EXPECT_EQ(SetAreas(host.CombinedSet()), (std::vector<int>{3, 7, 13}));
  EXPECT_TRUE(SetAreas(host.MailCheckSet()).empty());
  EXPECT_NE(host.Text().find(kCombinedCaption), std::string::npos);
  for (const auto &text : activityWhileScanning) EXPECT_EQ(text, kCombinedActivity);
  EXPECT_EQ(NodeText(), "");
  ExpectHookInAndOut();
}

// Pages hold 1 to 6, 7 to 12 and 13 to 14. Forcing happens while a page is built, so leaving on
// the first one never touches the bit of area 13.
TEST_F(PickerRunTest, ForcedAreasOnPagesNeverReachedKeepTheirBit) {
  host.SetScreenLines(8); // 3 rows, 6 cells a page
  Forced("2,13");
  Areas(1, 14);
  host.TypeLocal("\x1b");
  Run();
  EXPECT_EQ(SetAreas(host.MailCheckSet()), std::vector<int>{2});
}

// The same three pages as above, but here the third is built, so area 13 is switched on. Enter
// there finds no area left and ends the picker.
TEST_F(PickerRunTest, EnterWalksThroughEveryPageAndOffTheEnd) {
  host.SetScreenLines(8);
  Forced("2,13");
  Areas(1, 14);
  host.Type("5 \r\r");
  host.TypeLocal("\r");
  Run();
  EXPECT_EQ(SetAreas(host.MailCheckSet()), (std::vector<int>{2, 5, 13}));
  EXPECT_EQ(Boxes().size(), 3u);
  EXPECT_EQ(ActivityWrites(), 4) << "one a page and the empty text";
  EXPECT_NE(host.Text().find("Area 14"), std::string::npos);
  EXPECT_EQ(NodeText(), "");
  ExpectHookInAndOut();
}

// Twelve areas fill two pages of 6 exactly. A third page would wait for another key and fail the
// check in Run; 12 reads mean that no area is read twice.
TEST_F(PickerRunTest, AFullLastPageHasNoEmptyPageAfterIt) {
  host.SetScreenLines(8);
  Areas(1, 12);
  host.Type("\r\r");
  Run();
  EXPECT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(host.Calls(SLOT_READ_AREA), 12);
}

TEST_F(PickerRunTest, FifteenHundredAreasStopAtAThousand) {
  // The recording access test would read the node file again for each area tested.
  host.accessTest = nullptr;
  Areas(1, 1500);
  host.areaCount = 1500;
  host.Type(std::string(25, '\r')); // 25 pages of 40
  Run();
  EXPECT_EQ(Boxes().size(), 25u);
  EXPECT_EQ(host.Calls(SLOT_READ_AREA), 1000);
  // The literal is split because a hex escape takes in all hex digits after it: the 1 of 1000 and
  // the A of Area would otherwise become part of the character codes.
  EXPECT_NE(host.Text().find("\x03"
                             "1000   \x06"
                             "Area 1000"),
            std::string::npos);
  EXPECT_EQ(host.Text().find("Area 1001"), std::string::npos);
}

// No page is built, so the single activity write is the one that empties the text.
TEST_F(PickerRunTest, NoAreaAtAllDrawsNothingButStillHooksAndClears) {
  host.areaCount = 0;
  Run();
  EXPECT_TRUE(host.output.empty());
  ExpectHookInAndOut();
  EXPECT_EQ(ActivityWrites(), 1);
  EXPECT_EQ(NodeText(), "");
}

// The page has no cells, yet Down still counts as a handled key and rewrites the help line. With
// no rows to draw, the rule moves up to directly below the title box.
TEST_F(PickerRunTest, APageOfOnlyHiddenAreasShowsTheFrameAndEnterLeaves) {
  Areas(1, 5, false);
  Keys(toolkit::KEY_DOWN);
  host.Type("\r");
  Run();
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(pickertest::Drawn(host, 20), (std::vector<std::string>{"legend", "help"})) << "Down has no cell to go to";
  term::Screen screen(25, 80);
  term::RenderOutput(host, screen);
  EXPECT_EQ(screen.Cell(4, 1), "\u2500") << "the rule right under the title box";
  EXPECT_EQ(screen.Row(5).substr(0, 15), "Cursor Up/Down,");
}

TEST_F(PickerRunTest, AFullPageFollowedOnlyByHiddenAreasGivesAnEmptyPage) {
  host.SetScreenLines(8);
  Areas(1, 6);
  Areas(7, 10, false);
  host.Type("\r");
  Keys(toolkit::KEY_UP);
  host.Type("\r");
  Run();
  std::vector<size_t> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(pickertest::Drawn(host.output, 3, boxes[1]), (std::vector<std::string>{"legend", "help"}));
}

// Each Space flips the area in the field, offers the next number and rebuilds the page: 2, 3 and 4
// are flipped while the field shows 3, 4 and 5. That makes the first page plus three rebuilds, and
// a fifth activity write at the end.
TEST_F(PickerRunTest, WithoutCursorPositioningEveryFlipRebuildsAndSpaceWalksDownThePage) {
  host.SetFlags(0);
  Areas(1, 5);
  host.Type("2   ");
  host.TypeLocal("\x1b");
  Run();
  EXPECT_EQ(SetAreas(host.MailCheckSet()), (std::vector<int>{2, 3, 4}));
  std::vector<size_t> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(ActivityWrites(), 5);
  std::string text = host.Text();
  for (const char *field : {"[\x03"
                            "3      \x07]",
                            "[\x03"
                            "4      \x07]",
                            "[\x03"
                            "5      \x07]"})
    EXPECT_NE(text.find(field), std::string::npos) << field;
  for (const auto &drawn : pickertest::Drawn(host, 20)) EXPECT_EQ(drawn.rfind("mark", 0), std::string::npos);
}

// Four Downs from no bar reach cell 3, area 4. Space flips it and moves to cell 4 before the
// rebuild, so the second Space flips area 5.
TEST_F(PickerRunTest, WithoutCursorPositioningTheBarsCellSurvivesTheRebuild) {
  host.SetFlags(0);
  Areas(1, 10);
  Keys(toolkit::KEY_DOWN, 4); // cell 3
  host.Type("  ");
  host.TypeLocal("\x1b");
  Run();
  EXPECT_EQ(SetAreas(host.MailCheckSet()), (std::vector<int>{4, 5}));
  std::vector<size_t> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(pickertest::Drawn(host.output, 20, boxes[1]),
            (std::vector<std::string>{"legend", "cell 4", "bar 5", "help", "legend"}))
      << "drawn again without a bar; the next Space works on cell 4";
}

// The second page starts at area 41 and ends at cell 29, so cell 25 exists there. Down moves to
// cell 26, which is area 41 + 26 = 67.
TEST_F(PickerRunTest, TheCursorIsCarriedToANextPageThatHasItsCell) {
  Areas(1, 70);                // pages of 40 and 30
  Keys(toolkit::KEY_DOWN, 26); // cell 25
  host.Type("\r");
  Keys(toolkit::KEY_DOWN);
  host.Type(" ");
  host.TypeLocal("\x1b");
  Run();
  std::vector<size_t> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(
      pickertest::Drawn(host.output, 20, boxes[1]),
      (std::vector<std::string>{"legend", "cell 25", "bar 26", "help", "cell 26", "bar 27", "mark 26 on", "help"}));
  EXPECT_EQ(SetAreas(host.MailCheckSet()), std::vector<int>{67});
}

// The second page ends at cell 9, so the carried cell 25 has no area and the bar is given up. Down
// then starts again at cell 0.
TEST_F(PickerRunTest, TheCursorIsDroppedOnANextPageWithoutItsCell) {
  Areas(1, 50); // pages of 40 and 10
  Keys(toolkit::KEY_DOWN, 26);
  host.Type("\r ");
  Keys(toolkit::KEY_DOWN);
  host.TypeLocal("\x1b");
  Run();
  std::vector<size_t> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(pickertest::Drawn(host.output, 20, boxes[1]), (std::vector<std::string>{"legend", "help", "bar 0", "help"}))
      << "Space with no cursor and the placeholder flips nothing";
  EXPECT_TRUE(SetAreas(host.MailCheckSet()).empty());
}

TEST_F(PickerRunTest, ARemoteSequenceTheDecoderDoesNotKnowEndsThePicker) {
  Areas(1, 5);
  host.Type("\x1b[Z");
  Run();
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_TRUE(SetAreas(host.MailCheckSet()).empty());
  EXPECT_EQ(pickertest::Drawn(host, 20), std::vector<std::string>{"legend"});
  ExpectHookInAndOut();
  EXPECT_EQ(NodeText(), "");
}

struct ScreenLengthCase {
  int lines;
  int cellsOnFirstPage;
};

class ScreenLengthTest : public PickerRunTest, public testing::WithParamInterface<ScreenLengthCase> {};

// With no bar, Up goes to the last filled cell, so the drawn index shows the page size without
// access to the picker's state. Sixty areas are more than the largest page holds.
TEST_P(ScreenLengthTest, RowsPerPageStaysWithinTheTable) {
  host.SetScreenLines(GetParam().lines);
  Areas(1, 60);
  Keys(toolkit::KEY_UP); // the bar on the last filled cell
  host.TypeLocal("\x1b");
  Run();
  int rows = GetParam().cellsOnFirstPage / 2;
  EXPECT_EQ(pickertest::Drawn(host, rows),
            (std::vector<std::string>{"legend", "bar " + std::to_string(GetParam().cellsOnFirstPage - 1), "help"}));
}

// The expected sizes fit lines - 5 rows, kept between 1 and 20: 10 lines give 5 rows and 10 cells,
// 40 lines stop at 20 rows, and 5, 0 and -3 all end at one row.
INSTANTIATE_TEST_SUITE_P(Lengths, ScreenLengthTest,
                         testing::Values(ScreenLengthCase{25, 40}, ScreenLengthCase{40, 40}, ScreenLengthCase{10, 10},
                                         ScreenLengthCase{6, 2}, ScreenLengthCase{5, 2}, ScreenLengthCase{0, 2},
                                         ScreenLengthCase{-3, 2}),
                         [](const auto &info) {
                           // A minus sign is not allowed in a gtest name, so -3 becomes
                           // LinesMinus3.
                           int lines = info.param.lines;
                           return (lines < 0 ? "LinesMinus" : "Lines") + std::to_string(lines < 0 ? -lines : lines);
                         });

} // namespace
