/*
 * Takes the raw text of an echomail or netmail message apart into area, kludges, body, SEEN-BY and
 * PATH, and puts it together again. SplitText and JoinText are the two directions; both leave the
 * address lists to ParseNetNodes and NetNodeLines, which share the short form where a node without
 * a net belongs to the net before it. Text stays in its own charset throughout; ToUtf8 is a
 * separate step, for which Kludge can look up the charset line.
 */
#include "board/network/message_text.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <charconv>
#include <memory>

namespace board::ftn {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::string Convert(std::string_view text, const char *from) {
  const auto closer = [](iconv_t handle) { iconv_close(handle); };
  iconv_t handle = iconv_open("UTF-8", from);
  // With no converter for this charset the bytes are returned as they came, so the result is then
  // not sure to be UTF-8.
  if (handle == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::unique_ptr<void, decltype(closer)> owned(handle, closer);
  // Four bytes out for each byte in is enough: a character of the one-byte charsets used here
  // takes at most three in UTF-8, and so does U+FFFD.
  std::string out(text.size() * 4 + 4, '\0');
  char *in = const_cast<char *>(text.data());
  size_t inLeft = text.size();
  char *put = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    // iconv moves the pointers and counts as it goes, so on an error `in` stands at the offending
    // byte and the output before it is kept. The loop steps over that one byte and calls again;
    // success means all input was used.
    if (iconv(handle, &in, &inLeft, &put, &outLeft) != static_cast<size_t>(-1)) break;
    // A byte the charset lacks (or a broken sequence) becomes U+FFFD and the rest goes on.
    if (outLeft < 3) break;
    std::memcpy(put, "\xEF\xBF\xBD", 3);
    put += 3;
    outLeft -= 3;
    ++in;
    --inLeft;
  }
  out.resize(static_cast<size_t>(put - out.data()));
  return out;
}

} // namespace

void ParseNetNodes(std::string_view text, std::vector<NetNode> &into) {
  // Starts from the net of the last address already in the list, so a line that opens with a bare
  // node continues the line before it. With an empty list such a node gets net 0.
  uint16_t net = into.empty() ? 0 : into.back().net;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    at = end;
    if (word.empty()) continue;
    // A point is cut off, as a NetNode has no place for one: "5020/1042.3" counts as 5020/1042.
    if (const size_t dot = word.find('.'); dot != std::string_view::npos) word = word.substr(0, dot);
    unsigned long first = 0, second = 0;
    const size_t slash = word.find('/');
    const std::string_view head = word.substr(0, slash);
    // A word that does not start with a number, or is over 16 bits, is skipped and the current net
    // stays as it was.
    if (std::from_chars(head.data(), head.data() + head.size(), first).ec != std::errc{} || first > 0xFFFF) continue;
    if (slash == std::string_view::npos) {
      into.push_back({net, static_cast<uint16_t>(first)});
      continue;
    }
    const std::string_view tail = word.substr(slash + 1);
    if (std::from_chars(tail.data(), tail.data() + tail.size(), second).ec != std::errc{} || second > 0xFFFF) continue;
    // Set only once both halves are good. "5020/1042 4441" gives 5020/1042 and 5020/4441.
    net = static_cast<uint16_t>(first);
    into.push_back({net, static_cast<uint16_t>(second)});
  }
}

MessageText SplitText(std::string_view raw) {
  MessageText text;
  // Gathered in reading order first, because ParseNetNodes takes the net to carry over from the
  // last element.
  std::vector<NetNode> seenBy;
  bool first = true;
  size_t at = 0;
  while (at < raw.size()) {
    size_t end = raw.find('\r', at);
    if (end == std::string_view::npos) end = raw.size();
    std::string line(raw.substr(at, end - at));
    // Steps past the CR. When there was none, this lands beyond the end and the loop stops; text
    // that ends in a CR gives no extra empty line.
    at = end + 1;
    if (!line.empty() && line.front() == '\n') line.erase(0, 1); // a CR LF packer
    std::erase(line, '\x8D');                                     // soft CRs
    // Only the very first line can name the area; a later line that starts with "AREA:" is
    // ordinary body text.
    if (first && StartsWith(line, "AREA:")) {
      text.area = line.substr(5);
      while (!text.area.empty() && text.area.back() == ' ') text.area.pop_back();
      first = false;
      continue;
    }
    first = false;
    if (!line.empty() && line.front() == '\x01') {
      std::string_view kludge = std::string_view(line).substr(1);
      if (StartsWith(kludge, "PATH:")) {
        ParseNetNodes(kludge.substr(5), text.pathOrder);
      } else {
        // Kept without the \x01, which JoinText puts back.
        text.kludges.emplace_back(kludge);
      }
      continue;
    }
    if (StartsWith(line, "SEEN-BY:")) {
      ParseNetNodes(std::string_view(line).substr(8), seenBy);
      continue;
    }
    text.body += line;
    text.body += '\n';
  }
  while (text.body.size() >= 2 && text.body.ends_with("\n\n")) text.body.pop_back();
  text.seenBy.insert(seenBy.begin(), seenBy.end());
  return text;
}

