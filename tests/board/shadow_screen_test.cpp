// Only what changed goes to the caller: the real modules run through the session twice
// on the same keys, once with the direct stream and once with the shadow screen, and at
// every poll the caller's screen (libvterm) is the same cell for cell in both, with the
// cursor in the same place. Then the shadow screen alone, on streams made to test it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/common/board_log.h"
#include "board/plugin/module_loader.h"
#include "board/plugin/module_run.h"
#include "board/plugin/session.h"
#include "board/terminal/shadow_screen.h"
#include "board/terminal/terminal_output.h"
#include "tests/support/screen.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr int kRows = 25;
constexpr int kColumns = 80;

// Keys given at once, then the end of the call; every read notes how much was written by then.
class RecordingLink : public board::CallerLink {
public:
  explicit RecordingLink(std::string keys) : keys_(keys.begin(), keys.end()) {}
  std::optional<uint8_t> ReadByte(milliseconds) override {
    polls.push_back(written.size());
    if (keys_.empty()) {
      closed_ = true;
      return std::nullopt;
    }
    uint8_t byte = static_cast<uint8_t>(keys_.front());
    keys_.pop_front();
    return byte;
  }
  void Write(std::string_view bytes) override { written += bytes; }
  int WindowRows() const override { return kRows; }
  int WindowColumns() const override { return kColumns; }
  bool Remote() const override { return true; }
  bool Closed() const override { return closed_; }
  milliseconds SequenceWait() const override { return milliseconds(50); }

  std::string written;
  std::vector<size_t> polls; // written.size() at each read
private:
  std::deque<char> keys_;
  bool closed_ = false;
};

struct Recorded {
  std::string written;
  std::vector<size_t> polls;
};

// Where two screens differ, as text for the failure message; empty when they agree.
std::string Differences(const term::Screen &a, const term::Screen &b) {
  std::string found;
  if (a.CursorRow() != b.CursorRow() || a.CursorColumn() != b.CursorColumn())
    found += "cursor " + std::to_string(a.CursorRow()) + "," + std::to_string(a.CursorColumn()) + " against " +
             std::to_string(b.CursorRow()) + "," + std::to_string(b.CursorColumn()) + "\n";
  for (int row = 1; row <= a.Rows() && found.size() < 400; ++row) {
    for (int column = 1; column <= a.Columns(); ++column) {
      bool blank = a.Cell(row, column) == " " && b.Cell(row, column) == " ";
      if (a.Cell(row, column) != b.Cell(row, column) || a.Background(row, column) != b.Background(row, column) ||
          (!blank && (a.Foreground(row, column) != b.Foreground(row, column) ||
                      a.Blink(row, column) != b.Blink(row, column)))) {
        found += "row " + std::to_string(row) + " column " + std::to_string(column) + ": '" + a.Cell(row, column) +
                 "' against '" + b.Cell(row, column) + "'\n";
        break;
      }
    }
  }
  return found;
}

class ShadowScreenRuns : public testing::Test {
protected:
  ShadowScreenRuns() {
    char pattern[] = "/tmp/board-shadow-XXXXXX";
    directory = mkdtemp(pattern);
  }
  ~ShadowScreenRuns() override { fs::remove_all(directory); }

  Recorded RunModule(const char *file, std::vector<std::string> arguments, const std::string &keys, bool shadow, bool utf8) {
    board::SessionSetup setup;
    setup.systemDirectory = directory.string() + "/";
    setup.user.level = 20;
    setup.user.currentArea = 7;
    setup.user.screenLines = kRows;
    for (int n = 1; n <= 100; ++n)
      setup.areas.push_back({n, (n % 3 == 0 ? "Caf\xc3\xa9 talk " : "Area ") + std::to_string(n), {}});
    for (int n = 1; n <= 100; n += 4) setup.user.mailCheck[(n - 1) / 8] |= static_cast<uint8_t>(1 << ((n - 1) % 8));
    setup.terminal.utf8 = utf8;
    setup.shadowScreen = shadow;
    RecordingLink link(keys);
    board::BoardLog log(directory / "board.log", 1);
    board::Session session(link, log, setup);
    board::ModuleFile module(file);
    board::EnterModule(module, session, arguments);
    session.Finish();
    return {link.written, link.polls};
  }

