// Stored text and a caller's typing with random bytes, through the paths by which the
// board's screens put text on a caller's terminal: a message's fields and its wrapped body
// as the reader shows them, a reply's subject offered to edit, the caller's typing echoed,
// host text. The first byte chooses the charset. Whatever comes, what reaches the terminal
// holds no C0 control but line ends, no DEL, no C1 control and no bidi control.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "board/common/visible_text.h"
#include "board/screens/caller_text.h"
#include "board/terminal/key_reader.h"
#include "board/screens/message_editor.h"
#include "tests/support/recording_caller.h"

namespace {

using Recorder = test::RecordingCaller;

void Check(bool condition) {
  if (!condition) std::abort();
}

// With ANSI off the board sends no ESC of its own, so any control but a line end is the text's.
void CheckClean(const std::string &bytes, bool utf8) {
  for (size_t at = 0; at < bytes.size();) {
    uint32_t code = static_cast<uint8_t>(bytes[at]);
    size_t length = 1;
    if (utf8 && code >= 0x80) {
      length = board::DecodeUtf8(bytes, at, code);
      Check(length != 0); // a broken sequence a terminal might take as 8-bit C1
    } else if (code >= 0x80) {
      code = 0x100; // code page 437's letters and lines
    }
    Check(code >= 0x20 || code == '\n' || code == '\r' || code == '\b');
    Check(code != 0x7F && !(code >= 0x80 && code <= 0x9F));
    Check(!(code >= 0x202A && code <= 0x202E) && !(code >= 0x2066 && code <= 0x2069));
    at += length;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const std::string stored(reinterpret_cast<const char *>(data) + 1, size - 1);
  board::TerminalSettings settings;
  settings.ansi = false;
  settings.utf8 = utf8;

  Recorder link;
  board::KeyReader keys(link);
  board::CallerText text(link, keys, settings);
  text.SayOutside(stored);
  for (const std::string &line : board::WrapBody(stored, 79)) {
    text.SayOutside(line);
    text.Say("\n");
  }
  std::string host; // host text is the board's own but for what it quotes: its C0 bytes are colours
  for (char c : stored)
    if (static_cast<uint8_t>(c) >= 0x20 && c != 0x7F) host += c;
  text.Say(host);
  link.typed = "\r";
  (void)text.ReadText(72, board::VisibleText("Re: " + stored));
  link.typed = stored + "\r";
  (void)text.ReadText(72);
  text.Flush();
  CheckClean(link.written, utf8);
  return 0;
}
