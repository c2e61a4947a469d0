/*
 * Lays out the files of a QWK packet in memory from messages already in code page 437. BuildPacket
 * drives it: it writes CONTROL.DAT, then appends each message to MESSAGES.DAT through
 * AppendMessageBlocks while noting the block it starts at in the index of its conference, and in
 * the personal index when it is addressed to the caller. The indexes hold block numbers, so
 * MESSAGES.DAT must stay a whole number of 128-byte blocks after every step. The result is a list
 * of names and bytes that ZipFiles can archive.
 */
#include "board/qwk/qwk_packet.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "board/common/text.h"
#include "board/common/visible_text.h"

namespace board::qwk {

namespace {

constexpr char kProducerNotice[] = "Produced by board, the Zephyr BBS host";
constexpr std::string_view kCrLf = "\r\n";

// A field of a fixed width: the text cut to it, control bytes shown as blanks, space-padded.
void PutField(char *at, size_t width, std::string_view text) {
  // Blanks first, then the text over them, so a short text is padded. No terminating zero is
  // written, and the bytes after the field stay untouched.
  std::memset(at, ' ', width);
  std::string field(text.substr(0, width));
  BlankControls(field);
  std::memcpy(at, field.data(), field.size());
}

// Goes through PutField, so digits start at the left edge; a failed snprintf leaves the field
// blank.
void PutNumber(char *at, size_t width, long value) {
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%ld", value);
  PutField(at, width, std::string_view(digits, static_cast<size_t>(std::max(n, 0))));
}

// Keeps the last two digits: 2024 gives "24" and 7 gives "07".
std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  // ASCII letters only: the process's locale must not reach the packet.
  for (char &c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

// Message text with every line ended by E3h; CR LF, a lone CR and LF all end a line.
std::string QwkText(const Message &message) {
  std::string body;
  auto line = [&](std::string_view text) {
    body.append(text);
    body += static_cast<char>(kLineEnd);
  };
  // Longer header fields go at the top of the text, then a blank line.
  const std::pair<std::string_view, const std::string *> fields[] = {
      {"To: ", &message.to}, {"From: ", &message.from}, {"Subject: ", &message.subject}};
  bool extended = false;
  for (const auto &[label, value] : fields) {
    // The header field holds 25 bytes, so a 25-byte name stays there alone, while one of 26 is cut
    // in the header and repeated in full here.
    if (value->size() <= kHeaderFieldSize) continue;
    line(std::string(label) + *value);
    extended = true;
  }
  if (extended) line("");

  const std::string_view text = message.text;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    line(text.substr(start, i - start));
    // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last line end still gets its own E3h. An empty message gets a single one, so
  // the body is never empty and fills at least one block.
  if (start < text.size() || body.empty()) line(text.substr(start));
  return body;
}

// One index record is five bytes: the block number as an MBF single, then the low byte of the
// conference number.
void AppendNdx(std::string &ndx, uint32_t block, int conference) {
  const auto mbf = MbfSingle(block);
  ndx.append(reinterpret_cast<const char *>(mbf.data()), mbf.size());
  ndx += static_cast<char>(conference & 0xFF);
}

// Pads to three digits but does not cut: 7 gives 007.NDX, 1000 gives 1000.NDX.
std::string NdxName(int conference) {
  char name[16];
  std::snprintf(name, sizeof name, "%03d.NDX", conference);
  return name;
}

} // namespace

// Shifts the value up until bit 23 is set and takes the shift off the exponent, where 152 is the
// bias 128 plus 24 mantissa bits. For 3 the shift is 22, the mantissa C00000h and the exponent
// 130, giving the bytes 00 00 40 82. Zero has no bit to find and is answered first, or the loop
// would not end.
std::array<uint8_t, 4> MbfSingle(uint32_t value) {
  if (value == 0) return {0, 0, 0, 0};
  value &= 0xFFFFFF;
  int shift = 0;
  while ((value & 0x800000) == 0) {
    value <<= 1;
    ++shift;
  }
  // The top bit of the mantissa is implied; its place holds the sign (0: positive).
  return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF),
          static_cast<uint8_t>((value >> 16) & 0x7F), static_cast<uint8_t>(152 - shift)};
}

void AppendMessageBlocks(std::string &out, const Message &message, std::string_view numberField,
                         unsigned packetPlace) {
  const std::string body = QwkText(message);
  // Rounds up to whole blocks: a body of 129 bytes takes 2, the header then states 3 with itself
  // counted, and 127 blanks fill the last one.
  const size_t textBlocks = (body.size() + kBlockSize - 1) / kBlockSize;

  char header[kBlockSize];
  // Fields not written below, such as the password or the reference of a message that answers
  // none, stay blank because of this fill.
  std::memset(header, ' ', sizeof header);
  header[0] = message.isPrivate ? (message.isRead ? '*' : '+') : (message.isRead ? '-' : ' ');
  PutField(header + 1, 7, numberField);
  const Stamp &w = message.written;
  PutField(header + 8, 8, TwoDigits(w.month) + "-" + TwoDigits(w.day) + "-" + TwoDigits(w.year));
  PutField(header + 16, 5, TwoDigits(w.hour) + ":" + TwoDigits(w.minute));
  PutField(header + 21, kHeaderFieldSize, message.to);
  PutField(header + 46, kHeaderFieldSize, message.from);
  PutField(header + 71, kHeaderFieldSize, message.subject);
  if (message.reference > 0) PutNumber(header + 108, 8, message.reference);
  PutNumber(header + 116, 6, static_cast<long>(textBlocks + 1));
  header[122] = static_cast<char>(kActive);
  header[123] = static_cast<char>(message.conference & 0xFF);
  // Low byte first: conference 300 is stored as 2Ch 01h.
  header[124] = static_cast<char>((message.conference >> 8) & 0xFF);
  header[125] = static_cast<char>(packetPlace & 0xFF);
  header[126] = ' ';
  header[127] = ' ';

  out.append(header, sizeof header);
  out.append(body);
  out.append(textBlocks * kBlockSize - body.size(), ' ');
}

