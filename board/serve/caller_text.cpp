/*
 * Turns UTF-8 host text into bytes for the caller's terminal, and the caller's typed bytes into
 * UTF-8. Say collects its output in output_ and Flush passes it to the link, so text shown without
 * a later read needs a Flush. ReadKey and ReadText flush before they wait. ReadText sends line
 * ends and erasures straight to the link, which keeps their order because its echoes have been
 * flushed by then.
 */
#include "board/serve/caller_text.h"

#include <array>
#include <unordered_map>

#include "board/common/cp437.h"
#include "board/common/visible_text.h"

namespace board {
namespace {

// Code points to code page 437 bytes, for the printable half of the page: its glyphs in
// 0x01..0x1F would be control bytes (and host colours) on the wire.
const std::unordered_map<uint32_t, uint8_t> &Cp437Bytes() {
  // Built on first use and shared by all callers afterwards; it is not changed again.
  static const std::unordered_map<uint32_t, uint8_t> table = [] {
    std::unordered_map<uint32_t, uint8_t> bytes;
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
      if (byte == 0x7F) continue;
      std::string utf8 = Cp437ToUtf8(std::string(1, static_cast<char>(byte)));
      uint32_t code = 0;
      auto lead = static_cast<unsigned char>(utf8[0]);
      size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
      // Keeps the payload bits of the lead byte. For 0x80, "Ç" or C3 87 in UTF-8, extra is 1: C3 &
      // 1F = 3, and the loop makes (3 << 6) | 7 = 0xC7.
      code = extra == 0 ? lead : lead & (0x3F >> extra);
      for (size_t k = 1; k <= extra && k < utf8.size(); ++k) code = (code << 6) | (utf8[k] & 0x3F);
      bytes.emplace(code, static_cast<uint8_t>(byte));
    }
    return bytes;
  }();
  return table;
}

// A byte that cannot start a sequence counts as 1, so loops that step by this length always move
// on.
size_t SequenceLength(unsigned char lead) {
  return lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
}

// Needs at least one byte, and takes the view's size as the sequence length without checking the
// bytes.
uint32_t CodePoint(std::string_view utf8) {
  auto lead = static_cast<unsigned char>(utf8[0]);
  if (utf8.size() == 1) return lead;
  uint32_t code = lead & (0x3F >> (utf8.size() - 1));
  for (size_t k = 1; k < utf8.size(); ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[k]) & 0x3F);
  return code;
}

} // namespace

std::string TypedToUtf8(std::string_view typed, bool utf8Caller) {
  if (utf8Caller) return std::string(typed);
  return Cp437ToUtf8(typed);
}

void CallerText::Say(std::string_view text) {
  const auto &table = Cp437Bytes();
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x20 || lead == 0x7F) { // the host's colour bytes, line ends, form feeds
      output_.Character(lead);
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text is taken as far as it goes.
    size_t length = std::min(SequenceLength(lead), text.size() - i);
    std::string_view character = text.substr(i, length);
    i += length;
    // The table comes first for both kinds of terminal: a character the page has is passed on as
    // its page byte, and the UTF-8 setting matters here just for the others.
    auto found = table.find(CodePoint(character));
    if (found != table.end()) {
      output_.Character(found->second);
    } else if (Utf8()) {
      // The last guard for every screen: nothing that steers or reorders the terminal goes raw.
      uint32_t code = 0;
      if (DecodeUtf8(character, 0, code) != character.size()) output_.Character('?');
      else if (ReordersText(code)) for (char c : VisibleText(character)) output_.Character(static_cast<uint8_t>(c));
      else output_.Raw(character);
    } else {
      output_.Character('?');
    }
  }
}

void CallerText::SayOutside(std::string_view utf8, bool multiLine) { Say(VisibleText(utf8, multiLine)); }

void CallerText::Flush() {
  std::string bytes = output_.Take();
  if (!bytes.empty()) link_.Write(bytes);
}

std::optional<char> CallerText::ReadKey() {
  Flush();
  // An arrow key sent as ESC [ A is dropped whole. A lone ESC is dropped too, together with the
  // byte after it.
  EscapeSkipper escapes;
  while (auto byte = link_.ReadByte(std::chrono::milliseconds(-1))) {
    const uint8_t c = *byte;
    if (escapes.Skip(c)) continue;
    return static_cast<char>(c);
  }
  return std::nullopt;
}

std::optional<std::string> CallerText::ReadText(size_t limit, std::string_view initial) {
  std::string line(initial);
  Say(line);
  Flush();
  size_t characters = 0;
  // The initial text counts towards the limit. If it is already longer it stays whole, but nothing
  // can be added until enough is erased.
  for (size_t i = 0; i < line.size(); i += SequenceLength(static_cast<unsigned char>(line[i]))) ++characters;
  std::string pending; // a UTF-8 character still coming in
  EscapeSkipper escapes;
  while (auto byte = link_.ReadByte(std::chrono::milliseconds(-1))) {
    const uint8_t c = *byte;
    if (escapes.Skip(c)) continue;
    if (c == '\r') {
      link_.Write("\r\n");
      return line;
    }
    if (c == 0x08 || c == 0x7F) {
      pending.clear();
      if (!line.empty()) {
        // Steps back over continuation bytes to the lead byte, so erasing "é" (C3 A9) removes both
        // bytes and leaves valid UTF-8.
        size_t at = line.size() - 1;
        while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) --at;
        line.resize(at);
        --characters;
        link_.Write("\b \b");
      }
      continue;
    }
    // Line feeds fall here as well, so the LF of a CR LF pair does not count as text in the next
    // line.
    if (c < 0x20) continue;
    std::string character;
    if (Utf8() && c >= 0x80) {
      if (pending.empty() && (c & 0xC0) == 0x80) continue; // a stray continuation byte
      if ((c & 0xC0) != 0x80) pending.clear();
      pending += static_cast<char>(c);
      // Nothing is echoed or stored until the character is complete: C3 waits here, and A9
      // completes "é".
      if (pending.size() < SequenceLength(static_cast<unsigned char>(pending[0]))) continue;
      character.swap(pending);
    } else {
      character = TypedToUtf8(std::string(1, static_cast<char>(c)), Utf8());
    }
    // Tested on whole characters, so the limit never splits one. The loop goes on, as Backspace
    // and Enter must still work.
    if (characters >= limit) continue;
    line += character;
    ++characters;
    Say(character);
    Flush();
  }
  return std::nullopt;
}

std::optional<bool> CallerText::AskYesNo(std::string_view question, bool byDefault) {
  Say(question);
  Say(byDefault ? " [Y/n] " : " [y/N] ");
  while (auto key = ReadKey()) {
    bool answer = byDefault;
    if (*key == 'y' || *key == 'Y') {
      answer = true;
    } else if (*key == 'n' || *key == 'N') {
      answer = false;
    } else if (*key != '\r') {
      // Other keys are ignored without an echo, and the question stays open.
      continue;
    }
    Say(answer ? "Yes\n" : "No\n");
    Flush();
    return answer;
  }
  return std::nullopt;
}

} // namespace board
