/*
 * Turns a reply packet into replies, or into lines that say why it cannot be used. ReadRep finds
 * the message file in the archive and hands its bytes to ReadRepMessages, which checks that the
 * first block names this board and then steps from header to header by the block count each one
 * gives. A reply that passes the field checks is hashed as it came and goes through TakeText,
 * which may replace its header fields from lines in its text. A fault that loses the place of the
 * next header ends the walk; a fault inside one reply is noted and the walk goes on.
 */
#include "board/qwk/rep_reader.h"

#include <algorithm>
#include <cctype>
#include <sodium.h>
#include <strings.h>

#include "board/qwk/qwk_packet.h"
#include "board/qwk/qwk_zip.h"

namespace board::qwk {

namespace {

// Held against the text blocks as they came, padding and QWKE lines included, so a reply too long
// is refused before its text is copied.
constexpr size_t kMaxReplyLength = 64 * 1024; // bytes of text a reply may carry

// NULs are padding at the end only; one in front stays. The result points into the bytes of
// `text`, which must outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// Compared unsigned, so code page 437 letters from 0x80 up pass. NUL counts as a control byte.
bool HasControlBytes(std::string_view field) {
  return std::any_of(field.begin(), field.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// A decimal field: digits after optional blanks, blanks after; -1 when not that. Blank is 0.
long NumberField(std::string_view field) {
  field = Trim(field);
  if (field.empty()) return 0;
  long value = 0;
  for (char c : field) {
    // The size test comes before the multiplication, so the result is at most 999999999 and fits
    // an int. A sign or a blank between digits gives -1 too.
    if (!std::isdigit(static_cast<unsigned char>(c)) || value > 99999999) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The text blocks as lines: E3h ends a line, the last block's padding goes, and the QWKE
// lines at the top replace the header's cut fields. False when one of those holds control
// bytes, as a header field may not.
bool TakeText(Reply &reply, std::string_view blocks) {
  while (!blocks.empty() && (blocks.back() == ' ' || blocks.back() == '\0')) blocks.remove_suffix(1);
  std::vector<std::string_view> lines;
  size_t start = 0;
  // Runs one step past the last byte, to close a last line that has no E3h. "Hi", E3h, "Bye" gives
  // two lines; "Hi", E3h gives one, without an empty line after it.
  for (size_t i = 0; i <= blocks.size(); ++i) {
    if (i < blocks.size() && static_cast<unsigned char>(blocks[i]) != kLineEnd) continue;
    if (i < blocks.size() || start < blocks.size()) lines.push_back(blocks.substr(start, i - start));
    start = i + 1;
  }
  size_t first = 0;
  bool extended = false;
  for (; first < lines.size(); ++first) {
    const std::string_view line = lines[first];
    const bool field = StartsWithNoCase(line, "To: ") || StartsWithNoCase(line, "From: ") ||
                       StartsWithNoCase(line, "Subject: ");
    // Tested before the line is taken. Earlier lines may have changed the reply by then, so after
    // false the caller must drop it.
    if (field && HasControlBytes(line)) return false;
    if (StartsWithNoCase(line, "To: ")) reply.to = Trim(line.substr(4));
    else if (StartsWithNoCase(line, "From: ")) reply.from = Trim(line.substr(6));
    else if (StartsWithNoCase(line, "Subject: ")) reply.subject = Trim(line.substr(9));
    else break;
    extended = true;
  }
  // One blank line sets the QWKE lines off from the text and goes with them; further blank lines
  // belong to the text.
  if (extended && first < lines.size() && Trim(lines[first]).empty()) ++first;
  if (!extended) first = 0;
  for (size_t i = first; i < lines.size(); ++i) {
    for (char c : lines[i]) {
      // With stray line ends dropped here, a '\n' in reply.text marks the end of a line and
      // nothing else.
      if (c != '\0' && c != '\r' && c != '\n') reply.text += c;
    }
    reply.text += '\n';
  }
  return true;
}

// The same reply uploaded again has the same blocks, whatever else the packet holds.
std::string Identity(std::string_view blocks) {
  // Raw hash bytes, not hex. The header block is hashed too, so the same text sent to another
  // conference gets another identity.
  std::string hash(crypto_generichash_BYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char *>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char *>(blocks.data()), blocks.size(), nullptr, 0);
  return hash;
}

} // namespace

RepContents ReadRepMessages(std::string_view data, std::string_view id) {
  RepContents out;
  if (data.size() < kBlockSize) {
    out.problems.push_back("the reply file is shorter than its first block");
    return out;
  }
  // With whole blocks only, a header taken in the loop below is a full block, which the substr
  // calls at fixed offsets rely on.
  if (data.size() % kBlockSize != 0) {
    out.problems.push_back("the reply file ends inside a block (it is cut short)");
    return out;
  }
  const std::string_view first = Trim(data.substr(0, kBlockSize));
  // The id must be followed by a blank or the end: for the id "BOARD", a block that says "BOARD2"
  // is refused. Case does not matter.
  if (first.size() < id.size() || strncasecmp(first.data(), std::string(id).c_str(), id.size()) != 0 ||
      (first.size() > id.size() && first[id.size()] != ' ')) {
    out.problems.push_back("the reply packet is not for this board");
    return out;
  }

  size_t at = kBlockSize;
  for (int place = 1; at < data.size(); ++place) {
    const std::string_view header = data.substr(at, kBlockSize);
    const std::string name = "reply " + std::to_string(place) + ": ";
    const long blocks = NumberField(header.substr(116, 6));
    // The count includes the header block itself. A blank or zero count is refused as well: `at`
    // would not move and the loop would not end.
    if (blocks < 1) {
      out.problems.push_back(name + "its header's block count is not a number");
      return out;
    }
    // Divided rather than multiplied, so a huge count cannot overflow. With three blocks left from
    // `at` on, a count of 4 stops here.
    if (static_cast<size_t>(blocks) > (data.size() - at) / kBlockSize) {
      out.problems.push_back(name + "its block count runs past the end of the packet");
      return out;
    }
    const size_t length = static_cast<size_t>(blocks) * kBlockSize;
    Reply reply;
    const char status = header[0];
    reply.isPrivate = status == '+' || status == '*';
    const std::string_view to = header.substr(21, kHeaderFieldSize), from = header.substr(46, kHeaderFieldSize),
                           subject = header.substr(71, kHeaderFieldSize);
    const long conference = NumberField(header.substr(1, 7));
    const long reference = NumberField(header.substr(108, 8));
    // The first fault found is the one reported for a reply. None of these returns, since the
    // block count still leads to the next header and later replies can be checked in the same
    // pass.
    if (HasControlBytes(to) || HasControlBytes(from) || HasControlBytes(subject)) {
      out.problems.push_back(name + "its header holds control bytes");
    } else if (conference < 0 || conference > 65535) {
      out.problems.push_back(name + "its conference number is not a number");
    } else if (reference < 0) {
      out.problems.push_back(name + "the number it replies to is not a number");
    } else if (length - kBlockSize > kMaxReplyLength) {
      out.problems.push_back(name + "its text is longer than " + std::to_string(kMaxReplyLength / 1024) + " KB");
    } else {
      reply.conference = static_cast<int>(conference);
      reply.reference = static_cast<int>(reference);
      reply.to = Trim(to);
      reply.from = Trim(from);
      reply.subject = Trim(subject);
      // Taken over the blocks as they came, header included, before TakeText works on them.
      reply.identity = Identity(data.substr(at, length));
      if (TakeText(reply, data.substr(at + kBlockSize, length - kBlockSize))) out.replies.push_back(std::move(reply));
      else out.problems.push_back(name + "its header holds control bytes");
    }
    // Moves on past a refused reply as well.
    at += length;
  }
  if (out.replies.empty() && out.problems.empty()) out.problems.push_back("the reply packet holds no reply");
  return out;
}

RepContents ReadRep(std::string_view archive, std::string_view id) {
  const std::string wanted = std::string(id) + ".MSG";
  // The board's own name for the reply file first; some readers write MESSAGES.DAT.
  std::optional<PacketFile> found;
  try {
    // The whole entry name has to match, in either case, so a file inside a folder is not found.
    // The name is copied because strcasecmp needs a terminating NUL.
    found = UnzipOne(archive, [&](std::string_view name) { return strcasecmp(std::string(name).c_str(), wanted.c_str()) == 0; });
    if (!found) found = UnzipOne(archive, [](std::string_view name) { return strcasecmp(std::string(name).c_str(), "MESSAGES.DAT") == 0; });
  } catch (const PacketError &error) {
    // A fault in unpacking becomes a problem line like the others. It ends the search too:
    // MESSAGES.DAT is tried only when the first name is absent, not when its entry fails to
    // unpack.
    return {{}, {error.what()}};
  }
  if (!found) return {{}, {"the packet holds no " + wanted}};
  return ReadRepMessages(found->bytes, id);
}

} // namespace board::qwk