  // The same keys with and without the shadow screen: the screens agree at every poll.
  void ExpectSameScreens(const char *file, std::vector<std::string> arguments, const std::string &keys,
                         bool utf8 = true, bool clears = true) {
    Recorded direct = RunModule(file, arguments, keys, false, utf8);
    Recorded shadow = RunModule(file, arguments, keys, true, utf8);
    ASSERT_EQ(direct.polls.size(), shadow.polls.size()) << "both runs read the same keys";
    term::Screen directScreen(kRows, kColumns), shadowScreen(kRows, kColumns);
    size_t directFed = 0, shadowFed = 0;
    direct.polls.push_back(direct.written.size());
    shadow.polls.push_back(shadow.written.size());
    for (size_t poll = 0; poll < direct.polls.size(); ++poll) {
      directScreen.Feed(ForScreen(direct.written.substr(directFed, direct.polls[poll] - directFed), utf8));
      shadowScreen.Feed(ForScreen(shadow.written.substr(shadowFed, shadow.polls[poll] - shadowFed), utf8));
      directFed = direct.polls[poll];
      shadowFed = shadow.polls[poll];
      std::string differences = Differences(directScreen, shadowScreen);
      ASSERT_EQ(differences, "") << "at poll " << poll << " of " << direct.polls.size();
    }
    if (clears) {
      // The first screen goes as the module drew it, and its clear makes the screen known:
      // what the keys draw after it goes as differences.
      const size_t directAfter = direct.written.size() - direct.polls.front();
      const size_t shadowAfter = shadow.written.size() - shadow.polls.front();
      if (directAfter > 200) {
        EXPECT_LT(shadowAfter, directAfter * 9 / 10) << "the module's clear made the screen known";
      }
    } else {
      EXPECT_EQ(shadow.written, direct.written) << "without a clear the screen is not known: the direct stream";
    }
  }

  // A CP437 caller's bytes as the tests' UTF-8 screen takes them.
  static std::string ForScreen(const std::string &bytes, bool utf8) {
    if (utf8) return bytes;
    std::string out;
    for (char c : bytes) {
      if (static_cast<uint8_t>(c) < 0x80) {
        out += c;
      } else {
        out += "\xe2\x96\x88"; // any one character for each: only the places are compared
      }
    }
    return out;
  }

  fs::path directory;
};

constexpr char kDown[] = "\x1b[B";
constexpr char kUp[] = "\x1b[A";
constexpr char kRight[] = "\x1b[C";
constexpr char kLeft[] = "\x1b[D";

std::string Times(int n, const std::string &key) {
  std::string keys;
  for (int i = 0; i < n; ++i) keys += key;
  return keys;
}

