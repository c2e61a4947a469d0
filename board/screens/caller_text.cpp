/*
 * Sends the board's own text to a caller in the caller's charset and reads back typed lines and
 * single-key answers. Say only fills output_, and Flush hands the bytes to the link, so the
 * reading methods flush before they wait for a key. ReadTypedLine works outside the class, on the
 * link and the key reader directly: typed text is shown through the `echo` it is given, while
 * erasures and line ends go straight to the link. ReadText joins the two, and ReadAnswer and
 * AskYesNo rest on ReadKey.
 */
#include "board/screens/caller_text.h"

#include <array>
#include <cctype>
#include <unordered_map>

#include "board/common/cp437.h"
#include "board/common/text.h"
#include "board/common/visible_text.h"

namespace board {
namespace {

// Code points to code page 437 bytes, for the printable half of the page: its glyphs in
// 0x01..0x1F would be control bytes (and host colours) on the wire.
const std::unordered_map<uint32_t, uint8_t> &Cp437Bytes() {
  // Built on the first call and shared from then on.
  static const std::unordered_map<uint32_t, uint8_t> table = [] {
    std::unordered_map<uint32_t, uint8_t> bytes;
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
      // 0x7F has a glyph in the page, but on the wire it is the DEL control.
      if (byte == 0x7F) continue;
      std::string utf8 = Cp437ToUtf8(std::string(1, static_cast<char>(byte)));
      uint32_t code = 0;
      auto lead = static_cast<unsigned char>(utf8[0]);
      size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
      // The mask keeps the lead byte's payload bits. Byte 0x82 is é, C3 A9 in UTF-8: extra is 1,
      // C3 & 1F gives 3, and 3 << 6 with the low six bits of A9 (29h) gives E9h.
      code = extra == 0 ? lead : lead & (0x3F >> extra);
      for (size_t k = 1; k <= extra && k < utf8.size(); ++k) code = (code << 6) | (utf8[k] & 0x3F);
      bytes.emplace(code, static_cast<uint8_t>(byte));
    }
    return bytes;
  }();
  return table;
}

// The length the lead byte promises, 1 for a byte that cannot lead a sequence, so a caller
// stepping by it moves on past bad bytes.
size_t SequenceLength(unsigned char lead) {
  return lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
}

size_t Utf8Characters(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// Wants one character of one to four bytes, not empty. It does not check the continuation bytes;
// Say leaves that to DecodeUtf8.
uint32_t CodePoint(std::string_view utf8) {
  auto lead = static_cast<unsigned char>(utf8[0]);
  if (utf8.size() == 1) return lead;
  uint32_t code = lead & (0x3F >> (utf8.size() - 1));
  for (size_t k = 1; k < utf8.size(); ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[k]) & 0x3F);
  return code;
}

} // namespace

// A UTF-8 caller's bytes are passed on unchecked.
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
    // Cut to what is left, as the text may end inside a sequence.
    size_t length = std::min(SequenceLength(lead), text.size() - i);
    std::string_view character = text.substr(i, length);
    i += length;
    auto found = table.find(CodePoint(character));
    // The table is asked first for both kinds of caller, so output_ gets a code page 437 byte
    // whenever the page has the character. Only the rest depends on the caller's charset.
    if (found != table.end()) {
      output_.Character(found->second);
    } else if (Utf8()) {
      // The last guard for every screen: nothing that steers or reorders the terminal goes raw.
      uint32_t code = 0;
      // Only a sequence that decodes over its full length may go on to Raw.
      if (DecodeUtf8(character, 0, code) != character.size()) output_.Character('?');
      else if (ReordersText(code)) for (char c : VisibleText(character)) output_.Character(static_cast<uint8_t>(c));
      else output_.Raw(character);
    } else {
      output_.Character('?');
    }
  }
}

void CallerText::SayOutside(std::string_view utf8, bool multiLine) { Say(VisibleText(utf8, multiLine)); }

// Takes the bytes out of output_, so they are sent once; with nothing waiting, the link is not
// written to.
void CallerText::Flush() {
  std::string bytes = output_.Take();
  if (!bytes.empty()) link_.Write(bytes);
}

std::optional<char> CallerText::ReadKey() {
  Flush();
  while (std::optional<KeyPress> press = keys_.Read(std::chrono::milliseconds(-1)))
    if (press->kind == KeyPress::Kind::Character) return static_cast<char>(press->character);
  return std::nullopt;
}

