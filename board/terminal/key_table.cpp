#include "board/terminal/key_table.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace board {
namespace {

// The bytes after the ESC.
constexpr ClientSequence kSequences[] = {
    // Cursor keys: normal mode (CSI) and application mode (SS3).
    {"[A", Key::Up}, {"[B", Key::Down}, {"[C", Key::Right}, {"[D", Key::Left},
    {"OA", Key::Up}, {"OB", Key::Down}, {"OC", Key::Right}, {"OD", Key::Left},
    // Home and End: xterm's, VT220's (PuTTY, the Linux console), rxvt's, ANSI-BBS's End.
    {"[H", Key::Home}, {"OH", Key::Home}, {"[1~", Key::Home}, {"[7~", Key::Home},
    {"[F", Key::End}, {"OF", Key::End}, {"[4~", Key::End}, {"[8~", Key::End}, {"[K", Key::End},
    // The editing keys; ANSI-BBS's Insert, PgUp and PgDn.
    {"[2~", Key::Insert}, {"[@", Key::Insert}, {"[3~", Key::Delete},
    {"[5~", Key::PageUp}, {"[V", Key::PageUp}, {"[6~", Key::PageDown}, {"[U", Key::PageDown},
    // Function keys: VT100 / xterm F1-F4, VT220 F1-F12, the Linux console's F1-F5, ANSI-BBS F5.
    {"OP", Key::F1}, {"OQ", Key::F2}, {"OR", Key::F3}, {"OS", Key::F4},
    {"[11~", Key::F1}, {"[12~", Key::F2}, {"[13~", Key::F3}, {"[14~", Key::F4}, {"[15~", Key::F5},
    {"[17~", Key::F6}, {"[18~", Key::F7}, {"[19~", Key::F8}, {"[20~", Key::F9}, {"[21~", Key::F10},
    {"[23~", Key::F11}, {"[24~", Key::F12},
    {"[[A", Key::F1}, {"[[B", Key::F2}, {"[[C", Key::F3}, {"[[D", Key::F4}, {"[[E", Key::F5}, {"Ot", Key::F5},
    // Ctrl with the cursor keys: xterm's modifier form, rxvt's SS3 form.
    {"[1;5D", Key::CtrlLeft}, {"[1;5C", Key::CtrlRight}, {"[1;5H", Key::CtrlHome}, {"[1;5F", Key::CtrlEnd},
    {"Od", Key::CtrlLeft}, {"Oc", Key::CtrlRight},
};

// Indexed by Key. The modules decode ESC [ A B C D H K, ESC O P..S, DEL (their Delete) and
// E0h (their Insert) from a remote terminal, and nothing else.
constexpr KeyForms kForms[] = {
    {Key::Up, "Up", 0x4800, "\x1b[A"},
    {Key::Down, "Down", 0x5000, "\x1b[B"},
    {Key::Right, "Right", 0x4D00, "\x1b[C"},
    {Key::Left, "Left", 0x4B00, "\x1b[D"},
    {Key::Home, "Home", 0x4700, "\x1b[H"},
    {Key::End, "End", 0x4F00, "\x1b[K"},
    {Key::Insert, "Insert", 0x5200, "\xe0"},
    {Key::Delete, "Delete", 0x5300, "\x7f"},
    {Key::PageUp, "PgUp", 0x4900, ""},
    {Key::PageDown, "PgDn", 0x5100, ""},
    {Key::F1, "F1", 0x3B00, "\x1bOP"},
    {Key::F2, "F2", 0x3C00, "\x1bOQ"},
    {Key::F3, "F3", 0x3D00, "\x1bOR"},
    {Key::F4, "F4", 0x3E00, "\x1bOS"},
    {Key::F5, "F5", 0x3F00, ""},
    {Key::F6, "F6", 0x4000, ""},
    {Key::F7, "F7", 0x4100, ""},
    {Key::F8, "F8", 0x4200, ""},
    {Key::F9, "F9", 0x4300, ""},
    {Key::F10, "F10", 0x4400, ""},
    {Key::F11, "F11", 0x8500, ""},
    {Key::F12, "F12", 0x8600, ""},
    {Key::CtrlLeft, "Ctrl+Left", 0x7300, ""},
    {Key::CtrlRight, "Ctrl+Right", 0x7400, ""},
    {Key::CtrlHome, "Ctrl+Home", 0x7700, ""},
    {Key::CtrlEnd, "Ctrl+End", 0x7500, ""},
};

constexpr bool FormsInKeyOrder() {
  for (size_t i = 0; i < std::size(kForms); ++i) {
    if (static_cast<size_t>(kForms[i].key) != i) return false;
  }
  return true;
}
static_assert(FormsInKeyOrder(), "kForms is indexed by Key");

constexpr bool IsFinal(uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
constexpr bool IsParameterOrIntermediate(uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }

} // namespace

std::span<const ClientSequence> ClientSequences() { return kSequences; }
const KeyForms &FormsOf(Key key) { return kForms[static_cast<size_t>(key)]; }

KeySequenceParser::Step KeySequenceParser::Feed(uint8_t byte) {
  if (discarding_) {
    if (IsFinal(byte)) {
      discarding_ = false;
      return Step::Overlong;
    }
    if (IsParameterOrIntermediate(byte)) return Step::More;
    discarding_ = false;
    return Step::NotOne;
  }
  if (sequence_.empty()) {
    if (byte != '[' && byte != 'O') return Step::NotOne;
    sequence_.push_back(static_cast<char>(byte));
    return Step::More;
  }
  // A control byte or DEL cuts the sequence short; it stands for itself.
  if (byte < 0x20 || byte == 0x7F) return Step::NotOne;
  const bool linuxPrefix = sequence_ == "[" && byte == '[';
  sequence_.push_back(static_cast<char>(byte));
  const bool ended = sequence_[0] == 'O' || (sequence_.size() == 3 && sequence_.starts_with("[[")) ||
                     (!linuxPrefix && IsFinal(byte));
  if (!ended) {
    if (!IsParameterOrIntermediate(byte) && !linuxPrefix) return Step::NotOne;
    if (sequence_.size() >= kLongestSequence) {
      discarding_ = true;
      return Step::More;
    }
    return Step::More;
  }
  for (const ClientSequence &known : kSequences) {
    if (known.bytes == sequence_) {
      key_ = known.key;
      return Step::Known;
    }
  }
  return Step::Unknown;
}

bool BackspaceSendsDel(std::string_view terminalType) {
  std::string type;
  for (char c : terminalType) type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // SyncTERM reports "syncterm"; NetRunner, mTelnet and other ANSI-BBS terminals "ansi".
  static constexpr std::string_view kBackspaceSendsBs[] = {"syncterm", "ansi", "ansi-bbs", "pcansi", "ansi-bbs-cp437",
                                                           "netrunner"};
  return std::find(std::begin(kBackspaceSendsBs), std::end(kBackspaceSendsBs), type) == std::end(kBackspaceSendsBs);
}

} // namespace board
