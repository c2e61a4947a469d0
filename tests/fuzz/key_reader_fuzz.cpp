// The board's key reader with random bytes cut into bursts at random points (a gap is a
// read that times out). Every key out is a plain byte, a key of the client table read to
// its last byte, or a dropped sequence; no byte of a sequence comes out as typed text, and
// the reader holds back at most the one byte that ended a sequence.
//
// The first byte picks the Backspace rule; after it, F0h F0h is a literal F0h and F0h
// before any other byte is a gap.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "board/terminal/key_reader.h"
#include "board/terminal/key_table.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr uint8_t kEsc = 0x1B, kDel = 0x7F, kGapMark = 0xF0;

struct Item {
  bool gap;
  uint8_t byte;
};

class ScriptLink : public board::CallerLink {
public:
  explicit ScriptLink(std::vector<Item> items) : items_(std::move(items)) {}
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds) override {
    if (at_ >= items_.size()) {
      sawGap_ = true;
      return std::nullopt;
    }
    const Item item = items_[at_++];
    if (item.gap) {
      sawGap_ = true;
      return std::nullopt;
    }
    read_.push_back(static_cast<char>(item.byte));
    return item.byte;
  }
  void Write(std::string_view) override {}
  int WindowRows() const override { return 24; }
  bool Remote() const override { return true; }
  bool Closed() const override { return at_ >= items_.size(); }
  std::chrono::milliseconds SequenceWait() const override { return std::chrono::milliseconds(50); }

  const std::string &BytesRead() const { return read_; }
  // Whether a read timed out since the last call.
  bool TakeGap() {
    const bool gap = sawGap_;
    sawGap_ = false;
    return gap;
  }

private:
  std::vector<Item> items_;
  size_t at_ = 0;
  std::string read_;
  bool sawGap_ = false;
};

bool InTable(std::string_view afterEsc, board::Key key) {
  for (const board::ClientSequence &known : board::ClientSequences())
    if (known.bytes == afterEsc) return known.key == key;
  return false;
}

// ESC O and one byte, the Linux console's ESC [ [ and one byte, or a CSI to its final byte.
bool Whole(std::string_view s) {
  if (s.size() == 3 && s[1] == 'O') return true;
  if (s.size() == 4 && s.substr(1, 2) == "[[") return true;
  const auto last = static_cast<uint8_t>(s.back());
  return s.size() > 2 && s[1] == '[' && last >= 0x40 && last <= 0x7E;
}

bool CanGoOnSequence(uint8_t byte) { return byte >= 0x20 && byte < 0x7F; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::vector<Item> items;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == kGapMark && i + 1 < size) {
      if (data[i + 1] == kGapMark) {
        items.push_back({false, kGapMark});
        ++i;
      } else {
        items.push_back({true, 0});
      }
      continue;
    }
    items.push_back({false, data[i]});
  }

  ScriptLink link(items);
  board::KeyReader reader(link);
  const bool delIsBackspace = (flags & 1) != 0;
  reader.SetBackspaceRule(delIsBackspace);

  size_t accounted = 0; // bytes of the stream that belong to keys already handed out
  bool lastWasLoneEsc = false;
  for (size_t reads = 0; reads <= items.size() + 1; ++reads) {
    link.TakeGap();
    const std::optional<board::KeyPress> press = reader.Read(std::chrono::milliseconds(0));
    const bool gap = link.TakeGap();
    const std::string &read = link.BytesRead();
    if (!press) {
      Check(!reader.Holding());
      Check(accounted == read.size());
      if (link.Closed()) break;
      lastWasLoneEsc = false;
      continue;
    }
    const bool holding = reader.Holding();
    Check(read.size() >= accounted + (holding ? 1 : 0));
    const size_t end = read.size() - (holding ? 1 : 0);
    const std::string source = read.substr(accounted, end - accounted);
    Check(!source.empty());
    const auto first = static_cast<uint8_t>(source[0]);
    switch (press->kind) {
    case board::KeyPress::Kind::Character:
      Check(source.size() == 1);
      if (first == kDel) {
        Check(delIsBackspace && press->character == 0x08);
      } else {
        Check(press->character == first);
      }
      // A lone ESC is the Esc key only when what followed could not start a sequence.
      if (first == kEsc && holding) {
        const auto next = static_cast<uint8_t>(read.back());
        Check(next != '[' && next != 'O');
      }
      break;
    case board::KeyPress::Kind::Named:
      if (source.size() == 1) {
        Check(first == kDel && !delIsBackspace && press->key == board::Key::Delete);
      } else {
        Check(first == kEsc && InTable(std::string_view(source).substr(1), press->key));
      }
      break;
    case board::KeyPress::Kind::Dropped: {
      // The rest of a sequence whose ESC was taken for the Esc key starts with [ or O.
      Check(first == kEsc || (lastWasLoneEsc && (first == '[' || first == 'O')));
      // Cut short by a byte that cannot go on a sequence, by a gap, or whole to its final byte.
      if (holding) Check(!CanGoOnSequence(static_cast<uint8_t>(read.back())));
      else Check(gap || first != kEsc || Whole(source));
      break;
    }
    }
    lastWasLoneEsc = press->kind == board::KeyPress::Kind::Character && press->character == kEsc && !holding;
    accounted = end;
  }
  return 0;
}
