// TAGALONG from entry to return on the fake host: what it asks, changes, logs and
// publishes, and what the caller sees on an 80x25 screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/fake_host.h"
#include "tests/support/screen.h"
#include "toolkit/frame.h"

namespace {

// The length of one node's record in ZEPHYR.ON. Records lie in node order from node 1, so node 2
// has bytes 31 to 61.
constexpr int kRecord = 31;
const char kLeftCaption[] = "Tagalong Area to PostWatch  v1.01";

// A file that cannot be opened reads as an empty string, which RecordingYesNo turns into "no
// record".
std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Records are filled up with zero bytes, so a comparison also catches leftovers of a longer
// earlier text.
std::string Record(const std::string &text) {
  std::string record = text;
  record.resize(kRecord, '\0');
  return record;
}

// Every print TAGALONG makes when it asks about an area of this name.
std::vector<std::string> PromptPrints(const std::string &name) {
  const std::string rule(77, '\xc4');
  // The caption line must fill the 77 columns between the bars: one blank, 33 for the left
  // caption, 18 blanks, 24 for the notice and one blank.
  const std::string captionLine = std::string(" ") + kLeftCaption + std::string(18, ' ') + toolkit::kNoticeText + " ";
  // One string for each print call, so the tests also fix how the text is split into calls. The
  // control bytes choose colours: on the screen 1 shows as 11, 2 as 10, 3 as 14 and 7 as 7.
  return {"\n\x01\xda" + rule + "\xbf\n",
          "\xb3\x07" + captionLine + "\x01\xb3\n",
          "\xc0" + rule + "\xd9\n",
          "\n\x02You are not currently checking for Personal Mail in :\n\x03" + name + "\n\n",
          "\x02Would you like to include this area in your Personal Mail scan?\x07 ",
          "\x06\n\n"};
}

std::string AddedLogLine(const std::string &name) {
  return "TAGALONG: User added " + name + " to their Personal Mail scan";
}

// What the yes/no question saw: its value and the node's activity record at that moment.
struct Question {
  int value;
  std::string activity;
};
// At namespace scope because the slot holds a plain function, which cannot carry a test object.
// The fixture empties it for each test.
std::vector<Question> questions;

// Stands in the yes/no slot to look at the activity file while the question is open, as the module
// clears the text afterwards. It notes the slot call itself, then leaves the answer to the host.
int RecordingYesNo(int value) {
  fake::FakeHost &host = fake::FakeHost::Current();
  std::string file = ReadFile(host.directory / "ZEPHYR.ON");
  // Node 2 starts at byte 31, so the file must have at least 62 bytes to hold its record.
  size_t at = (host.node - 1) * kRecord;
  questions.push_back({value, file.size() >= at + kRecord ? file.substr(at, kRecord) : "no record"});
  host.slotCalls.push_back(SLOT_YES_NO);
  return host.YesNo(value);
}

class Tagalong : public testing::Test {
protected:
  // Node 2 of 4 puts the record in the middle of the file, where a wrong offset would show. The
  // question's slot is replaced once the host member exists.
  Tagalong() {
    host.node = 2;
    host.SetNodeCount(4);
    host.AddArea(9, "Local Chatter");
    host.SetCurrentArea(9);
    hostServiceSlots[SLOT_YES_NO] = reinterpret_cast<void *>(RecordingYesNo);
    questions.clear();
  }

  std::vector<std::string> Prints() const {
    std::vector<std::string> prints;
    for (const auto &event : host.output) {
      // A cursor move, colour or single character event would fail here: the module is expected to
      // print whole texts only.
      EXPECT_EQ(event.kind, fake::OutputEvent::Kind::Text);
      prints.push_back(event.text);
    }
    return prints;
  }
  std::filesystem::path File() const { return host.directory / "ZEPHYR.ON"; }
  void Run() { EXPECT_EQ(host.Run(ModuleMain), 0); }