std::optional<std::string> CallerText::ReadText(size_t limit, std::string_view initial) {
  LineRules rules;
  rules.utf8 = Utf8();
  rules.limit = limit;
  Say(initial);
  // Sent before the read starts, because ReadTypedLine writes to the link itself and its bytes
  // would overtake text still held in output_. The echo below flushes for the same reason.
  Flush();
  TypedLine typed = ReadTypedLine(link_, keys_, std::string(initial), rules, [this](std::string_view text) {
    Say(text);
    Flush();
  });
  // These rules set neither wrapAt nor backAtStart, so the only other end is a closed link, and
  // the text typed so far is dropped.
  if (typed.end != TypedLine::End::Enter) return std::nullopt;
  return std::move(typed.text);
}

namespace {

// The last character off the line, its bytes zeroed first so a password leaves no copy.
// Where the last character of a line typed in an unknown charset starts: a whole UTF-8
// sequence at the end is one character, any other byte is one (code page 437).
size_t LastTypedCharacter(const std::string &line) {
  // The line must not be empty. After "caf" C3 A9, the step back lands on C3, which decodes to the
  // end, so both bytes are one character. After "caf" 82 it lands on "f", whose one byte does not
  // reach the end, so only 82 is taken.
  size_t at = line.size() - 1;
  for (size_t back = 0; back < 3 && at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80; ++back) --at;
  uint32_t code = 0;
  return DecodeUtf8(line, at, code) == line.size() - at ? at : line.size() - 1;
}

// The line must not be empty. Ascii and Secret lose one byte; Text goes back over continuation
// bytes to the lead byte.
void EraseLast(std::string &line, LineRules::Take take) {
  size_t at = line.size() - 1;
  if (take == LineRules::Take::Text)
    while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) --at;
  if (take == LineRules::Take::Typed) at = LastTypedCharacter(line);
  for (size_t i = at; i < line.size(); ++i) line[i] = '\0';
  line.resize(at);
}

// Word wrap: the last word moves to the next line (a line without a blank breaks as it is);
// `echoed`, when the line is echoed, takes back what of the word was shown.
void WrapLastWord(TypedLine &typed, const std::string &character, CallerLink *echoed) {
  // The new character is in the line already. With wrapAt 10, the "e" of "hello brave" is the
  // eleventh: the line becomes "hello", "brave" is carried, and the four letters already shown are
  // rubbed out.
  std::string &line = typed.text;
  const size_t blank = line.rfind(' ');
  // A blank that goes past the edge is the break itself: it is dropped and nothing is carried.
  if (character == " ") {
    line.pop_back();
  } else if (blank == std::string::npos) {
    typed.carried = character;
    line.resize(line.size() - character.size());
  } else {
    typed.carried = line.substr(blank + 1);
    const size_t shown = Utf8Characters(typed.carried) - 1; // the newest character never reached the screen
    if (echoed != nullptr)
      for (size_t i = 0; i < shown; ++i) echoed->Write("\b \b");
    line.resize(blank);
  }
  typed.end = TypedLine::End::Wrapped;
}

} // namespace

