/*
 * Checks how BuildPage turns the host's areas into a page of cells: which areas get a cell, what a
 * cell copies from the set being edited, when a forced area is switched on and where the next page
 * starts. Build prepares the state and makes the first page, and Next calls BuildPage on that same
 * state, so it needs a Build before it and goes on from nextArea. The tests then read the cells up
 * to lastIndex and the bits in the host's sets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "marklist/page_build.h"
#include "tests/marklist/picker_test_support.h"

namespace {

using marklist::PickerState;

class PageBuildTest : public testing::Test {
protected:
  fake::FakeHost host;
  PickerState state;

  void Build(int rowsPerPage, const char *forcedList = "") {
    pickertest::Prepare(host, state, rowsPerPage, forcedList);
    marklist::BuildPage(state);
  }
  void Next() { marklist::BuildPage(state); }

  // An empty page has lastIndex -1, so the loop does not run and the list stays empty.
  std::vector<int> Numbers() const {
    std::vector<int> numbers;
    for (int k = 0; k <= state.lastIndex; ++k) numbers.push_back(state.pageEntries[k].areaNumber);
    return numbers;
  }
  std::vector<int> Forced() const {
    std::vector<int> forced;
    for (int k = 0; k <= state.lastIndex; ++k)
      if (state.pageEntries[k].forced) forced.push_back(state.pageEntries[k].areaNumber);
    return forced;
  }
};

// Area 3 is not accessible, so area 4 moves up into cell 2. Area n is bit (n - 1) % 8 of byte (n -
// 1) / 8, which makes area 4 the value 0x08.
TEST_F(PageBuildTest, KeepsAccessibleAreasInOrderAndSwitchesForcedOnesOn) {
  for (int n = 1; n <= 5; ++n) host.AddArea(n, "Area " + std::to_string(n), n != 3);
  Build(20, ",4,");
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(Forced(), std::vector<int>{4});
  EXPECT_EQ(host.MailCheckSet()[0], 0x08); // bit 3 of byte 0
  EXPECT_EQ(state.pageEntries[2].selected, 0) << "built before its bit was switched on";
  EXPECT_EQ(state.pageFirstArea, 1);
  EXPECT_EQ(state.nextArea, 6);
  EXPECT_EQ(state.areaNumFresh, 1);
  EXPECT_STREQ(state.pageEntries[0].name, "Area 1");
}

// Being in the forced list is not enough: an area that gets no cell keeps its bit off as well.
TEST_F(PageBuildTest, SkipsUnreadableAndInaccessibleAreasAndNeverForcesThem) {
  host.AddArea(1, "One");
  host.AddArea(2, "Hidden", false);
  host.AddArea(4, "Broken");
  host.areas[4].readable = false;
  host.AddArea(5, "Five");
  Build(20, ",2,4,");
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 5}));
  EXPECT_FALSE(host.InSet(host.MailCheckSet(), 2));
  EXPECT_FALSE(host.InSet(host.MailCheckSet(), 4));
}

struct ForcedCase {
  const char *list;
  std::vector<int> forced; // among areas 1, 2, 3, 7, 12
};

class ForcedListTest : public PageBuildTest, public testing::WithParamInterface<ForcedCase> {};

// The number must stand whole between commas, so 12 in the list forces neither 1 nor 2. One comma
// may close a number and open the next. A space, a leading zero or a sign prevents the match.
TEST_P(ForcedListTest, ForcesAPlainNumberBetweenTwoCommas) {
  for (int n : {1, 2, 3, 7, 12}) host.AddArea(n, "A");
  Build(20, GetParam().list);
  EXPECT_EQ(Forced(), GetParam().forced);
  for (int n : {1, 2, 3, 7, 12}) {
    bool forced = std::find(GetParam().forced.begin(), GetParam().forced.end(), n) != GetParam().forced.end();
    EXPECT_EQ(host.InSet(host.MailCheckSet(), n), forced) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, ForcedListTest,
                         testing::Values(ForcedCase{"", {}}, ForcedCase{",,", {}}, ForcedCase{",12,", {12}},
                                         ForcedCase{",1,12,", {1, 12}}, ForcedCase{",3, 7,", {3}},
                                         ForcedCase{",07,", {}}, ForcedCase{",+2,-1,", {}}));

// Area 6 is missing from the expected list although it is forced, because its cell copied the bit
// before the build switched it on.
TEST_F(PageBuildTest, SelectedIsTheBitOfTheEditedSetAndTheOtherSetIsUntouched) {
  for (int n = 1; n <= 10; ++n) host.AddArea(n, "A");
  host.MailCheckSet()[0] = 0x05; // areas 1 and 3
  host.MailCheckSet()[1] = 0x02; // area 10
  host.CombinedSet()[0] = 0xFF;
  Build(20, ",6,");
  std::vector<int> selected;
  for (int k = 0; k <= state.lastIndex; ++k)
    if (state.pageEntries[k].selected) selected.push_back(state.pageEntries[k].areaNumber);
  EXPECT_EQ(selected, (std::vector<int>{1, 3, 10}));
  EXPECT_EQ(host.CombinedSet()[0], 0xFF);
  EXPECT_EQ(host.CombinedSet()[1], 0x00);
}

TEST_F(PageBuildTest, CutsNamesAtThirtyCharacters) {
  host.AddArea(1, std::string(40, 'x'));
  host.AddArea(2, std::string(30, 'y'));
  Build(20);
  EXPECT_EQ(std::string(state.pageEntries[0].name), std::string(30, 'x'));
  EXPECT_EQ(std::string(state.pageEntries[1].name), std::string(30, 'y'));
}

// Areas 1 to 9 and 11 to 19 fill 18 cells, then 21 and 22 complete the left column. The fortieth
// visible area is 44, which leaves 45 to 49 for the second page.
TEST_F(PageBuildTest, FortyFiveOfFiftyAreasMakeAFullPageAndAShortOneWithClearedCells) {
  for (int n = 1; n <= 50; ++n) host.AddArea(n, "A", n % 10 != 0); // 10, 20, ... hidden
  Build(20);
  EXPECT_EQ(state.lastIndex, 39);
  EXPECT_EQ(state.pageEntries[19].areaNumber, 22) << "the left column holds the first 20";
  EXPECT_EQ(state.pageEntries[39].areaNumber, 44);
  EXPECT_EQ(state.nextArea, 45);

  for (auto &entry : state.pageEntries) entry.selected = 1; // to see the clearing
  Next();
  EXPECT_EQ(state.pageFirstArea, 45);
  EXPECT_EQ(Numbers(), (std::vector<int>{45, 46, 47, 48, 49}));
  for (int k = 5; k < 40; ++k) {
    EXPECT_EQ(state.pageEntries[k].areaNumber, 0) << k;
    EXPECT_EQ(state.pageEntries[k].name[0], '\0') << k;
    EXPECT_EQ(state.pageEntries[k].selected, 0) << k;
  }
  EXPECT_GT(state.nextArea, state.areaCount);
}

TEST_F(PageBuildTest, ExactlyFullPageEndsTheScanAtTheLastArea) {
  for (int n = 1; n <= 6; ++n) host.AddArea(n, "A");
  Build(3);
  EXPECT_EQ(state.lastIndex, 5);
  EXPECT_EQ(state.nextArea, 7);
  EXPECT_GT(state.nextArea, state.areaCount);
}

// After the first page nextArea is 7, still within the count of 10, so more seems to follow. The
// next scan passes 7 to 10 without finding a cell to fill.
TEST_F(PageBuildTest, FullPageFollowedOnlyByHiddenAreasGivesAnEmptyPage) {
  for (int n = 1; n <= 10; ++n) host.AddArea(n, "A", n <= 6);
  Build(3);
  EXPECT_EQ(state.lastIndex, 5);
  EXPECT_EQ(state.nextArea, 7) << "the scan stops when the page is full";
  Next();
  EXPECT_EQ(state.lastIndex, -1);
  EXPECT_EQ(state.nextArea, 11);
  EXPECT_EQ(state.pageEntries[0].areaNumber, 0);
}

TEST_F(PageBuildTest, ARebuildReadsTheSetAgainFromTheSameFirstArea) {
  for (int n = 1; n <= 10; ++n) host.AddArea(n, "A");
  Build(2); // 4 cells: areas 1 to 4
  Next();   // areas 5 to 8
  EXPECT_EQ(state.pageEntries[1].selected, 0);
  host.MailCheckSet()[0] ^= 0x20; // area 6 flipped meanwhile
  // Without this step Next would go on to area 9. Area 6 is cell 1 of this page, and its cell
  // shows the flip just because the set is read again.
  state.nextArea = state.pageFirstArea;
  Next();
  EXPECT_EQ(state.pageFirstArea, 5);
  EXPECT_EQ(Numbers(), (std::vector<int>{5, 6, 7, 8}));
  EXPECT_EQ(state.pageEntries[1].selected, 1);
}

// Area 1001 exists and is accessible, but the scan ends at 1000; nextArea 1001 then means that
// nothing is left.
TEST_F(PageBuildTest, NeverOffersAnAreaPastTheCount) {
  host.AddArea(999, "A");
  host.AddArea(1000, "Last");
  host.AddArea(1001, "Beyond");
  Build(20);
  EXPECT_EQ(state.areaCount, 1000);
  EXPECT_EQ(Numbers(), (std::vector<int>{999, 1000}));
  EXPECT_EQ(state.nextArea, 1001);
}

// Sixty rows would need 120 cells, but the page stops at the table's 40. Zero rows still give two
// cells, one in each column.
TEST_F(PageBuildTest, NeverFillsPastTheTableWhateverRowsPerPageSays) {
  for (int n = 1; n <= 100; ++n) host.AddArea(n, "A");
  Build(60);
  EXPECT_EQ(state.lastIndex, 39);
  EXPECT_EQ(state.nextArea, 41);
  Build(0); // a rows count below 1 still makes a one-row page
  EXPECT_EQ(state.lastIndex, 1);
}

} // namespace
