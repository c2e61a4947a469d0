#include "board/terminal/terminal_output.h"

#include <algorithm>
#include <charconv>

#include "board/common/cp437.h"
#include "board/common/text.h"

namespace board {
namespace {

// A PC attribute as the terminal sees it.
struct Pen {
  int foreground; // 0..7, PC order
  bool bold;      // the bright bit of the foreground
  int background; // 0..7, PC order
  bool blink;     // the top bit of the attribute
};

Pen PenOf(int attribute) {
  return {attribute & 0x07, (attribute & 0x08) != 0, (attribute >> 4) & 0x07, (attribute & 0x80) != 0};
}

// PC colours run blue, green, red in bits 0..2; ANSI colours red, green, blue.
char AnsiDigit(int pcColour) {
  return static_cast<char>('0' + (((pcColour & 1) << 2) | (pcColour & 2) | ((pcColour & 4) >> 2)));
}

// SGR parameters, longest case "0;1;3x;4x;5" or "22;3x;4x;25".
class Parameters {
public:
  void Add(std::string_view parameter) {
    if (length_ + 1 + parameter.size() > text_.size()) return;
    if (length_ > 0) text_[length_++] = ';';
    for (char c : parameter) text_[length_++] = c;
  }
  void AddColour(char group, int pcColour) {
    const char parameter[2] = {group, AnsiDigit(pcColour)};
    Add(std::string_view(parameter, 2));
  }
  std::string_view View() const { return std::string_view(text_.data(), length_); }

private:
  std::array<char, 16> text_{};
  size_t length_ = 0;
};

// The shortest SGR parameters that take the terminal from `from` (or from an unknown
// state) to `to`: either the changed parts alone, or a reset and the whole pen. Both
// colours are always given in full so that the terminal's own default colours never show.
Parameters SgrParameters(int from, int to, bool fromKnown) {
  Pen target = PenOf(to);
  Parameters full;
  full.Add("0");
  if (target.bold) full.Add("1");
  full.AddColour('3', target.foreground);
  full.AddColour('4', target.background);
  if (target.blink) full.Add("5");
  if (!fromKnown) return full;

  Pen shown = PenOf(from);
  Parameters step;
  if (shown.bold != target.bold) step.Add(target.bold ? "1" : "22");
  if (shown.foreground != target.foreground) step.AddColour('3', target.foreground);
  if (shown.background != target.background) step.AddColour('4', target.background);
  if (shown.blink != target.blink) step.Add(target.blink ? "5" : "25");
  // On a tie the reset wins: every ANSI terminal knows SGR 0, not all know 22 and 25.
  return step.View().size() < full.View().size() ? step : full;
}

// Bytes PutText gives no meaning of their own: each stands for its character.
bool Plain(uint8_t byte) { return byte > 7 && byte != '\n' && byte != '\r' && byte != '\f' && byte != 0x1B; }

} // namespace

TerminalOutput::TerminalOutput(TerminalSettings settings) : settings_(settings) {
  if (settings_.utf8) Cp437Utf8(0x80); // the table is built now, not at the first character
}

void TerminalOutput::Text(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // A run of characters outside any sequence goes out in one colour as it is, as Put
    // would send them one by one.
    size_t end = at;
    if (escape_ == Escape::None && !framed_)
      while (end < bytes.size() && Plain(static_cast<uint8_t>(bytes[end]))) ++end;
    if (end == at) {
      Put(static_cast<uint8_t>(bytes[at++]));
      continue;
    }
    ShowColour();
    for (; at < end; ++at) AppendCharacter(static_cast<uint8_t>(bytes[at]));
  }
}

void TerminalOutput::AppendCharacter(uint8_t byte) {
  if (byte >= 0x80 && settings_.utf8) {
    pending_ += Cp437Utf8(byte);
  } else {
    pending_ += static_cast<char>(byte);
  }
}

void TerminalOutput::Character(uint8_t character) { Put(character); }

void TerminalOutput::MoveCursor(int column, int row) {
  if (!settings_.ansi) return; // a plain terminal cannot be positioned
  FlushSequence();
  pending_ += "\x1b[";
  AppendNumber(pending_, row < 1 ? 1 : row);
  pending_ += ';';
  AppendNumber(pending_, column < 1 ? 1 : column);
  pending_ += 'H';
}

void TerminalOutput::SetAttribute(int attribute) { wanted_ = attribute & 0xFF; }

void TerminalOutput::Raw(std::string_view bytes) {
  // The host's own text (its yes/no prompt) shows in the colour the module chose last.
  FlushSequence();
  ShowColour();
  pending_.append(bytes);
  if (bytes.find('\x1b') != std::string_view::npos) {
    shown_ = kUnknown;
    penTouched_ = true;
  }
}

