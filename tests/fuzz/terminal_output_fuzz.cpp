// The output translation with random module output: text, characters, cursor moves,
// colours and the host's own bytes, taken out in random pieces. What leaves is UTF-8 (or
// the module's code page 437 bytes as they are), never an escape sequence for a plain
// terminal, bounded by what came in, and on a libvterm screen the same as a slow
// reference that sends the whole colour before every byte that shows one.
//
// Input: a settings byte (bit 0 ANSI, bit 1 UTF-8, bit 2 marked clears), seven host
// colours, then operations of an opcode byte and its operands.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "board/common/cp437.h"
#include "board/terminal/terminal_output.h"
#include "tests/support/screen.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// What one translated byte, move or colour may cost at most: the longest SGR
// ("\x1b[0;1;3x;4x;5m"), then a clear and home, or a UTF-8 character, or a CUP of two
// ten-digit numbers.
constexpr size_t kMostPerStep = 40;

constexpr std::string_view kHostTexts[] = {"\x1b[0m", "[Y/n] ", "Yes", "No", "\r\n"};

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<uint8_t>(s[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > s.size()) return false;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The translation written the plain way: no memory of what the terminal shows, so every
// byte that shows a colour gets the asked-for colour in full in front of it.
class Reference {
public:
  explicit Reference(const board::TerminalSettings &settings) : settings_(settings) {}

  void Text(std::string_view bytes) {
    for (char byte : bytes) Put(static_cast<uint8_t>(byte));
  }
  void MoveCursor(int column, int row) {
    if (!settings_.ansi) return;
    EndSequence();
    out += "\x1b[" + std::to_string(row < 1 ? 1 : row) + ";" + std::to_string(column < 1 ? 1 : column) + "H";
  }
  void SetAttribute(int attribute) { wanted_ = attribute & 0xFF; }
  void Raw(std::string_view bytes) {
    EndSequence();
    Colour();
    out += bytes;
  }

  std::string out;
  bool cutShort = false; // a sequence the module began was ended by a byte that cannot go on it
  // A sequence outside those whose meaning terminals share (a CSI of parameters and a
  // final byte; ESC 7, 8, D, E, M, = and >): a string, a shift or a reset that libvterm
  // takes its own way.
  bool unshared = false;

private:
  static bool Final(uint8_t b, bool control) { return control ? b >= 0x40 && b <= 0x7E : b >= 0x30 && b <= 0x7E; }

  void Put(uint8_t byte) {
    if (!sequence_.empty()) {
      const bool control = sequence_.size() >= 2 && sequence_[1] == '[';
      const bool start = sequence_.size() == 1;
      if (start && byte == '[') {
        sequence_ += '[';
        return;
      }
      if (Final(byte, control)) {
        sequence_ += static_cast<char>(byte);
        Finished(control, static_cast<char>(byte));
        return;
      }
      const bool goesOn = control ? byte >= 0x20 && byte <= 0x3F : byte >= 0x20 && byte <= 0x2F;
      if (goesOn) {
        sequence_ += static_cast<char>(byte);
        return;
      }
      EndSequence();
    }
    Show(byte);
  }

  void Finished(bool control, char final) {
    const std::string whole = sequence_;
    sequence_.clear();
    const bool bare = whole.size() == (control ? 3u : 2u);
    if (control) {
      for (size_t i = 2; i + 1 < whole.size(); ++i)
        if (whole[i] < 0x30 || whole[i] > 0x3F) unshared = true;
    } else if (!bare || std::string_view("78DEM=>").find(final) == std::string_view::npos) {
      unshared = true;
    }
    if (control && std::string_view("@JKLMPSTXb").find(final) != std::string_view::npos) Colour();
    if (settings_.ansi) out += whole;
    if (control && final == 'm') wanted_ = -1;
    const bool save = bare && ((control && final == 's') || (!control && final == '7'));
    const bool restore = bare && ((control && final == 'u') || (!control && final == '8'));
    if (save) savedBy_ = final;
    // Terminals differ on whether CSI s and ESC 7 share one saved place, and on what a
    // restore with nothing saved brings back.
    if (restore && savedBy_ != (final == 'u' ? 's' : '7')) unshared = true;
    if (!settings_.ansi && save) framed_ = true;
    if (restore) framed_ = false;
  }

  void EndSequence() {
    if (!sequence_.empty()) cutShort = true;
    if (settings_.ansi) out += sequence_;
    sequence_.clear();
  }

  void Colour() {
    if (!settings_.ansi || wanted_ < 0) return;
    const int fg = wanted_ & 7, bg = (wanted_ >> 4) & 7;
    auto ansi = [](int pc) { return std::to_string((pc & 1) << 2 | (pc & 2) | (pc & 4) >> 2); };
    out += "\x1b[0";
    if (wanted_ & 0x08) out += ";1";
    out += ";3" + ansi(fg) + ";4" + ansi(bg);
    if (wanted_ & 0x80) out += ";5";
    out += "m";
  }

  void Show(uint8_t byte) {
    if (framed_ && byte != 0x1B && byte != '\f') return;
    if (byte == '\f') framed_ = false;
    if (byte >= 1 && byte <= 7) {
      wanted_ = settings_.hostColours[byte];
    } else if (byte == 0x1B) {
      sequence_ = "\x1b";
    } else if (byte == '\r') {
      out += '\r';
    } else if (byte == '\n') {
      Colour();
      out += "\r\n";
    } else if (byte == '\f') {
      if (settings_.ansi) {
        Colour();
        out += "\x1b[2J\x1b[H";
      } else {
        out += '\f';
      }
    } else {
      Colour();
      if (byte >= 0x80 && settings_.utf8) {
        const std::string utf8 = board::Cp437ToUtf8(std::string(1, static_cast<char>(byte)));
        out += utf8.empty() ? "?" : utf8;
      } else {
        out += static_cast<char>(byte);
      }
    }
  }

  board::TerminalSettings settings_;
  int wanted_ = -1;
  std::string sequence_;
  bool framed_ = false;
  char savedBy_ = 0; // the final byte of the last save, 's' or '7'
};

// What a code page 437 terminal shows, for libvterm, which reads UTF-8.
std::string AsTheTerminalReadsIt(const std::string &bytes, bool utf8) {
  if (utf8) return bytes;
  std::string out;
  for (char c : bytes) out += static_cast<uint8_t>(c) < 0x80 ? std::string(1, c) : board::Cp437ToUtf8(std::string(1, c));
  return out;
}

// A colour libvterm holds as RGB (a module's own 38;2 SGR) reads as -2 on both screens.
template <class Read> int ColourOr(Read read) {
  try {
    return read();
  } catch (const std::logic_error &) {
    return -2;
  }
}

void SameScreens(const std::string &translated, const std::string &reference, bool utf8) {
  term::Screen a(24, 80), b(24, 80);
  a.Feed(AsTheTerminalReadsIt(translated, utf8));
  b.Feed(AsTheTerminalReadsIt(reference, utf8));
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= 80; ++column) {
      Check(a.Cell(row, column) == b.Cell(row, column));
      Check(ColourOr([&] { return a.Foreground(row, column); }) == ColourOr([&] { return b.Foreground(row, column); }));
      Check(ColourOr([&] { return a.Background(row, column); }) == ColourOr([&] { return b.Background(row, column); }));
      Check(a.Blink(row, column) == b.Blink(row, column));
    }
  }
  Check(a.CursorRow() == b.CursorRow() && a.CursorColumn() == b.CursorColumn());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  board::TerminalSettings settings;
  settings.ansi = (data[0] & 1) != 0;
  settings.utf8 = (data[0] & 2) != 0;
  for (size_t i = 1; i <= 7; ++i) settings.hostColours[i] = data[i];
  board::TerminalOutput output(settings);
  output.MarkClears((data[0] & 4) != 0);
  Reference reference(settings);

  std::string translated;
  size_t budget = 0;
  auto take = [&] {
    const std::string piece = output.Take();
    // Each piece whole: no character and no colour split between two.
    if (settings.utf8) Check(ValidUtf8(piece));
    translated += piece;
  };
  size_t at = 8;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const uint8_t op = next();
    switch (op % 6) {
    case 0:
    case 1: { // text: a count and that many bytes
      const size_t length = std::min<size_t>(next() % 48, size - at);
      const std::string_view text(reinterpret_cast<const char *>(data + at), length);
      at += length;
      output.Text(text);
      reference.Text(text);
      budget += kMostPerStep * (length + 1);
      break;
    }
    case 2: {
      const uint8_t character = next();
      output.Character(character);
      reference.Text(std::string(1, static_cast<char>(character)));
      budget += kMostPerStep;
      break;
    }
    case 3: { // columns and rows as signed bytes: off the screen either way
      const int column = static_cast<int8_t>(next()) * (op >> 7 ? 1000 : 1);
      const int row = static_cast<int8_t>(next());
      output.MoveCursor(column, row);
      reference.MoveCursor(column, row);
      budget += kMostPerStep;
      break;
    }
    case 4: {
      const int attribute = next() | next() << 8; // the high byte is no part of a PC attribute
      output.SetAttribute(attribute);
      reference.SetAttribute(attribute);
      break;
    }
    case 5:
      if (op & 0x80) {
        take();
      } else {
        const std::string_view host = kHostTexts[(op >> 3) % std::size(kHostTexts)];
        if (!settings.ansi && host.find('\x1b') != std::string_view::npos) break; // the host sends none there
        output.Raw(host);
        reference.Raw(host);
        budget += kMostPerStep + host.size();
      }
      break;
    }
  }
  take();

  Check(translated.size() <= budget);
  if (!settings.ansi) Check(translated.find('\x1b') == std::string::npos);
  if (!settings.utf8) {
    // Code page 437 leaves as it is: the same high bytes as the reference's, in order.
    std::string ours, theirs;
    for (char c : translated)
      if (static_cast<uint8_t>(c) >= 0x80) ours += c;
    for (char c : reference.out)
      if (static_cast<uint8_t>(c) >= 0x80) theirs += c;
    Check(ours == theirs);
  }
  // A sequence cut short, or one terminals read each their own way, leaves the screen to
  // the terminal; past that only the checks above hold.
  if (!reference.cutShort && !reference.unshared) SameScreens(translated, reference.out, settings.utf8);
  return 0;
}