  // Expects nothing at all to have happened: no slot called, the records as they were.
  void ExpectUntouched(const std::array<uint8_t, USER_RECORD_SIZE> &userBefore) {
    // The caller copies the user record before Run and starts with empty records and no activity
    // file, or these checks would see earlier work.
    EXPECT_TRUE(host.slotCalls.empty());
    EXPECT_TRUE(host.output.empty());
    EXPECT_TRUE(host.log.empty());
    EXPECT_FALSE(std::filesystem::exists(File()));
    EXPECT_EQ(host.user, userBefore);
  }

  fake::FakeHost host;
};

TEST_F(Tagalong, AnAreaAlreadyInTheSetIsLeftAtOnce) {
  // Area numbers start at 1, so area 9 is bit 8 counted from 0: byte 1, lowest bit.
  host.MailCheckSet()[1] = 0x01;
  auto before = host.user;
  Run();
  ExpectUntouched(before);
}

TEST_F(Tagalong, YesAddsTheAreaLogsAndClearsTheActivityText) {
  host.answers = {true};
  Run();
  EXPECT_EQ(Prints(), PromptPrints("Local Chatter"));
  EXPECT_EQ(host.MailCheckSet()[1], 0x01);
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].level, 0);
  EXPECT_EQ(host.log[0].text, AddedLogLine("Local Chatter"));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].value, 1);
  EXPECT_EQ(questions[0].activity, Record("Tagalonging Area"));
  // After the return the text is cleared but the file remains, with room for all four nodes: 4 *
  // 31 = 124 zero bytes.
  EXPECT_EQ(ReadFile(File()), std::string(4 * kRecord, '\0'));
  EXPECT_EQ(host.openFiles, 0);
  // The bit is set after the answer and before the log line.
  std::vector<int> order;
  for (int slot : host.slotCalls)
    if (slot == SLOT_YES_NO || slot == SLOT_LOG) order.push_back(slot);
  // Other slots are filtered out, so further host calls in between do not break the check; a
  // second question or log line does.
  EXPECT_EQ(order, (std::vector<int>{SLOT_YES_NO, SLOT_LOG}));
}

TEST_F(Tagalong, NoChangesAndLogsNothingButStillClosesAndClears) {
  host.answers = {false};
  auto before = host.user;
  Run();
  EXPECT_EQ(Prints(), PromptPrints("Local Chatter"));
  // The whole user record is compared, so a change outside the area set would fail as well.
  EXPECT_EQ(host.user, before);
  EXPECT_TRUE(host.log.empty());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].activity, Record("Tagalonging Area"));
  EXPECT_EQ(ReadFile(File()), std::string(4 * kRecord, '\0'));
}

// An area with its place in the set: byte (area - 1) / 8 and bit (area - 1) % 8. For area 1000
// that is 999 / 8 = 124 with remainder 7, so 0x80.
struct BitCase {
  int area;
  int byte;
  uint8_t bit;
};

TEST_F(Tagalong, YesSetsOnlyTheCurrentAreasBit) {
  // The first and last area that have a bit, and the two on either side of a byte boundary.
  for (const BitCase &c : {BitCase{1, 0, 0x01}, BitCase{8, 0, 0x80}, BitCase{9, 1, 0x01}, BitCase{1000, 124, 0x80}}) {
    SCOPED_TRACE(c.area);
    fake::FakeHost host;
    // Each case has a host of its own that hides the fixture's, so the recording function is put
    // in the slot again after that host is made.
    hostServiceSlots[SLOT_YES_NO] = reinterpret_cast<void *>(RecordingYesNo);
    host.AddArea(c.area, "Area " + std::to_string(c.area));
    host.SetCurrentArea(c.area);
    host.answers = {true};
    // Every other bit of both sets in a pattern, the area's own bit clear.
    for (int i = 0; i < AREA_SET_SIZE; ++i)
      host.MailCheckSet()[i] = host.CombinedSet()[i] = 0xA5 ^ static_cast<uint8_t>(i);
    // Only the mail check set loses the bit; the combined set keeps its pattern and must come
    // through unchanged. For area 1000 the byte is 0xA5 ^ 0x7C = 0xD9, cleared to 0x59 here and
    // expected back at 0xD9.
    host.MailCheckSet()[c.byte] &= static_cast<uint8_t>(~c.bit);
    auto expected = host.user;
    expected[USER_MAIL_CHECK_SET + c.byte] |= c.bit;
    EXPECT_EQ(host.Run(ModuleMain), 0);
    EXPECT_EQ(host.user, expected);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].text, AddedLogLine("Area " + std::to_string(c.area)));
  }
}

