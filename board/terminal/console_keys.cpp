#include "board/terminal/console_keys.h"

#include <string_view>

namespace board {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kDel = 0x7F;
constexpr uint8_t kBackspace = 0x08;
constexpr size_t kLongestSequence = 16;

struct Sequence {
  std::string_view bytes; // after the ESC
  uint16_t key;
};

// xterm, VT220, rxvt and the Linux console.
constexpr Sequence kSequences[] = {
    {"[A", 0x4800},    {"[B", 0x5000},    {"[C", 0x4D00},    {"[D", 0x4B00},   {"[H", 0x4700},   {"[F", 0x4F00},
    {"OA", 0x4800},    {"OB", 0x5000},    {"OC", 0x4D00},    {"OD", 0x4B00},   {"OH", 0x4700},   {"OF", 0x4F00},
    {"OP", 0x3B00},    {"OQ", 0x3C00},    {"OR", 0x3D00},    {"OS", 0x3E00},   {"[1~", 0x4700},  {"[2~", 0x5200},
    {"[3~", 0x5300},   {"[4~", 0x4F00},   {"[5~", 0x4900},   {"[6~", 0x5100},  {"[7~", 0x4700},  {"[8~", 0x4F00},
    {"[11~", 0x3B00},  {"[12~", 0x3C00},  {"[13~", 0x3D00},  {"[14~", 0x3E00}, {"[15~", 0x3F00}, {"[17~", 0x4000},
    {"[18~", 0x4100},  {"[19~", 0x4200},  {"[20~", 0x4300},  {"[21~", 0x4400}, {"[23~", 0x8500}, {"[24~", 0x8600},
    {"[[A", 0x3B00},   {"[[B", 0x3C00},   {"[[C", 0x3D00},   {"[[D", 0x3E00},  {"[[E", 0x3F00},  {"[1;5D", 0x7300},
    {"[1;5C", 0x7400}, {"[1;5H", 0x7700}, {"[1;5F", 0x7500}, {"Od", 0x7300},   {"Oc", 0x7400},
};

bool IsFinal(uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

} // namespace

void ConsoleKeyDecoder::Feed(uint8_t byte, std::vector<ConsoleKey> &keys) {
  if (discarding_) {
    // The rest of an overlong sequence, up to its final byte.
    if (IsFinal(byte)) {
      discarding_ = false;
      return;
    }
    if (byte >= 0x20 && byte != kDel) return;
    discarding_ = false;
  }
  if (sequence_.empty()) {
    if (byte == kEsc) {
      sequence_.push_back(static_cast<char>(byte));
    } else {
      keys.push_back({byte == kDel ? kBackspace : byte, false});
    }
    return;
  }
  if (sequence_.size() == 1 && byte != '[' && byte != 'O') {
    // ESC before anything that starts no sequence: the Esc key, then the byte on its own.
    sequence_.clear();
    keys.push_back({kEsc, false});
    Feed(byte, keys);
    return;
  }
  sequence_.push_back(static_cast<char>(byte));
  std::string_view after = std::string_view(sequence_).substr(1);
  bool prefix = false;
  for (const Sequence &sequence : kSequences) {
    if (sequence.bytes == after) {
      keys.push_back({sequence.key, true});
      sequence_.clear();
      return;
    }
    if (sequence.bytes.starts_with(after)) prefix = true;
  }
  if (prefix) return;
  if (byte < 0x20 || byte == kDel) {
    // A control byte cuts the sequence short: the sequence is dropped, the byte counts alone.
    sequence_.clear();
    Feed(byte, keys);
    return;
  }
  // A sequence the table does not know ends with its final byte (SS3: the one byte after
  // the O); it is dropped whole.
  bool ended = after[0] == 'O' || IsFinal(byte);
  if (!ended && sequence_.size() >= kLongestSequence) discarding_ = true;
  if (ended || discarding_) sequence_.clear();
}

void ConsoleKeyDecoder::Timeout(std::vector<ConsoleKey> &keys) {
  if (sequence_.size() == 1) keys.push_back({kEsc, false});
  sequence_.clear();
  discarding_ = false;
}

} // namespace board