TypedLine ReadTypedLine(CallerLink &link, KeyReader &keys, std::string initial, const LineRules &rules,
                        const std::function<void(std::string_view)> &echo) {
  using Take = LineRules::Take;
  // Secret is not echoed even when rules.echo is set, and an empty `echo` turns echoing off as
  // well.
  const bool echoing = rules.echo && rules.take != Take::Secret && echo;
  TypedLine typed;
  std::string &line = typed.text;
  if (rules.take == Take::Secret) line.reserve(rules.limit); // never reallocated, so a password leaves no copies behind
  line = std::move(initial);
  // Text's characters are counted, Ascii's and Secret's bytes.
  auto length = [&](std::string_view text) { return rules.take == Take::Text ? Utf8Characters(text) : text.size(); };
  size_t characters = length(line);
  std::string pending; // a UTF-8 character still coming in
  while (std::optional<KeyPress> press = keys.Read(std::chrono::milliseconds(-1))) {
    const bool erase = (press->kind == KeyPress::Kind::Character && press->character == 0x08) ||
                       (press->kind == KeyPress::Kind::Named && press->key == Key::Delete);
    if (erase) {
      // Backspace also gives up a character that is only partly in.
      pending.clear();
      if (line.empty()) {
        if (!rules.backAtStart) continue;
        typed.end = TypedLine::End::BackAtStart;
        return typed;
      }
      EraseLast(line, rules.take);
      --characters;
      if (echoing) link.Write("\b \b");
      continue;
    }
    if (press->kind != KeyPress::Kind::Character) continue;
    const uint8_t c = press->character;
    if (c == '\r') {
      if (echoing) link.Write("\r\n");
      typed.end = TypedLine::End::Enter;
      return typed;
    }
    if (c < 0x20 || c == 0x7F) continue;
    std::string character;
    if (rules.take == Take::Ascii) {
      if (c >= 0x80) continue;
      character.assign(1, static_cast<char>(c));
    } else if (rules.take == Take::Typed) {
      character.assign(1, static_cast<char>(c));
    } else if (rules.take == Take::Secret) {
      // Secret is finished here, ahead of the echo and the wrap below.
      if (characters >= rules.limit) continue;
      line += static_cast<char>(c);
      ++characters;
      continue;
    } else if (rules.utf8 && c >= 0x80) {
      if (pending.empty() && (c & 0xC0) == 0x80) continue; // a stray continuation byte
      // A new lead byte gives up the unfinished sequence before it. For é, C3 waits in `pending`
      // and A9 completes it; only then is it counted and echoed.
      if ((c & 0xC0) != 0x80) pending.clear();
      pending += static_cast<char>(c);
      if (pending.size() < SequenceLength(static_cast<unsigned char>(pending[0]))) continue;
      character.swap(pending);
    } else {
      character = TypedToUtf8(std::string(1, static_cast<char>(c)), rules.utf8);
    }
    // Tested on whole characters, so a full line never takes half of one.
    if (characters >= rules.limit) continue;
    line += character;
    ++characters;
    if (rules.wrapAt == 0 || characters <= rules.wrapAt) {
      if (echoing) echo(character);
      continue;
    }
    // The new character has not been echoed: it goes to the next line, where showing it is left to
    // the caller, along with the rest of typed.carried.
    WrapLastWord(typed, character, echoing ? &link : nullptr);
    return typed;
  }
  // The reader has no more keys: what was typed so far goes back with Closed.
  typed.end = TypedLine::End::Closed;
  return typed;
}

std::optional<char> CallerText::ReadAnswer(std::string_view answers, std::string_view atOnce) {
  const auto among = [](std::string_view keys, char c) {
    return keys.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c)))) != std::string_view::npos ||
           keys.find(static_cast<char>(std::tolower(static_cast<unsigned char>(c)))) != std::string_view::npos;
  };
  std::optional<char> shown;
  while (std::optional<char> key = ReadKey()) {
    const char c = *key;
    // With hot keys, keys outside `answers` come back too, so the caller must be ready to pass
    // over them.
    if (output_.Settings().hotKeys || among(atOnce, c)) return c;
    if (c == '\r' || c == '\b') {
      // The shown answer is rubbed out on Enter as well, which leaves the place free for the
      // caller's own words, such as the "Yes" of AskYesNo.
      if (shown) {
        Say("\b \b");
        Flush();
      }
      if (c == '\r') return shown ? *shown : c;
      shown.reset();
      continue;
    }
    if (!among(answers, c)) continue;
    // A second answer steps back over the first: Y, N, Enter shows "Y", puts "N" in its place,
    // clears it and returns 'N'.
    Say(std::string(shown ? "\b" : "") + c);
    Flush();
    shown = c;
  }
  return std::nullopt;
}

std::optional<bool> CallerText::AskYesNo(std::string_view question, bool byDefault) {
  Say(question);
  Say(byDefault ? " [Y/n] " : " [y/N] ");
  while (auto key = ReadAnswer("YN")) {
    bool answer = byDefault;
    if (*key == 'y' || *key == 'Y') {
      answer = true;
    } else if (*key == 'n' || *key == 'N') {
      answer = false;
    } else if (*key != '\r') {
      // Reached with hot keys, where ReadAnswer lets other keys through; the question is not shown
      // again.
      continue;
    }
    Say(answer ? "Yes\n" : "No\n");
    Flush();
    return answer;
  }
  return std::nullopt;
}

} // namespace board