TEST_F(Tagalong, ASecondStartAfterYesIsLeftAtOnce) {
  // Two answers are ready but only the first start should ask; the one left over is counted at the
  // end.
  host.answers = {true, true};
  Run();
  ASSERT_EQ(host.log.size(), 1u);
  host.ClearRecords();
  auto before = host.user;
  std::string file = ReadFile(File());
  // Removed so that ExpectUntouched can tell whether the second start writes the file again; its
  // contents were read first for the last check.
  std::filesystem::remove(File());
  Run();
  ExpectUntouched(before);
  EXPECT_EQ(host.answers.size(), 1u);
  EXPECT_EQ(file, std::string(4 * kRecord, '\0'));
}

TEST_F(Tagalong, ALongNameIsPrintedAndLoggedWhole) {
  // At 86 characters the name is longer than an 80-column row, so cutting it to the screen's width
  // would fail the test.
  std::string name = "A Very Long Message Area Name For The Sysops Who Like To Describe Everything In Detail";
  host.AddArea(9, name);
  host.answers = {true};
  Run();
  EXPECT_EQ(Prints(), PromptPrints(name));
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].text, AddedLogLine(name));
}

TEST_F(Tagalong, AnUnterminatedNameIsTakenUpToTheRecordsEnd) {
  std::vector<uint8_t> raw(AREA_RECORD_SIZE, 'n'); // no zero anywhere in the 500 bytes
  // The raw bytes replace the record AddArea made, so no terminator is left to stop the name.
  host.areas[9].raw = raw;
  host.answers = {true};
  Run();
  std::string name(AREA_RECORD_SIZE - AREA_NAME - 1, 'n'); // the record's last byte is taken as its end
  EXPECT_EQ(Prints(), PromptPrints(name));
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].text, AddedLogLine(name));
}

TEST_F(Tagalong, AnAreaNumberWithoutABitDoesNothing) {
  // The neighbours of the valid range 1 to 1000, then both ends of a signed 16-bit number.
  for (int area : {0, -1, 1001, 32767, -32768}) {
    SCOPED_TRACE(area);
    host.SetCurrentArea(area);
    // The area gets a readable record, so it is the number and not a missing area that must stop
    // the module.
    host.AddArea(area, "Nowhere");
    host.ClearRecords();
    auto before = host.user;
    Run();
    ExpectUntouched(before);
  }
}

TEST_F(Tagalong, AnAreaRecordTheHostCannotReadShowsAndChangesNothing) {
  // First an area the host does not know, then one it knows but cannot read; both must look the
  // same to the module.
  for (bool known : {false, true}) {
    SCOPED_TRACE(known);
    host.areas.erase(9);
    if (known) {
      host.AddArea(9, "Hidden");
      host.areas[9].readable = false;
    }
    host.ClearRecords();
    // With a yes waiting, a question asked by mistake would change the user record and be noticed.
    host.answers = {true};
    auto before = host.user;
    Run();
    // The exact list shows that the module gives up after a single attempt to read the area.
    EXPECT_EQ(host.slotCalls, std::vector<int>{SLOT_READ_AREA});
    EXPECT_TRUE(host.output.empty());
    EXPECT_TRUE(host.log.empty());
    EXPECT_FALSE(std::filesystem::exists(File()));
    EXPECT_EQ(host.user, before);
    EXPECT_TRUE(questions.empty());
  }
}

