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
constexpr int kSequenceWaits = 2;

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

std::optional<KeyPress> KeyReader::Dropped(std::string_view sequence, bool report) {
  if (report && !reported_ && report_) {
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
  // The rest of a sequence that came after its ESC was taken for the Esc key (a slow or
  // loaded line): it starts no key of its own, so none of its bytes counts as typed.
  const bool late = lastLoneEsc_ && Clock::now() - *lastLoneEsc_ < CallerLink::kSequenceWaitMost &&
                    (*first == '[' || *first == 'O');
  lastLoneEsc_.reset();
  parser_.Start();
  if (late) return Sequence(*first);
  if (*first != kEsc) return Character(*first);
  return Sequence(std::nullopt);
}

// The bytes after an ESC, up to the end of the sequence. The byte right after the ESC may
// take the link's SequenceWait (a lone ESC is the Esc key after that); once a sequence has
// begun, each further byte may take up to the longest wait of any link, so a sequence in
// progress is not split by a slow line; a caller who dribbles out an endless one is cut
// off after a few of those all told.
std::optional<KeyPress> KeyReader::Sequence(std::optional<uint8_t> lateStart) {
  const auto cutOff = Clock::now() + kSequenceWaits * CallerLink::kSequenceWaitMost;
  std::string sequence; // as read, for the log
  bool have = lateStart.has_value();
  uint8_t byte = lateStart.value_or(0);
  while (true) {
    if (!have) {
      const milliseconds wait = sequence.empty() && !parser_.Discarding() ? link_.SequenceWait()
                                                                          : CallerLink::kSequenceWaitMost;
      const auto left = std::chrono::duration_cast<milliseconds>(cutOff - Clock::now());
      std::optional<uint8_t> got = link_.ReadByte(std::clamp(left, milliseconds(0), wait));
      if (!got) {
        // Nothing more in time: a lone ESC is the Esc key, a sequence cut off is dropped.
        if (sequence.empty() && !lateStart) {
          lastLoneEsc_ = Clock::now();
          return KeyPress{KeyPress::Kind::Character, kEsc, Key::Up};
        }
        return Dropped(sequence, !lateStart);
      }
      byte = *got;
    }
    have = false;
    const bool wasDiscarding = parser_.Discarding();
    const KeySequenceParser::Step step = parser_.Feed(byte);
    switch (step) {
    case KeySequenceParser::Step::More:
      if (sequence.size() < kLongestSequence) sequence.push_back(static_cast<char>(byte));
      continue;
    case KeySequenceParser::Step::Known:
      if (lateStart) return Dropped(sequence, false);
      return KeyPress{KeyPress::Kind::Named, 0, parser_.key()};
    case KeySequenceParser::Step::Unknown:
    case KeySequenceParser::Step::Overlong:
      if (sequence.size() < kLongestSequence) sequence.push_back(static_cast<char>(byte));
      return Dropped(sequence, !lateStart);
    case KeySequenceParser::Step::NotOne:
      held_ = byte;
      if (sequence.empty() && !wasDiscarding && !lateStart) return KeyPress{KeyPress::Kind::Character, kEsc, Key::Up};
      return Dropped(sequence, !lateStart);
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
