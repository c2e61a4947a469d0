/*
 * Converts packets between their bytes and the Packet structure, and packet dates to and from Unix
 * seconds. Reading checks the total size, decodes the fixed header by offset, then walks the
 * messages with a bounds-checked Reader until a zero word. Writing produces the same layout as
 * type 2+ and enforces the same field sizes. A broken bound on either side throws PacketError, so
 * callers get a complete result or none.
 */
#include "board/network/packet.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace board::ftn {
namespace {

// Low byte first: 34 12 reads as 0x1234. The casts stop bytes above 0x7F from being sign-extended
// into the other half. The caller must make sure that at + 1 is inside the data.
uint16_t Get16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

void Put16(std::string &bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void Append16(std::string &bytes, uint16_t value) {
  bytes.push_back(static_cast<char>(value & 0xFF));
  bytes.push_back(static_cast<char>(value >> 8));
}

// Bytes from 0x80 up pass, so names in CP437 or UTF-8 are accepted.
bool HasControlByte(std::string_view field) {
  for (char c : field)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// A cursor over the bytes after the packet header. at_ moves only past bytes already checked to
// exist, so it never exceeds the size and the subtractions below cannot wrap.
class Reader {
public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  size_t Offset() const { return at_; }
  bool AtEnd() const { return at_ >= bytes_.size(); }

  uint16_t Word(const char *what) {
    if (bytes_.size() - at_ < 2) throw PacketError(std::string("truncated at ") + what);
    const uint16_t value = Get16(bytes_, at_);
    at_ += 2;
    return value;
  }

  // A NUL-ended field of at most `size` bytes with its NUL.
  std::string Field(size_t size, const char *what) {
    // The search stops at the field's limit or the end of the data, whichever is nearer.
    const size_t room = std::min(size, bytes_.size() - at_);
    const void *nul = std::memchr(bytes_.data() + at_, 0, room);
    if (nul == nullptr) {
      // Less room than the field may take means the data ran out; otherwise the field itself is
      // too long. A 36-byte name field with no NUL in 36 bytes is reported as longer than 35.
      if (room < size) throw PacketError(std::string("truncated in the ") + what);
      throw PacketError(std::string("the ") + what + " is longer than " + std::to_string(size - 1) + " bytes");
    }
    const size_t length = static_cast<size_t>(static_cast<const char *>(nul) - (bytes_.data() + at_));
    std::string field(bytes_.substr(at_, length));
    at_ += length + 1;
    return field;
  }

private:
  std::string_view bytes_;
  size_t at_ = 0;
};

constexpr std::array<const char *, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads fixed offsets without checks, so it needs the full 58 bytes, which ReadPacket makes sure
// of. The kind is settled before the date is read, because the bytes from offset 4 mean different
// things by kind.
PacketHeader ReadHeader(std::string_view bytes) {
  PacketHeader header;
  if (Get16(bytes, 18) != 2) throw PacketError("not a type 2 packet (type " + std::to_string(Get16(bytes, 18)) + ")");
  header.from.node = Get16(bytes, 0);
  header.to.node = Get16(bytes, 2);
  header.from.net = Get16(bytes, 20);
  header.to.net = Get16(bytes, 22);
  header.productCode = static_cast<uint8_t>(bytes[24]);
  const std::string_view password = bytes.substr(26, 8);
  // An 8-character password has no NUL; find then gives npos and the minimum keeps all 8.
  header.password = std::string(password.substr(0, std::min(password.find('\0'), password.size())));
  const uint16_t capability = Get16(bytes, 44);
  const uint16_t swapped = static_cast<uint16_t>(static_cast<unsigned char>(bytes[40]) << 8 | static_cast<unsigned char>(bytes[41]));
  // Both conditions are needed: a header with zeros in both words has equal copies but lacks bit
  // 0. For capability 0x0001 the bytes at 40 and 41 are 00 and 01.
  if ((capability & 1) != 0 && capability == swapped) {
    header.kind = PacketKind::TwoPlus;
    header.from.zone = Get16(bytes, 46);
    header.to.zone = Get16(bytes, 48);
    header.from.point = Get16(bytes, 50);
    header.to.point = Get16(bytes, 52);
    // A point's packet may carry 0xFFFF as its net, with the real one in auxNet.
    if (header.from.net == 0xFFFF && header.from.point != 0) header.from.net = Get16(bytes, 38);
    header.productCode = static_cast<uint16_t>(header.productCode | static_cast<unsigned char>(bytes[42]) << 8);
    // The type 2+ zones win; the older fields fill in only where those are zero.
    if (header.from.zone == 0) header.from.zone = Get16(bytes, 34);
    if (header.to.zone == 0) header.to.zone = Get16(bytes, 36);
  } else if (Get16(bytes, 16) == 2) {
    header.kind = PacketKind::TwoTwo;
    header.from.point = Get16(bytes, 4);
    header.to.point = Get16(bytes, 6);
    header.from.zone = Get16(bytes, 34);
    header.to.zone = Get16(bytes, 36);
    // Returns before the date is read, since offsets 4 and 6 held the points here. The date fields
    // keep their defaults.
    return header;
  } else {
    header.kind = PacketKind::Two;
    header.from.zone = Get16(bytes, 34);
    header.to.zone = Get16(bytes, 36);
  }
  header.year = Get16(bytes, 4);
  header.month = Get16(bytes, 6);
  header.day = Get16(bytes, 8);
  header.hour = Get16(bytes, 10);
  header.minute = Get16(bytes, 12);
  header.second = Get16(bytes, 14);
  return header;
}

} // namespace

// The size limits are tested before anything is decoded. The loop ends only at the zero word, so a
// packet that stops without one is refused as truncated; bytes after that word are not looked at.
Packet ReadPacket(std::string_view bytes, size_t maxBytes) {
  if (bytes.size() > maxBytes)
    throw PacketError("bigger than the limit of " + std::to_string(maxBytes) + " bytes (" + std::to_string(bytes.size()) + ")");
  if (bytes.size() < kPacketHeaderSize) throw PacketError("truncated header (" + std::to_string(bytes.size()) + " bytes)");
  Packet packet;
  packet.header = ReadHeader(bytes);
  Reader reader(bytes.substr(kPacketHeaderSize));
  for (;;) {
    const uint16_t start = reader.Word("a message's start");
    if (start == 0) break;
    const std::string where = "message " + std::to_string(packet.messages.size() + 1);
    if (start != 2) throw PacketError(where + ": starts with " + std::to_string(start) + ", not 2");
    PackedMessage message;
    message.origNode = reader.Word("a message's header");
    message.destNode = reader.Word("a message's header");
    message.origNet = reader.Word("a message's header");
    message.destNet = reader.Word("a message's header");
    message.attribute = reader.Word("a message's header");
    message.cost = reader.Word("a message's header");
    message.dateTime = reader.Field(20, "date");
    message.to = reader.Field(36, "to name");
    message.from = reader.Field(36, "from name");
    message.subject = reader.Field(72, "subject");
    // One more than the limit, to leave room for the NUL.
    message.text = reader.Field(kMaxMessageText + 1, "text");
    // The text is left out of this check because its CRs and the 0x01 before each kludge are
    // control bytes.
    for (const std::string *field : {&message.dateTime, &message.to, &message.from, &message.subject}) {
      if (HasControlByte(*field)) throw PacketError(where + ": a control byte in its header");
    }
    packet.messages.push_back(std::move(message));
  }
  return packet;
}

// Writes type 2+ whatever header.kind says. The buffer starts as zeros, so fields not set below,
// such as baud and the password's padding, stay zero.
std::string WritePacket(const Packet &packet) {
  const PacketHeader &header = packet.header;
  // Exactly 8 fits, as the password field needs no NUL when full.
  if (header.password.size() > 8) throw PacketError("a password longer than 8 characters");
  std::string bytes(kPacketHeaderSize, '\0');
  const bool point = header.from.point != 0;
  Put16(bytes, 0, header.from.node);
  Put16(bytes, 2, header.to.node);
  Put16(bytes, 4, header.year);
  Put16(bytes, 6, header.month);
  Put16(bytes, 8, header.day);
  Put16(bytes, 10, header.hour);
  Put16(bytes, 12, header.minute);
  Put16(bytes, 14, header.second);
  Put16(bytes, 18, 2);
  // Mirrors the rule in ReadHeader: for sender 21:1/100.3 the net here is 0xFFFF, and 1 goes to
  // offset 38.
  Put16(bytes, 20, point ? 0xFFFF : header.from.net);
  Put16(bytes, 22, header.to.net);
  bytes[24] = static_cast<char>(header.productCode & 0xFF);
  std::memcpy(bytes.data() + 26, header.password.data(), header.password.size());
  Put16(bytes, 34, header.from.zone);
  Put16(bytes, 36, header.to.zone);
  Put16(bytes, 38, point ? header.from.net : 0);
  // The capability word 0x0001 in swapped byte order; it must match offset 44 or ReadHeader will
  // not see type 2+.
  bytes[40] = 0x00;
  bytes[41] = 0x01;
  bytes[42] = static_cast<char>(header.productCode >> 8);
  Put16(bytes, 44, 0x0001);
  Put16(bytes, 46, header.from.zone);
  Put16(bytes, 48, header.to.zone);
  Put16(bytes, 50, header.from.point);
  Put16(bytes, 52, header.to.point);
  auto field = [&](const std::string &value, size_t size, const char *what) {
    // A value as long as its size leaves no room for the NUL, and a NUL inside would end the field
    // early and shift all that follows.
    if (value.size() >= size || value.find('\0') != std::string::npos)
      throw PacketError(std::string("the ") + what + " does not fit " + std::to_string(size - 1) + " bytes");
    bytes += value;
    bytes.push_back('\0');
  };
  for (const PackedMessage &message : packet.messages) {
    Append16(bytes, 2);
    for (uint16_t word : {message.origNode, message.destNode, message.origNet, message.destNet, message.attribute, message.cost})
      Append16(bytes, word);
    field(message.dateTime, 20, "date");
    field(message.to, 36, "to name");
    field(message.from, 36, "from name");
    field(message.subject, 72, "subject");
    field(message.text, kMaxMessageText + 1, "text");
  }
  Append16(bytes, 0);
  return bytes;
}

// The result is 19 characters, such as "05 Mar 24  07:08:09", which with its NUL fills the 20-byte
// date field.
std::string PacketDate(int64_t unixSeconds) {
  const std::time_t when = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", parts.tm_mday, kMonths[static_cast<size_t>(parts.tm_mon)],
                parts.tm_year % 100, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

int64_t ParsePacketDate(std::string_view text) {
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {};
  const std::string copy(text);
  // A space in the format matches any run of blanks, so one or two before the time both parse. The
  // copy supplies the NUL that sscanf needs.
  if (std::sscanf(copy.c_str(), "%2d %3s %2d %2d:%2d:%2d", &day, month, &year, &hour, &minute, &second) != 6) return 0;
  int monthIndex = -1;
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (std::strcmp(month, kMonths[i]) == 0) monthIndex = static_cast<int>(i);
  // Month names must match in case. Second 60 is let through, and timegm carries it into the next
  // minute.
  if (monthIndex < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return 0;
  std::tm parts{};
  parts.tm_mday = day;
  parts.tm_mon = monthIndex;
  parts.tm_year = year < 80 ? year + 100 : year; // two digits: 1980 to 2079
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return static_cast<int64_t>(timegm(&parts));
}

} // namespace board::ftn