TEST_F(Tagalong, AFailingActivityFileDoesNotStopThePrompt) {
  // The mode creates a file and fails if it exists. No activity file is there yet, so both the
  // text before the question and the clearing after it have to create one.
  host.FailOpens("wbx");
  host.answers = {true};
  Run();
  EXPECT_EQ(Prints(), PromptPrints("Local Chatter"));
  EXPECT_EQ(host.MailCheckSet()[1], 0x01);
  EXPECT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.opens.size(), 2u); // one failed create for each activity text
}

TEST_F(Tagalong, TheCallerSeesTheBoxUnderTheEarlierTextAndTheColouredQuestion) {
  host.answers = {false};
  Run();
  term::Screen screen(25, 80);
  // This text has no line end, so the cursor stays on row 1, and the newline that opens the
  // module's first print puts the box on row 2.
  screen.Feed("Select message area: 9");
  term::RenderOutput(host, screen);

  EXPECT_EQ(screen.Row(1), "Select message area: 9"); // the box does not clear the screen
  // Box corners and bars, in colour 1.
  EXPECT_EQ(screen.Cell(2, 1), "\u250c");
  EXPECT_EQ(screen.Cell(2, 79), "\u2510");
  EXPECT_EQ(screen.Cell(3, 1), "\u2502");
  EXPECT_EQ(screen.Cell(3, 79), "\u2502");
  EXPECT_EQ(screen.Cell(4, 1), "\u2514");
  EXPECT_EQ(screen.Cell(4, 79), "\u2518");
  for (int column = 2; column <= 78; ++column) {
    EXPECT_EQ(screen.Cell(2, column), "\u2500") << column;
    EXPECT_EQ(screen.Cell(4, column), "\u2500") << column;
  }
  for (auto [row, column] : {std::pair{2, 1}, {2, 79}, {3, 1}, {3, 79}, {4, 1}, {4, 40}, {4, 79}})
    EXPECT_EQ(screen.Foreground(row, column), 11) << row << "," << column;
  // The box is 79 columns wide, so the last column stays blank and no line wraps.
  EXPECT_EQ(screen.Cell(2, 80), " ");
  // Captions: one blank before the left one, the notice ending in the 77th column.
  EXPECT_EQ(screen.Cell(3, 2), " ");
  EXPECT_EQ(screen.Text(3, 3, 33), kLeftCaption);
  // The columns add up: caption 3 to 35, gap 36 to 53, notice 54 to 77, a blank at 78 and the bar
  // at 79.
  EXPECT_EQ(screen.Text(3, 36, 18), std::string(18, ' '));
  EXPECT_EQ(screen.Text(3, 54, 24), toolkit::kNoticeText);
  EXPECT_EQ(screen.Cell(3, 78), " ");
  EXPECT_EQ(screen.Foreground(3, 3), 7);
  EXPECT_EQ(screen.Foreground(3, 77), 7);
  // The texts under the box.
  EXPECT_EQ(screen.Row(5), "");
  EXPECT_EQ(screen.Row(6), "You are not currently checking for Personal Mail in :");
  EXPECT_EQ(screen.Foreground(6, 1), 10);
  EXPECT_EQ(screen.Foreground(6, 53), 10);
  EXPECT_EQ(screen.Row(7), "Local Chatter");
  EXPECT_EQ(screen.Foreground(7, 1), 14);
  EXPECT_EQ(screen.Foreground(7, 13), 14);
  EXPECT_EQ(screen.Row(8), "");
  EXPECT_EQ(screen.Row(9), "Would you like to include this area in your Personal Mail scan?");
  EXPECT_EQ(screen.Foreground(9, 1), 10);
  // The question is 63 characters long, so this is its last one; the colour changes just before
  // the blank that follows.
  EXPECT_EQ(screen.Foreground(9, 63), 10);
  EXPECT_EQ(screen.Foreground(9, 64), 7); // the blank the answer follows
  EXPECT_EQ(screen.Row(10), "");
  // The question stands on row 9, and the two newlines printed after the answer move the cursor to
  // row 11.
  EXPECT_EQ(screen.CursorRow(), 11);
  EXPECT_EQ(screen.CursorColumn(), 1);
}

} // namespace