std::optional<std::string> Kludge(const std::vector<std::string> &kludges, std::string_view name) {
  for (const std::string &kludge : kludges) {
    // The name must be followed by at least one character, which also makes rest.front() below
    // valid.
    if (kludge.size() <= name.size() || !SameWord(std::string_view(kludge).substr(0, name.size()), name)) continue;
    std::string_view rest = std::string_view(kludge).substr(name.size());
    // Keeps a short name from matching a longer one: "MSG" does not find "MSGID: ...". The first
    // kludge that fits wins.
    if (rest.front() != ':' && rest.front() != ' ') continue;
    if (rest.front() == ':') rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return std::string(rest);
  }
  return std::nullopt;
}

std::vector<std::string> NetNodeLines(const std::vector<NetNode> &addresses, std::string_view prefix) {
  std::vector<std::string> lines;
  std::string line(prefix);
  uint16_t lastNet = 0;
  bool fresh = true;
  for (const NetNode &address : addresses) {
    // The net is written only where it changes: 5020/1042, 5020/4441 and 5030/1 become "5020/1042
    // 4441 5030/1".
    std::string word = (fresh || address.net != lastNet) ? std::to_string(address.net) + "/" + std::to_string(address.node)
                                                         : std::to_string(address.node);
    // The 79 columns include the prefix and the space before the word. A line with no address yet
    // is never closed, so no bare prefix is written.
    if (line.size() + 1 + word.size() > 79 && !fresh) {
      lines.push_back(line);
      line = std::string(prefix);
      // A new line opens with the full net/node, even within the same net, so it can be read
      // without the line before it.
      word = std::to_string(address.net) + "/" + std::to_string(address.node);
    }
    line += ' ';
    line += word;
    lastNet = address.net;
    fresh = false;
  }
  if (!fresh) lines.push_back(line);
  return lines;
}

std::string JoinText(const MessageText &text) {
  std::string raw;
  if (!text.area.empty()) raw += "AREA:" + text.area + "\r";
  for (const std::string &kludge : text.kludges) raw += "\x01" + kludge + "\r";
  size_t at = 0;
  while (at < text.body.size()) {
    size_t end = text.body.find('\n', at);
    if (end == std::string::npos) end = text.body.size();
    raw.append(text.body, at, end - at);
    raw += '\r';
    at = end + 1;
  }
  for (const std::string &line : NetNodeLines({text.seenBy.begin(), text.seenBy.end()}, "SEEN-BY:")) raw += line + "\r";
  for (const std::string &line : NetNodeLines(text.pathOrder, "\x01PATH:")) raw += line + "\r";
  return raw;
}

std::string ToUtf8(std::string_view text, std::string_view chrs, bool &unknown) {
  unknown = false;
  // Drops the level after the charset name: "CP866 2" gives "CP866". An empty `chrs` falls to code
  // page 437 and is not reported as unknown.
  const std::string_view name = chrs.substr(0, chrs.find(' '));
  if (name.empty() || SameWord(name, "CP437") || SameWord(name, "IBMPC") || SameWord(name, "ASCII"))
    return Convert(text, "IBM437");
  // From UTF-8 to UTF-8 still does work: broken sequences are replaced by U+FFFD.
  if (SameWord(name, "UTF-8") || SameWord(name, "UTF8")) return Convert(text, "UTF-8");
  if (SameWord(name, "CP866")) return Convert(text, "CP866");
  if (SameWord(name, "LATIN-1") || SameWord(name, "ISO-8859-1")) return Convert(text, "ISO-8859-1");
  // The text is still converted, as code page 437; the flag tells the caller that this was a
  // fallback.
  unknown = true;
  return Convert(text, "IBM437");
}

} // namespace board::ftn