namespace {

// Points into the PacketInfo it was made from, which must outlive it.
struct Text {
  const char *name;
  const std::string *body;
};

// Used for both CONTROL.DAT and the files themselves, so the names listed there match the files in
// the packet.
std::array<Text, 3> Texts(const PacketInfo &info) {
  return {{{"WELCOME", &info.welcome}, {"NEWS", &info.news}, {"GOODBYE", &info.goodbye}}};
}

// Lines are found by position, so an empty value still takes its line; dropping one would shift
// everything after it.
std::string ControlDat(const PacketInfo &info, size_t messageCount) {
  std::string control;
  auto line = [&](std::string_view text) {
    control.append(text);
    control.append(kCrLf);
  };
  const Stamp &m = info.made;
  char made[32];
  std::snprintf(made, sizeof made, "%02d-%02d-%04d,%02d:%02d:%02d", m.month % 100, m.day % 100, m.year % 10000,
                m.hour % 100, m.minute % 100, m.second % 100);
  line(info.boardName);
  line(info.place);
  line(info.phone);
  line(info.sysop + ",Sysop");
  line("0," + Upper(info.id));
  line(made);
  line(Upper(info.caller));
  line("");
  line("0");
  line(std::to_string(messageCount));
  // The format wants the count less one: 3 conferences give 2. The cast to a signed type comes
  // first, so an empty list gives -1 and not a huge number.
  line(std::to_string(static_cast<long>(info.conferences.size()) - 1));
  for (const Conference &conference : info.conferences) {
    line(std::to_string(conference.number));
    line(conference.name);
  }
  for (const Text &text : Texts(info)) line(text.body->empty() ? "" : text.name);
  return control;
}

std::string DoorId(const PacketInfo &info) {
  std::string door;
  auto doorLine = [&](std::string_view key, std::string_view value) {
    door.append(key);
    door.append(" = ");
    door.append(value);
    door.append(kCrLf);
  };
  doorLine("DOOR", info.doorName);
  doorLine("VERSION", info.doorVersion);
  doorLine("SYSTEM", info.boardName);
  doorLine("CONTROLNAME", kControlName);
  doorLine("CONTROLTYPE", "ADD");
  doorLine("CONTROLTYPE", "DROP");
  doorLine("MIXEDCASE", "YES");
  return door;
}

} // namespace

std::vector<PacketFile> BuildPacket(const PacketInfo &info, std::span<const Message> messages) {
  std::vector<PacketFile> files;
  files.push_back({"CONTROL.DAT", ControlDat(info, messages.size())});

  // The producer notice fills block 1, which puts the first message at block 2.
  std::string data(kBlockSize, ' ');
  PutField(data.data(), kBlockSize, kProducerNotice);
  // Only a guess at the size, a header and three text blocks per message; longer mail makes the
  // string grow.
  data.reserve(kBlockSize * (1 + messages.size() * 4));
  std::vector<std::pair<int, std::string>> indexes; // conference, NDX bytes, in CONTROL.DAT's order
  for (const Conference &conference : info.conferences) indexes.emplace_back(conference.number, std::string());
  std::string personal;
  unsigned place = 0;
  for (const Message &message : messages) {
    // Taken before the message is appended, as the index must name the header's block, counted
    // from 1.
    const auto block = static_cast<uint32_t>(data.size() / kBlockSize + 1);
    AppendMessageBlocks(data, message, std::to_string(message.number), ++place);
    auto index = std::find_if(indexes.begin(), indexes.end(),
                              [&](const auto &entry) { return entry.first == message.conference; });
    // A conference missing from the list still gets an index file, after the listed ones, though
    // CONTROL.DAT does not name it.
    if (index == indexes.end()) index = indexes.insert(indexes.end(), {message.conference, std::string()});
    AppendNdx(index->second, block, message.conference);
    if (SameName(message.to, info.caller)) AppendNdx(personal, block, message.conference);
  }
  files.push_back({"MESSAGES.DAT", std::move(data)});
  for (auto &[conference, ndx] : indexes) {
    // A conference without messages is listed in CONTROL.DAT but gets no index file.
    if (!ndx.empty()) files.push_back({NdxName(conference), std::move(ndx)});
  }
  if (!personal.empty()) files.push_back({"PERSONAL.NDX", std::move(personal)});
  files.push_back({"DOOR.ID", DoorId(info)});

  for (const Text &text : Texts(info)) {
    if (text.body->empty()) continue;
    std::string body;
    // Dropping each CR and writing CR LF for each LF gives the same result whether the text came
    // with LF or CR LF.
    for (char c : *text.body) {
      if (c == '\n') body.append(kCrLf);
      else if (c != '\r') body += c;
    }
    files.push_back({text.name, std::move(body)});
  }
  return files;
}

} // namespace board::qwk
