#include "bench/wire.h"

namespace bench {

// --- The naive translation -------------------------------------------------------------------

NaiveOutput::NaiveOutput(board::TerminalSettings settings, bool skipUnchanged)
    : settings_(settings), skipUnchanged_(skipUnchanged), rest_(settings) {}

void NaiveOutput::Text(std::string_view bytes) {
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<uint8_t>(bytes[i]);
    if (byte < 1 || byte > 7) continue;
    rest_.Text(bytes.substr(start, i - start));
    out_ += rest_.Take();
    Sgr(settings_.hostColours[byte]);
    start = i + 1;
  }
  rest_.Text(bytes.substr(start));
  out_ += rest_.Take();
}

void NaiveOutput::Character(uint8_t character) {
  char byte = static_cast<char>(character);
  Text(std::string_view(&byte, 1));
}

void NaiveOutput::MoveCursor(int column, int row) {
  rest_.MoveCursor(column, row);
  out_ += rest_.Take();
}

void NaiveOutput::SetAttribute(int attribute) { Sgr(attribute & 0xFF); }

std::string NaiveOutput::Take() {
  std::string taken;
  taken.swap(out_);
  return taken;
}

// PC colours run blue, green, red in bits 0..2; ANSI colours red, green, blue.
void NaiveOutput::Sgr(int attribute) {
  if (!settings_.ansi || (skipUnchanged_ && attribute == last_)) return;
  last_ = attribute;
  auto ansi = [](int pc) { return static_cast<char>('0' + (((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2))); };
  out_ += "\x1b[0";
  if (attribute & 0x08) out_ += ";1";
  out_ += ";3";
  out_ += ansi(attribute & 0x07);
  out_ += ";4";
  out_ += ansi((attribute >> 4) & 0x07);
  if (attribute & 0x80) out_ += ";5";
  out_ += 'm';
}

// --- The audit -------------------------------------------------------------------------------

namespace {

// The parameters of an SGR as numbers; an empty parameter is 0.
std::vector<int> Parameters(std::string_view text) {
  std::vector<int> numbers{0};
  for (char c : text) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9') {
      numbers.back() = numbers.back() * 10 + (c - '0');
    }
  }
  return numbers;
}

Pen Apply(Pen pen, std::string_view parameters) {
  for (int p : Parameters(parameters)) {
    if (p == 0) {
      pen = Pen{};
      pen.known = true;
    } else if (p == 1) {
      pen.bold = true;
    } else if (p == 22) {
      pen.bold = false;
    } else if (p == 5) {
      pen.blink = true;
    } else if (p == 25) {
      pen.blink = false;
    } else if (p >= 30 && p <= 37) {
      pen.foreground = p - 30;
    } else if (p == 39) {
      pen.foreground = -1;
    } else if (p >= 40 && p <= 47) {
      pen.background = p - 40;
    } else if (p == 49) {
      pen.background = -1;
    } else {
      pen.known = false; // an attribute this audit does not follow
    }
  }
  return pen;
}

void Join(std::string &parameters, std::string_view part) {
  if (!parameters.empty()) parameters += ';';
  parameters += part;
}

std::string Colour(char group, int colour) {
  return colour < 0 ? std::string(1, group) + "9" : std::string{group, static_cast<char>('0' + colour)};
}

// The reset form: "0" and every attribute of the target that a reset does not give.
std::string ResetForm(const Pen &to) {
  std::string parameters = "0";
  if (to.bold) Join(parameters, "1");
  if (to.foreground >= 0) Join(parameters, Colour('3', to.foreground));
  if (to.background >= 0) Join(parameters, Colour('4', to.background));
  if (to.blink) Join(parameters, "5");
  return parameters;
}

std::string ChangeForm(const Pen &from, const Pen &to) {
  std::string parameters;
  if (from.bold != to.bold) Join(parameters, to.bold ? "1" : "22");
  if (from.foreground != to.foreground) Join(parameters, Colour('3', to.foreground));
  if (from.background != to.background) Join(parameters, Colour('4', to.background));
  if (from.blink != to.blink) Join(parameters, to.blink ? "5" : "25");
  return parameters;
}

size_t Shortest(const Pen &from, const Pen &to) {
  size_t reset = ResetForm(to).size();
  if (!from.known) return reset;
  size_t change = ChangeForm(from, to).size();
  return change < reset ? change : reset;
}

// Walks a terminal byte stream: calls `sgr(parameters)` for each SGR and `shown()` for
// each byte that shows the pen.
template <class OnSgr, class OnShown, class OnSaveRestore>
void Walk(std::string_view stream, OnSgr sgr, OnShown shown, OnSaveRestore saveRestore) {
  size_t i = 0;
  while (i < stream.size()) {
    auto byte = static_cast<uint8_t>(stream[i]);
    if (byte == 0x1B && i + 1 < stream.size() && stream[i + 1] == '[') {
      size_t end = i + 2;
      while (end < stream.size() && !(stream[end] >= 0x40 && stream[end] <= 0x7E)) ++end;
      if (end == stream.size()) return;
      std::string_view parameters = stream.substr(i + 2, end - i - 2);
      char final = stream[end];
      if (final == 'm') {
        sgr(parameters, end + 1 - i);
      } else if (final == 'J' || final == 'K') {
        shown(); // an erase fills with the background
      } else if ((final == 's' || final == 'u') && parameters.empty()) {
        saveRestore(final == 's');
      }
      i = end + 1;
      continue;
    }
    if (byte == 0x1B) { // a two-byte escape: nothing shown
      if (i + 1 < stream.size() && (stream[i + 1] == '7' || stream[i + 1] == '8')) saveRestore(stream[i + 1] == '7');
      i += 2;
      continue;
    }
    if (byte >= 0x20 || byte == '\n') shown(); // text, and a line end that may scroll
    ++i;
  }
}

} // namespace

SgrAudit AuditSgr(std::string_view stream, Pen start) {
  SgrAudit audit;
  Pen pen = start;
  // Terminals differ on the cursor restore: ANSI.SYS and its followers restore the
  // position alone, xterm and its followers the pen too. Both must show the same colours.
  Pen restoring = start;
  Pen saved = start;
  bool unshownSgr = false;     // an SGR that nothing has shown yet
  bool unshownCounted = false; // ... already counted redundant for another reason
  Walk(
      stream,
      [&](std::string_view parameters, size_t length) {
        audit.sgrs++;
        audit.sgrBytes += static_cast<int>(length);
        if (unshownSgr && !unshownCounted) audit.overwritten++;
        // What every terminal shows: where the two kinds part, the pen is not known.
        Pen common = pen == restoring ? pen : Pen{};
        Pen after = Apply(common, parameters);
        unshownCounted = true;
        if (common.known && after == common) {
          audit.unchanged++;
        } else if (after.known && parameters.size() > Shortest(common, after)) {
          audit.longer++;
        } else {
          unshownCounted = false;
        }
        pen = Apply(pen, parameters);
        restoring = Apply(restoring, parameters);
        unshownSgr = true;
      },
      [&] {
        unshownSgr = false;
        if (!(pen == restoring)) audit.restoreDisagreements++;
      },
      [&](bool save) {
        if (save) {
          saved = restoring;
        } else {
          restoring = saved;
        }
      });
  return audit;
}

Pen PenAfter(std::string_view stream, Pen start) {
  Pen pen = start;
  Walk(
      stream, [&](std::string_view parameters, size_t) { pen = Apply(pen, parameters); }, [] {}, [](bool) {});
  return pen;
}

} // namespace bench
