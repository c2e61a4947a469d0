#include "board/terminal/key_reader.h"

#include <algorithm>
#include <string>

namespace board {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kDel = 0x7F;
constexpr uint8_t kBackspace = 0x08;
constexpr int kSequenceWaits = 4;

std::string Printable(std::string_view sequence) {
  std::string text = "ESC ";
  for (char c : sequence) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      text += '?';
    }
  }
  return text;
}

} // namespace

bool KeyReader::DelIsBackspace() const {
  return delIsBackspace_ ? *delIsBackspace_ : BackspaceSendsDel(link_.TerminalType());
}

KeyPress KeyReader::Character(uint8_t byte) const {
  if (byte == kDel) {
    if (DelIsBackspace()) return {KeyPress::Kind::Character, kBackspace, Key::Up};
    return {KeyPress::Kind::Named, 0, Key::Delete};
  }
  return {KeyPress::Kind::Character, byte, Key::Up};
}

std::optional<KeyPress> KeyReader::Dropped(std::string_view sequence) {
  if (!reported_ && report_) {
    reported_ = true;
    report_("dropped a key sequence the board does not know: " + Printable(sequence) +
            " (further ones are dropped without a word)");
  }
  return KeyPress{KeyPress::Kind::Dropped, 0, Key::Up};
}

std::optional<KeyPress> KeyReader::Read(milliseconds timeout) {
  std::optional<uint8_t> first = held_;
  held_.reset();
  if (!first) first = link_.ReadByte(timeout);
  if (!first) return std::nullopt;
  if (*first != kEsc) return Character(*first);

  parser_.Start();
  // Each byte may take the link's wait to follow the one before; a caller who dribbles
  // out an endless sequence is cut off after a few waits all told.
  const milliseconds wait = link_.SequenceWait();
  const auto cutOff = Clock::now() + kSequenceWaits * wait;
  std::string sequence; // as read, for the log
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(cutOff - Clock::now());
    std::optional<uint8_t> byte = link_.ReadByte(std::clamp(left, milliseconds(0), wait));
    if (!byte) {
      // Nothing more in time: a lone ESC is the Esc key, a sequence cut off is dropped.
      if (sequence.empty()) return KeyPress{KeyPress::Kind::Character, kEsc, Key::Up};
      return Dropped(sequence);
    }
    const bool wasDiscarding = parser_.Discarding();
    const KeySequenceParser::Step step = parser_.Feed(*byte);
    switch (step) {
    case KeySequenceParser::Step::More:
      if (sequence.size() < kLongestSequence) sequence.push_back(static_cast<char>(*byte));
      continue;
    case KeySequenceParser::Step::Known:
      return KeyPress{KeyPress::Kind::Named, 0, parser_.key()};
    case KeySequenceParser::Step::Unknown:
    case KeySequenceParser::Step::Overlong:
      if (sequence.size() < kLongestSequence) sequence.push_back(static_cast<char>(*byte));
      return Dropped(sequence);
    case KeySequenceParser::Step::NotOne:
      held_ = *byte;
      if (sequence.empty() && !wasDiscarding) return KeyPress{KeyPress::Kind::Character, kEsc, Key::Up};
      return Dropped(sequence);
    }
  }
}

std::string_view ModuleBytes(const KeyPress &press, uint8_t &characterRoom) {
  switch (press.kind) {
  case KeyPress::Kind::Character:
    characterRoom = press.character;
    return std::string_view(reinterpret_cast<const char *>(&characterRoom), 1);
  case KeyPress::Kind::Named:
    return FormsOf(press.key).moduleBytes;
  case KeyPress::Kind::Dropped:
    break;
  }
  return {};
}

} // namespace board
