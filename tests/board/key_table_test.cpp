// The board's key table row by row against a table written here from the terminals' and the
// PC's documentation: each sequence's key, that key's PC code for the console's hook, and
// what the modules' own decoder makes of the bytes the board hands them for it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "board/terminal/key_table.h"
#include "tests/support/fake_host.h"
#include "toolkit/keys.h"

namespace {

struct Row {
  const char *afterEsc;
  const char *name;
  uint16_t pcCode;   // BIOS scan code x 256
  bool moduleKnows;  // the modules decode the key from a remote terminal
};

const Row kRows[] = {
    // xterm / VT100 cursor keys, normal and application mode
    {"[A", "Up", 0x4800, true}, {"[B", "Down", 0x5000, true}, {"[C", "Right", 0x4D00, true},
    {"[D", "Left", 0x4B00, true}, {"OA", "Up", 0x4800, true}, {"OB", "Down", 0x5000, true},
    {"OC", "Right", 0x4D00, true}, {"OD", "Left", 0x4B00, true},
    // Home and End in their xterm, VT220, rxvt and ANSI-BBS forms
    {"[H", "Home", 0x4700, true}, {"OH", "Home", 0x4700, true}, {"[1~", "Home", 0x4700, true},
    {"[7~", "Home", 0x4700, true}, {"[F", "End", 0x4F00, true}, {"OF", "End", 0x4F00, true},
    {"[4~", "End", 0x4F00, true}, {"[8~", "End", 0x4F00, true}, {"[K", "End", 0x4F00, true},
    // the editing block
    {"[2~", "Insert", 0x5200, true}, {"[@", "Insert", 0x5200, true}, {"[3~", "Delete", 0x5300, true},
    {"[5~", "PgUp", 0x4900, false}, {"[V", "PgUp", 0x4900, false}, {"[6~", "PgDn", 0x5100, false},
    {"[U", "PgDn", 0x5100, false},
    // function keys: SS3 F1-F4, VT220 F1-F12, the Linux console's F1-F5, ANSI-BBS F5
    {"OP", "F1", 0x3B00, true}, {"OQ", "F2", 0x3C00, true}, {"OR", "F3", 0x3D00, true}, {"OS", "F4", 0x3E00, true},
    {"[11~", "F1", 0x3B00, true}, {"[12~", "F2", 0x3C00, true}, {"[13~", "F3", 0x3D00, true},
    {"[14~", "F4", 0x3E00, true}, {"[15~", "F5", 0x3F00, false}, {"[17~", "F6", 0x4000, false},
    {"[18~", "F7", 0x4100, false}, {"[19~", "F8", 0x4200, false}, {"[20~", "F9", 0x4300, false},
    {"[21~", "F10", 0x4400, false}, {"[23~", "F11", 0x8500, false}, {"[24~", "F12", 0x8600, false},
    {"[[A", "F1", 0x3B00, true}, {"[[B", "F2", 0x3C00, true}, {"[[C", "F3", 0x3D00, true},
    {"[[D", "F4", 0x3E00, true}, {"[[E", "F5", 0x3F00, false}, {"Ot", "F5", 0x3F00, false},
    // Ctrl with the cursor keys: xterm's modifier 5, rxvt's lower-case SS3
    {"[1;5D", "Ctrl+Left", 0x7300, false}, {"[1;5C", "Ctrl+Right", 0x7400, false},
    {"[1;5H", "Ctrl+Home", 0x7700, false}, {"[1;5F", "Ctrl+End", 0x7500, false},
    {"Od", "Ctrl+Left", 0x7300, false}, {"Oc", "Ctrl+Right", 0x7400, false},
};

// What the modules' key reader returns for `bytes` arriving from a remote terminal.
uint16_t ModuleDecodes(std::string_view bytes) {
  fake::FakeHost host;
  host.Run([](int, char **) { return 0; }); // the slots in place for the toolkit's calls
  toolkit::ResetKeyState();
  host.Type(bytes);
  const uint16_t key = toolkit::PollKey();
  EXPECT_FALSE(host.InputLeft()) << "the decoder left bytes of the key behind";
  return key;
}

TEST(KeyTable, EverySequenceIsTheKeyItsTerminalMeansAndReachesTheModulesAsThatKey) {
  std::map<std::string, const Row *> expected;
  for (const Row &row : kRows) expected[row.afterEsc] = &row;
  ASSERT_EQ(board::ClientSequences().size(), expected.size()) << "a sequence missing or one too many";

  for (const board::ClientSequence &sequence : board::ClientSequences()) {
    const std::string bytes(sequence.bytes);
    SCOPED_TRACE("ESC " + bytes);
    auto found = expected.find(bytes);
    ASSERT_NE(found, expected.end()) << "a sequence no terminal sends";
    const Row &row = *found->second;
    const board::KeyForms &forms = board::FormsOf(sequence.key);
    EXPECT_EQ(forms.key, sequence.key);
    EXPECT_EQ(forms.name, row.name);
    EXPECT_EQ(forms.pcCode, row.pcCode);

    board::KeySequenceParser parser;
    parser.Start();
    board::KeySequenceParser::Step step = board::KeySequenceParser::Step::More;
    for (char byte : bytes) step = parser.Feed(static_cast<uint8_t>(byte));
    EXPECT_EQ(step, board::KeySequenceParser::Step::Known);
    EXPECT_EQ(parser.key(), sequence.key);

    if (row.moduleKnows) {
      EXPECT_EQ(ModuleDecodes(forms.moduleBytes), row.pcCode);
    } else {
      EXPECT_TRUE(forms.moduleBytes.empty()) << "the modules have no form for this key";
    }
  }
}

} // namespace
