// The board's output translation, byte for byte, and what it puts on a real terminal.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "board/terminal/terminal_output.h"
#include "tests/support/screen.h"

namespace {

using board::TerminalOutput;
using board::TerminalSettings;

// Each call builds a fresh TerminalOutput, so a case starts with no colour known. That is why the
// first colour shown in a case is sent in full, beginning with 0.
std::string Translate(std::string_view text, TerminalSettings settings = {}) {
  TerminalOutput output(settings);
  output.Text(text);
  return output.Take();
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. Where a letter that is also a hex digit follows a control byte, the texts use
// octal: "\x01a" would be the single byte 0x1A, while "\001a" is 0x01 and then a. Octal stops
// after three digits, so "\0337" is ESC and 7.
struct TextCase {
  const char *name;
  std::string text;
  std::string terminal;
};

// GoogleTest finds this overload by its name and argument type, and a failing case then prints its
// name instead of raw control bytes.
void PrintTo(const TextCase &c, std::ostream *out) { *out << c.name; }

class TextTranslation : public testing::TestWithParam<TextCase> {};

TEST_P(TextTranslation, GivesTheTerminalBytes) { EXPECT_EQ(Translate(GetParam().text), GetParam().terminal); }

// Host colours 1..7 are, by default, bright cyan, bright green, yellow, bright magenta,
// bright red, bright white and grey, all on black.
INSTANTIATE_TEST_SUITE_P(
    Ansi, TextTranslation,
    testing::Values(
        TextCase{"Colour1", "\x01X", "\x1b[0;1;36;40mX"}, TextCase{"Colour2", "\x02X", "\x1b[0;1;32;40mX"},
        TextCase{"Colour3", "\x03X", "\x1b[0;1;33;40mX"}, TextCase{"Colour4", "\x04X", "\x1b[0;1;35;40mX"},
        TextCase{"Colour5", "\x05X", "\x1b[0;1;31;40mX"}, TextCase{"Colour6", "\x06X", "\x1b[0;1;37;40mX"},
        TextCase{"Colour7", "\x07X", "\x1b[0;37;40mX"}, TextCase{"NoColourBeforeTheFirstIsAsked", "plain", "plain"},
        TextCase{"ForegroundChangeAlone", "\001a\002b", "\x1b[0;1;36;40ma\x1b[32mb"},
        TextCase{"BoldOnWithTheForeground", "\007a\001b", "\x1b[0;37;40ma\x1b[1;36mb"},
        TextCase{"BoldOffWithTheForeground", "\001a\007b", "\x1b[0;1;36;40ma\x1b[22;37mb"},
        TextCase{"SameColourAgainSendsNothing", "\001a\001b\x06\001c", "\x1b[0;1;36;40mabc"},
        TextCase{"OnlyTheLastOfAdjacentColoursIsSent", "\x01\x02\003a", "\x1b[0;1;33;40ma"},
        TextCase{"ColourWaitsForSomethingToShow", "\x01\ra", "\r\x1b[0;1;36;40ma"},
        TextCase{"LineFeedIsCrLf", "a\nb\r\n", "a\r\nb\r\r\n"},
        TextCase{"FormFeedClearsAndHomes", "a\fb", "a\x1b[2J\x1b[Hb"},
        TextCase{"BoxCharactersBecomeUtf8", "\xda\xc4\xbf\xb3\xc0\xd9\xfb",
                 "\u250c\u2500\u2510\u2502\u2514\u2518\u221a"},
        TextCase{"CursorSaveAndRestorePassWhole", "\x1b[s\xb3\x1b[u", "\x1b[s\u2502\x1b[u"},
        TextCase{"EscapeSequenceBytesAreNotText", "\x1b[12;3H\0337", "\x1b[12;3H\0337"},
        TextCase{"ABrokenSequenceEndsAtTheFirstStrangeByte", "\x1b[1\xb3", "\x1b[1\u2502"},
        TextCase{"ModuleSgrMakesTheNextColourFull", "\001a\x1b[0mb\001c", "\x1b[0;1;36;40ma\x1b[0mb\x1b[0;1;36;40mc"},
        TextCase{"ModuleSgrLeavesTheColourToTheModule", "\001a\x1b[33mb\nc", "\x1b[0;1;36;40ma\x1b[33mb\r\nc"},
        TextCase{"ColourWaitsPastSequencesThatDoNotPaint", "\001a\002\x1b[s\x1b[5;1H\003b",
                 "\x1b[0;1;36;40ma\x1b[s\x1b[5;1H\x1b[33mb"},
        TextCase{"EraseShowsTheColourFirst", "\001\x1b[K", "\x1b[0;1;36;40m\x1b[K"},
        // The restore may bring back the colour of the save (xterm) or keep the last one
        // (ANSI.SYS): after a change in between, only a full SGR is right on both.
        TextCase{"ColourChangedSinceTheSaveIsSentInFullAfterTheRestore", "\007a\x1b[s\002b\x1b[u\007c",
                 "\x1b[0;37;40ma\x1b[s\x1b[1;32mb\x1b[u\x1b[0;37;40mc"},
        TextCase{"ColourAsAtTheSaveStaysKnownAfterTheRestore", "\007a\x1b[s\x1b[3;3Hb\x1b[u\001c",
                 "\x1b[0;37;40ma\x1b[s\x1b[3;3Hb\x1b[u\x1b[1;36mc"},
        TextCase{"SameRuleForTheDecSaveAndRestore", "\007a\0337\002b\0338c",
                 "\x1b[0;37;40ma\0337\x1b[1;32mb\0338\x1b[0;1;32;40mc"}),
    [](const auto &info) { return std::string(info.param.name); });

// Every step starts from the colours the step before left on the terminal, so the order matters:
// moving or removing one changes the bytes expected of the next.
TEST(TerminalOutput, PcAttributesTakeTheShortestStep) {
  TerminalOutput output;
  std::string expected;
  // The x is needed because a colour is held back until something shows it. Take is called only
  // once at the end, so a wrong step shows up as a difference in the whole string.
  auto step = [&](int attribute, const char *sgr) {
    output.SetAttribute(attribute);
    output.Text("x");
    expected += sgr;
    expected += "x";
  };
  // The low four bits are the foreground, bits 4 to 6 the background and bit 7 blink. 0xE is 8
  // (bold) plus PC yellow 6, which ANSI numbers 3, hence 1;33. PC blue is 1 and ANSI blue is 4,
  // hence 44.
  step(0x1E, "\x1b[0;1;33;44m"); // yellow on blue
  step(0x9F, "\x1b[37;5m");      // bright white on blue, blinking
  step(0x8F, "\x1b[40m");        // only the background
  // From 0x8F the foreground 7 and background 0 stay, so 22;25 is enough; starting over would take
  // 0;37;40.
  step(0x07, "\x1b[22;25m");     // bold and blink off: shorter than a reset
  step(0x8F, "\x1b[1;5m");
  step(0x01, "\x1b[0;34;40m"); // a reset is shorter than 22;34;25
  // 0x101 cut to a byte is 0x01, the attribute already shown, so only the x goes out.
  step(0x01 | 0x100, "");      // only the attribute's byte counts
  step(0x4C, "\x1b[1;31;41m");
  EXPECT_EQ(output.Take(), expected);
}

TEST(TerminalOutput, HostColoursComeFromTheSettings) {
  TerminalSettings settings;
  // The index is the host's colour number and the value a PC attribute: 0x1F is bright white on
  // blue, sent as 1;37;44.
  settings.hostColours[2] = 0x1F;
  EXPECT_EQ(Translate("\x02X", settings), "\x1b[0;1;37;44mX");
}

TEST(TerminalOutput, CursorMovesBecomeCup) {
  TerminalOutput output;
  // The column comes first here but the row comes first in CUP, so (5, 12) becomes 12;5. Values
  // below 1 are raised to 1, as the last move shows.
  output.MoveCursor(5, 12);
  output.MoveCursor(80, 25);
  output.MoveCursor(0, -3);
  EXPECT_EQ(output.Take(), "\x1b[12;5H\x1b[25;80H\x1b[1;1H");
}

TEST(TerminalOutput, EscapeSequencesCarryOverFromOnePrintToTheNext) {
  TerminalOutput output;
  output.Character(0x1B);
  output.Text("[");
  // The u is the final byte that closes the sequence begun two calls earlier, so 0xFB after it is
  // text again and is translated.
  output.Character('u');
  output.Character(0xFB);
  EXPECT_EQ(output.Take(), "\x1b[u\u221a");
}

TEST(TerminalOutput, AnUnfinishedSequenceLeavesWholeWithTheNextOutput) {
  TerminalOutput output;
  // Take holds back the open sequence and gives out only what comes before it, so bytes sent
  // between two prints can't land inside a sequence.
  output.Text("a\x1b[");
  EXPECT_EQ(output.Take(), "a");
  output.Text("u");
  EXPECT_EQ(output.Take(), "\x1b[u");
}

TEST(TerminalOutput, TakeHandsTheBytesOutOnce) {
  TerminalOutput output;
  output.Text("\001a");
  EXPECT_EQ(output.Take(), "\x1b[0;1;36;40ma");
  EXPECT_EQ(output.Take(), "");
  output.Text("\001b"); // the terminal still shows the colour
  EXPECT_EQ(output.Take(), "b");
}

TEST(TerminalOutput, RawBytesPassAndShowThePendingColour) {
  TerminalOutput output;
  output.Text("\x07 ");
  // Nothing is shown yet, so this colour stays pending until Raw sends it ahead of its own bytes.
  // From grey to bright green only 1;32 is needed.
  output.Text("\x02");
  output.Raw("[Y/n]? \xe2\x94\x80");
  // An SGR sent through Raw makes the terminal's colour unknown. Colour 2 is therefore sent in
  // full afterwards, although it was the last one asked for.
  output.Raw("\x1b[1m");
  output.Text("\002a");
  EXPECT_EQ(output.Take(), "\x1b[0;37;40m \x1b[1;32m[Y/n]? \xe2\x94\x80\x1b[1m\x1b[0;1;32;40ma");
}

// The setting turns off only the character conversion; colours and line ends are still translated.
TEST(TerminalOutput, Cp437PassesUnchangedWithoutUtf8) {
  TerminalSettings settings;
  settings.utf8 = false;
  EXPECT_EQ(Translate("\x01\xda\xc4\xbf\xfb\n", settings), "\x1b[0;1;36;40m\xda\xc4\xbf\xfb\r\n");
}

TEST(TerminalOutput, PlainTerminalGetsTextAndLineEndsOnlyAndNothingFramedBySaveAndRestore) {
  TerminalSettings settings;
  settings.ansi = false;
  TerminalOutput output(settings);
  // Everything from the save to the restore is dropped, here the b and its line feed, while the
  // carriage return after it passes. The box characters still become UTF-8, since only ansi is
  // off.
  output.Text("\f\x01\xda\xc4\xbf\n\007a\x1b[sb\n\x1b[u\r");
  output.SetAttribute(0x1E);
  output.MoveCursor(3, 4);
  output.Character('c');
  output.Text("\x1b[s\x02\xfb"); // a frame left open ends at the next page
  output.MoveCursor(1, 1);
  // The x still belongs to the open frame and is dropped. The form feed ends the frame and passes
  // itself, so d is shown.
  output.Text("x\fd");
  EXPECT_EQ(output.Take(), "\f\u250c\u2500\u2510\r\na\rc\fd");
}

TEST(TerminalOutput, OnTheScreenColoursAndPlacesLandWhereAsked) {
  TerminalOutput output;
  output.Text("\f\x01\xda\xc4\xbf\n\x03Name");
  output.SetAttribute(0x9E);
  // MoveCursor takes column, then row, while the screen's checks take row, then column: this is
  // row 5, column 10. X fills column 10, the save keeps column 11, Y lands there after the
  // restore, and the cursor ends in column 12.
  output.MoveCursor(10, 5);
  output.Text("X\x1b[s");
  output.MoveCursor(1, 20);
  output.Text("\x1b[uY");
  term::Screen screen(25, 80);
  // Row 1 must hold something longer than the box line, or a form feed that failed to clear would
  // go unnoticed.
  screen.Feed("junk on the screen");
  screen.Feed(output.Take());

  EXPECT_EQ(screen.Row(1), "\u250c\u2500\u2510");
  EXPECT_EQ(screen.Foreground(1, 1), 11);
  EXPECT_EQ(screen.Background(1, 1), 0);
  EXPECT_EQ(screen.Row(2), "Name");
  EXPECT_EQ(screen.Foreground(2, 4), 14);
  EXPECT_EQ(screen.Text(5, 10, 2), "XY");
  EXPECT_EQ(screen.Foreground(5, 11), 14);
  EXPECT_EQ(screen.Background(5, 11), 1);
  EXPECT_TRUE(screen.Blink(5, 10));
  EXPECT_FALSE(screen.Blink(2, 1));
  EXPECT_EQ(screen.CursorRow(), 5);
  EXPECT_EQ(screen.CursorColumn(), 12);
  EXPECT_EQ(screen.Cell(3, 1), " ");
  EXPECT_EQ(screen.Background(3, 1), term::kDefaultColour); // cleared before any colour
}

TEST(TerminalOutput, FormFeedClearsToTheColourAskedFor) {
  TerminalOutput output;
  output.SetAttribute(0x1E);
  output.Text("\f");
  term::Screen screen(25, 80);
  screen.Feed(output.Take());
  // The far corner is blue only if the colour is sent before the erase, because the erase fills
  // with the background in force.
  EXPECT_EQ(screen.Background(25, 80), 1);
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_EQ(screen.CursorColumn(), 1);
}

TEST(Screen, SaveAndRestoreSplitAcrossFeedsKeepThePosition) {
  term::Screen screen(25, 80);
  // The cuts fall right after ESC and between the bracket and the final letter. The save keeps row
  // 3, column 8, so c follows a there although b was written on row 20 in between.
  for (std::string_view part : {"\x1b[3;7Ha\x1b", "[", "s\x1b[20;1Hb\x1b[", "u", "c\x1b", "[34mz"}) screen.Feed(part);
  EXPECT_EQ(screen.Text(3, 7, 3), "acz");
  EXPECT_EQ(screen.Foreground(3, 9), 1); // ANSI blue is PC colour 1
  EXPECT_EQ(screen.Row(20), "b");
}

TEST(RenderOutput, ReplaysTheFakeHostsEventsInOrder) {
  fake::FakeHost host;
  host.output.push_back({fake::OutputEvent::Kind::Text, "\f\002ab"});
  // The two numbers are column and row for a move; for a colour the first is the PC attribute.
  host.output.push_back({fake::OutputEvent::Kind::Move, {}, 40, 10});
  host.output.push_back({fake::OutputEvent::Kind::Colour, {}, 0x4F, 0});
  host.output.push_back({fake::OutputEvent::Kind::Character, "\xfb"});
  term::Screen screen(25, 80);
  std::string bytes = term::RenderOutput(host, screen);
  // 0x4F keeps the bold of colour 2, so only 37;41 is sent. The same bytes are returned and fed to
  // the screen, which the checks below read.
  EXPECT_EQ(bytes, "\x1b[2J\x1b[H\x1b[0;1;32;40mab\x1b[10;40H\x1b[37;41m\u221a");
  EXPECT_EQ(screen.Row(1), "ab");
  EXPECT_EQ(screen.Foreground(1, 2), 10);
  EXPECT_EQ(screen.Cell(10, 40), "\u221a");
  EXPECT_EQ(screen.Foreground(10, 40), 15);
  EXPECT_EQ(screen.Background(10, 40), 4);
}

} // namespace