TEST_F(ShadowScreenRuns, ThePickersPagesMovesAndFlipsLookTheSame) {
  struct Case {
    const char *name;
    std::vector<std::string> arguments;
    std::string keys;
  };
  const Case cases[] = {
      {"first page", {"/M"}, "\x1b"},
      {"the cursor over every cell", {"/M"}, Times(41, kDown) + Times(41, kUp) + Times(3, kRight) + Times(3, kLeft) + "\x1b"},
      {"flips", {"/M"}, std::string(kDown) + " " + kDown + kDown + " " + kRight + " " + " \x1b"},
      {"pages", {"/M"}, "\r\r\r" + std::string(kDown) + " \r\r\x1b"},
      {"number entry", {"/M"}, "4\x08" "57 \x1b"},
      {"the combined picker", {}, std::string(kDown) + " \r" + kUp + " \x1b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameScreens(MARKLIST_MODULE_FILE, c.arguments, c.keys);
  }
}

TEST_F(ShadowScreenRuns, ACp437CallerGetsTheSameScreen) {
  ExpectSameScreens(MARKLIST_MODULE_FILE, {"/M"}, std::string(kDown) + " \r" + kDown + "\x1b", false);
}

// TAGALONG draws its box where the menu left the cursor, without a clear.
TEST_F(ShadowScreenRuns, TagalongsBoxAndQuestionLookTheSame) {
  for (const char *answer : {"y", "n", "\r"}) {
    SCOPED_TRACE(answer);
    ExpectSameScreens(TAGALONG_MODULE_FILE, {}, answer, true, false);
  }
}

// --- The shadow screen alone ---------------------------------------------------------------

// What TerminalOutput makes of `steps` (text through the translation, a flush at each
// "|"), sent direct and through the shadow screen: the screens agree after every flush.
void ExpectSameAfterEachFlush(const std::vector<std::string> &steps, int rows = kRows, int columns = kColumns,
                              int resizeAt = -1) {
  board::TerminalOutput output;
  output.MarkClears(true);
  board::ShadowScreen shadow(true);
  std::optional<term::Screen> direct(std::in_place, rows, columns), shadowed(std::in_place, rows, columns);
  int step = 0;
  for (const std::string &text : steps) {
    if (step == resizeAt) {
      rows -= 5; // both terminals start afresh at the new size; the node knows only the size
      direct.emplace(rows, columns);
      shadowed.emplace(rows, columns);
    }
    output.SetAttribute(0x1F);
    output.Text(text);
    size_t clearAt = output.ClearAt();
    std::string bytes = output.Take();
    direct->Feed(bytes);
    shadowed->Feed(shadow.Flush(bytes, clearAt, rows, columns) + shadow.Settle()); // as a session writes
    ASSERT_EQ(Differences(*direct, *shadowed), "") << "after step " << step;
    ++step;
  }
}

TEST(ShadowScreen, StreamsOfEveryKindLookTheSameAfterEachFlush) {
  struct Case {
    const char *name;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"before any clear", {"hello\n", "world\n"}},
      {"a page, then a changed line", {"\f\x02Title\n\x03line one\nline two\n", "\f\x02Title\n\x03line 1\nline two\n"}},
      {"lines that scroll", {"\f" + Times(30, std::string("a line that scrolls\n")), Times(10, std::string("more\n"))}},
      {"saved and restored cursor", {"\fabc\x1b[s\ndef", "\x1b[u\x06X\x1b[s\x07 ghi", "\x1b[uY"}},
      {"the last column", {"\f" + Times(80, std::string("x")), "y", "\r" + Times(79, std::string(" ")) + "z", "q"}},
      {"the bottom right cell", {"\f\x1b[25;80Hx", "\x1b[25;79Hyz", "w\n"}},
      {"colours of the module's own", {"\f\x1b[1;33;44mbright\x1b[0m plain", "\x1b[7mreversed\x1b[m"}},
      {"erases", {"\f" + Times(20, std::string("text text text text\n")), "\x1b[5;1H\x1b[K\x1b[10;5H\x1b[J"}},
      {"cursor moves only", {"\fa", "\x1b[10;10H", "\x1b[1;1H", "\x1b[25;1H"}},
      {"a cursor saved a flush before the first clear", {"abc\x1b[s", "\f\x1b[5;5Hdef", "\x1b[uX", "\x1b[u"}},
      {"a restore alone, the save sent as a difference",
       {"ab\x1b[s\f", Times(20, std::string("\x1b[K")) + "abc\x1b[s\ndef", "\x1b[u"}},
      {"a repeat before any character was shown", {"\x1b[b", "\fa\x1b[3b"}},
      {"an escape the escape of a save cancels", {"\f\x1b\x1b[s", "\x1b[1;1H", "*'*"}},
      {"an escape no sequence follows", {"\f\x1b\xc0\xc4\xd9", "\x1b[1;1H", "*'*"}},
      {"a string the module left open", {"\f\x1b]0;title", "\x1b[1;1H", "*'*"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameAfterEachFlush(c.steps);
  }
}

// libvterm 0.1 writes a control sequence's parameters past the end of its array: the model
// cancels a sequence with too many, which then neither shows nor harms its memory.
TEST(ShadowScreen, ItsModelCancelsASequenceWithMoreParametersThanLibvtermHolds) {
  for (const std::string start : {"\x1b[", "\x1b*["}) {
    SCOPED_TRACE(testing::PrintToString(start));
    board::ScreenModel model(kRows, kColumns);
    model.Feed(start + std::string(200, ';'));
    model.Feed("5HX");
    EXPECT_EQ(model.Cell(0, 0).chars[0], static_cast<uint32_t>('X'));
    EXPECT_EQ(model.Cursor().row, 0);
  }
}

TEST(ShadowScreen, AResizedWindowGetsTheDirectStreamUntilTheNextClear) {
  ExpectSameAfterEachFlush({"\fone\n", "two\n", "three\n", "\ffour\n", "five\n"}, kRows, kColumns, 2);
}

TEST(ShadowScreen, SendsTheFirstScreenAsItIsAndThenOnlyTheChangedCells) {
  board::TerminalOutput output;
  output.MarkClears(true);
  board::ShadowScreen shadow(true);
  output.SetAttribute(0x07);
  output.Text("\f" + Times(20, std::string("The same line of text, again and again\n")));
  size_t clearAt = output.ClearAt();
  const std::string first = output.Take();
  // Everything after the clear is new: it goes at once, and the models take it in after.
  EXPECT_EQ(shadow.Flush(first, clearAt, kRows, kColumns), first);
  EXPECT_EQ(shadow.Settle(), "");
  ASSERT_TRUE(shadow.Known());
  // The page drawn again with one word changed: the word and a cursor move go out.
  output.Text("\f" + Times(9, std::string("The same line of text, again and again\n")) +
              "The same line of TEXT, again and again\n" + Times(10, std::string("The same line of text, again and again\n")));
  clearAt = output.ClearAt();
  std::string direct = output.Take();
  std::string sent = shadow.Flush(direct, clearAt, kRows, kColumns);
  EXPECT_LT(sent.size(), 30u) << testing::PrintToString(sent);
  EXPECT_NE(sent.find("TEXT"), std::string::npos);
  EXPECT_GT(direct.size(), 700u);
}

TEST(ShadowScreen, APageOfNewLinesInTwoColoursGoesAColourAtATime) {
  board::TerminalOutput output;
  output.MarkClears(true);
  board::ShadowScreen shadow(true);
  term::Screen direct(kRows, kColumns), shadowed(kRows, kColumns);
  auto page = [&](int first) {
    output.Text("\f");
    for (int n = first; n < first + 20; ++n) {
      output.SetAttribute(0x0E);
      output.Text(std::to_string(n) + " ");
      output.SetAttribute(0x0F);
      output.Text("Area " + std::to_string(n * 37) + " of the board\n");
    }
    const size_t clearAt = output.ClearAt();
    const std::string bytes = output.Take();
    direct.Feed(bytes);
    const std::string sent = shadow.Flush(bytes, clearAt, kRows, kColumns) + shadow.Settle();
    shadowed.Feed(sent);
    return sent;
  };
  page(10);
  const std::string next = page(50);
  EXPECT_EQ(Differences(direct, shadowed), "");
  // Row by row this page takes two colours a line; a colour at a time, one each.
  int colours = 0;
  for (size_t at = next.find("\x1b["); at != std::string::npos; at = next.find("\x1b[", at + 1))
    colours += next[next.find_first_not_of("0123456789;", at + 2)] == 'm';
  EXPECT_LE(colours, 3) << testing::PrintToString(next);
}

} // namespace

// The module's screen cut to a smaller window: each row that fits is as the module drew
// it, the cursor within the window, and nothing below makes the window scroll.
namespace {
TEST(ShadowScreen, ARepaintCutToASmallerWindowKeepsTheRowsThatFit) {
  board::TerminalOutput output;
  output.MarkClears(true);
  board::ShadowScreen shadow(true);
  output.SetAttribute(0x1E);
  std::string page = "\f";
  for (int row = 1; row <= kRows; ++row) page += "Row " + std::to_string(row) + " of the module's screen, drawn in colour\n";
  output.Text(page.substr(0, page.size() - 1));
  const size_t clearAt = output.ClearAt();
  shadow.Flush(output.Take(), clearAt, kRows, kColumns);
  shadow.Settle();
  ASSERT_TRUE(shadow.Known());

  term::Screen small(15, 40);
  small.Feed(shadow.Repaint(15, 40));
  for (int row = 1; row <= 15; ++row) {
    std::string drawn = ("Row " + std::to_string(row) + " of the module's screen, drawn in colour").substr(0, 40);
    drawn.erase(drawn.find_last_not_of(' ') + 1);
    EXPECT_EQ(small.Row(row), drawn) << row;
  }
}
} // namespace
