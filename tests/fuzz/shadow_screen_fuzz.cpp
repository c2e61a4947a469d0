// Random module output (text with the host's colour bytes, clears, line ends, the modules'
// escape sequences, characters, cursor moves, attributes) through board's translation, cut
// into flushes at random points. One libvterm screen gets the direct stream, another what
// the shadow screen makes of it: after every flush the two agree cell for cell (character,
// the whole pen as a caller sees it) and in the cursor. The screens keep bold and colour
// apart, as a terminal that shows bold as bright does; libvterm's own bright-for-bold
// would keep a colour bright after SGR 22 and tell two right streams apart. The first
// byte picks UTF-8 or a code page 437 caller.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "board/common/cp437.h"
#include "board/terminal/shadow_screen.h"
#include "board/terminal/terminal_output.h"
#include "board/terminal/screen_model.h"

namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr size_t kLongestInput = 1024; // enough for a few screens; each flush compares every cell

// What the modules and the host print beside plain text: control bytes, whole escape
// sequences, box characters, blanks.
constexpr std::string_view kPieces[] = {
    "\f",       "\n",        "\r",      "\b",      "\x1b[s",      "\x1b[u",    "\x1b[K",      "\x1b[J",
    "\x1b[2J",  "\x1b[H",    "\x1b[0m", "\x1b[m",  "\x1b[1;33;44m", "\x1b[7m", "\x1b[5m",     "\x1b[10;5H",
    "\x1b[A",   "\x1b[B",    "\x1b[C",  "\x1b[D",  "\x1b[25;80H", "\x1b[3C",  "\x1b[2K",     "\x1b[1K",
    "\xda\xc4\xbf", "\xb3",  "\xc0\xc4\xd9", "\xdb\xb1", "        ",   "\x1b[1;37m", "\x1b[22m",    "\x1b" "7\x1b" "8",
};

std::string Describe(const board::ModelCell &cell) {
  std::string text = "U+" + std::to_string(cell.chars[0]) + " fg ";
  text += std::to_string(static_cast<int>(cell.pen.foreground.kind)) + ":" + std::to_string(cell.pen.foreground.index);
  text += " bg " + std::to_string(static_cast<int>(cell.pen.background.kind)) + ":" +
          std::to_string(cell.pen.background.index);
  return text + (cell.pen.bold ? " bold" : "") + (cell.pen.blink ? " blink" : "");
}

// The first difference between the two screens, for the crash report; empty when none.
std::string Difference(const board::ScreenModel &a, const board::ScreenModel &b) {
  if (!(a.Cursor() == b.Cursor()))
    return "cursor " + std::to_string(a.Cursor().row) + "," + std::to_string(a.Cursor().column) + " against " +
           std::to_string(b.Cursor().row) + "," + std::to_string(b.Cursor().column);
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      if (!board::LooksSame(a.Cell(row, column), b.Cell(row, column)))
        return "row " + std::to_string(row) + " column " + std::to_string(column) + ": " +
               Describe(a.Cell(row, column)) + " against " + Describe(b.Cell(row, column));
    }
  }
  return {};
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  return out;
}

// A code page 437 caller's bytes as the UTF-8 screen takes them.
std::string ForScreen(std::string_view bytes, bool utf8) {
  if (utf8) return std::string(bytes);
  static const auto high = [] {
    std::array<std::string, 128> table;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      const char c = static_cast<char>(byte);
      table[static_cast<size_t>(byte - 0x80)] = board::Cp437ToUtf8(std::string_view(&c, 1));
    }
    return table;
  }();
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += high[byte - 0x80];
    }
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > kLongestInput) return 0;
  const bool utf8 = (data[0] & 1) == 0;
  board::TerminalSettings settings;
  settings.utf8 = utf8;
  board::TerminalOutput output(settings);
  output.MarkClears(true);
  board::ShadowScreen shadow(utf8);
  board::ScreenModel direct(kRows, kColumns), shadowed(kRows, kColumns);
  std::string history; // every flush so far, for the report

  auto flush = [&] {
    const size_t clearAt = output.ClearAt();
    const std::string bytes = output.Take();
    const std::string sent = shadow.Flush(bytes, clearAt, kRows, kColumns) + shadow.Settle(); // as a session writes
    direct.Feed(ForScreen(bytes, utf8));
    shadowed.Feed(ForScreen(sent, utf8));
    history += "direct: " + Escaped(bytes) + "\nsent:   " + Escaped(sent) + "\n";
    const std::string difference = Difference(direct, shadowed);
    if (!difference.empty()) {
      std::fprintf(stderr, "%sshadow screen differs: %s\n", history.c_str(), difference.c_str());
      std::abort();
    }
  };

  size_t at = 1;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const uint8_t op = next();
    switch (op % 7) {
    case 0: { // plain bytes as the module printed them, colour bytes and all
      const size_t length = std::min<size_t>(next() % 40, size - at);
      std::string text(reinterpret_cast<const char *>(data + at), length);
      // The modules' escape sequences are whole ones (the pieces); an ESC among the text
      // would make sequences no module sends.
      std::replace(text.begin(), text.end(), '\x1b', '*');
      output.Text(text);
      at += length;
      break;
    }
    case 1:
      output.SetAttribute(next());
      break;
    case 2: {
      const int column = next() % (kColumns + 2);
      const int row = next() % (kRows + 2);
      output.MoveCursor(column, row);
      break;
    }
    case 3:
      output.Character(next());
      break;
    case 4:
      flush();
      break;
    case 5:
    case 6:
      output.Text(kPieces[next() % std::size(kPieces)]);
      break;
    }
  }
  flush();
  return 0;
}