// An unfinished escape sequence stays held, so that it leaves whole with the next output.
std::string TerminalOutput::Take() {
  std::string taken;
  taken.swap(pending_);
  clearAt_ = std::string::npos;
  return taken;
}

// A plain terminal gets no escape sequence at all: the module's own ones (cursor save and
// restore) are swallowed whole, as the terminal would print their letters as text.
void TerminalOutput::Put(uint8_t byte) {
  bool inSequence = true;
  switch (escape_) {
  case Escape::None:
    inSequence = false;
    break;
  case Escape::Start:
    if (byte == '[') {
      escape_ = Escape::Control;
    } else if (byte >= 0x20 && byte <= 0x2F) {
      escape_ = Escape::Intermediate;
    } else if (byte >= 0x30 && byte <= 0x7E) {
      EndSequence(byte);
      return;
    } else {
      inSequence = false;
    }
    break;
  case Escape::Intermediate:
    if (byte >= 0x30 && byte <= 0x7E) {
      EndSequence(byte);
      return;
    } else if (byte < 0x20 || byte > 0x2F) {
      inSequence = false;
    }
    break;
  case Escape::Control:
    if (byte >= 0x40 && byte <= 0x7E) {
      EndSequence(byte);
      return;
    } else if (byte < 0x20 || byte > 0x3F) {
      inSequence = false;
    }
    break;
  }
  if (inSequence) {
    sequence_ += static_cast<char>(byte);
    return;
  }
  // A byte that cannot continue the sequence ends it and stands for itself.
  FlushSequence();
  PutText(byte);
}

// The final byte of the module's escape sequence: the colour goes out first only when the
// sequence paints with it, and a cursor save or restore is followed in the colour known.
void TerminalOutput::EndSequence(uint8_t final) {
  bool control = escape_ == Escape::Control;
  bool plain = sequence_.size() == (control ? 2u : 1u); // ESC [ or ESC, no parameters
  sequence_ += static_cast<char>(final);
  static constexpr std::string_view kPainting = "@JKLMPSTXb"; // insert, erase, scroll, repeat
  if (control && kPainting.find(static_cast<char>(final)) != std::string_view::npos) ShowColour();
  FlushSequence();
  if (control && final == 'm') {
    shown_ = wanted_ = kUnknown; // the module set a colour of its own
    penTouched_ = true;
  } else if ((control && plain && final == 's') || (!control && plain && final == '7')) {
    savedShown_ = shown_;
    // What a module frames between a cursor save and restore is drawn at a place of its
    // own (a cell, a mark), which a terminal without positioning would show where its
    // cursor stands: such a terminal gets none of it.
    if (!settings_.ansi) framed_ = true;
  } else if ((control && plain && final == 'u') || (!control && plain && final == '8')) {
    if (shown_ != savedShown_) shown_ = kUnknown;
    framed_ = false;
  }
}

void TerminalOutput::FlushSequence() {
  escape_ = Escape::None;
  if (settings_.ansi) pending_ += sequence_;
  sequence_.clear();
}

void TerminalOutput::PutText(uint8_t byte) {
  if (framed_ && byte != 0x1B) {
    if (byte != '\f') return;
    framed_ = false; // a new page ends a frame the module left open
  }
  switch (byte) {
  case 1:
  case 2:
  case 3:
  case 4:
  case 5:
  case 6:
  case 7:
    wanted_ = settings_.hostColours[byte];
    return;
  case '\n':
    ShowColour(); // a scroll fills the new line with the background
    pending_ += "\r\n";
    return;
  case '\r':
    pending_ += '\r';
    return;
  case '\f':
    if (settings_.ansi) {
      if (markClears_ && wanted_ != kUnknown) {
        // The colour in full, so that from here on the bytes alone say what the screen shows.
        shown_ = kUnknown;
        clearAt_ = pending_.size();
      } else if (markClears_ && !penTouched_) {
        // No colour set yet: the terminal still has the reset the host leaves it in; say so.
        clearAt_ = pending_.size();
        pending_ += "\x1b[0m";
      }
      ShowColour(); // the screen is cleared to the background asked for
      pending_ += "\x1b[2J\x1b[H";
    } else {
      // A form feed is a plain terminal's page break; one that does not know it ignores it.
      pending_ += '\f';
    }
    return;
  case 0x1B:
    escape_ = Escape::Start;
    sequence_ = '\x1b';
    return;
  default:
    ShowColour();
    AppendCharacter(byte);
    return;
  }
}

void TerminalOutput::ShowColour() {
  if (!settings_.ansi || wanted_ == kUnknown || wanted_ == shown_) return;
  Parameters parameters = SgrParameters(shown_, wanted_, shown_ != kUnknown);
  pending_ += "\x1b[";
  pending_.append(parameters.View());
  pending_ += 'm';
  shown_ = wanted_;
}

} // namespace board
