// Packets (*.pkt): a 58-byte header and packed messages, little-endian.
//
//   OFFSET SIZE  type 2+ (capability word bit 0, equal to its byte-swapped copy at 40)
//   0      2     origNode                 34  2  qOrigZone
//   2      2     destNode                 36  2  qDestZone
//   4..15  2 ea. year, month 0-11, day,   38  2  auxNet (origNet -1: a point's net)
//                hour, minute, second     40  2  capability word, byte-swapped
//   16     2     baud                     42  2  product code high, revision minor
//   18     2     packet type = 2          44  2  capability word
//   20     2     origNet                  46  2  origZone     48  2  destZone
//   22     2     destNet                  50  2  origPoint    52  2  destPoint
//   24     2     product code low, rev.   54  4  product data
//   26     8     password, NUL-padded
//
// Type 2.2 has 2 at offset 16, the points at 4 and 6, the zones at 34 and 36; plain type 2
// the zones at 34 and 36 when set. Every packed message starts with 0x0002, then seven
// words (origNode, destNode, origNet, destNet, attribute, cost), the date (20 bytes with
// its NUL), to (36), from (36), subject (72), each NUL-ended within its size, and the text
// up to its NUL. 0x0000 ends the packet.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/common/error.h"
#include "board/network/ftn_address.h"

namespace board::ftn {

inline constexpr size_t kPacketHeaderSize = 58;
inline constexpr size_t kMaxPacketBytes = 16u << 20;
// A message's whole text, kludges and SEEN-BY included: the body the store takes and room
// for the lines around it.
inline constexpr size_t kMaxMessageText = 96u << 10;

inline constexpr uint16_t kAttributePrivate = 0x0001;
inline constexpr uint16_t kAttributeLocal = 0x0100;

enum class PacketKind { TwoPlus, Two, TwoTwo };

struct PacketHeader {
  Address from, to;
  uint16_t year = 0, month = 0, day = 1, hour = 0, minute = 0, second = 0; // month 0-11
  std::string password;                                                    // as stored, at most 8
  uint16_t productCode = 0xFE;
  PacketKind kind = PacketKind::TwoPlus;
};

struct PackedMessage {
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0;
  uint16_t attribute = 0, cost = 0;
  std::string dateTime; // "DD Mon YY  HH:MM:SS"
  std::string to, from, subject;
  std::string text; // lines ended by CR, as the packet has them
};

struct Packet {
  PacketHeader header;
  std::vector<PackedMessage> messages;
};

// Why a packet was refused, in words for the log and the bad/ directory.
class PacketError : public Error {
public:
  using Error::Error;
};

// The whole packet or a PacketError: nothing of a packet that breaks a bound is returned.
Packet ReadPacket(std::string_view bytes, size_t maxBytes = kMaxPacketBytes);
// Type 2+. Throws PacketError for a field that does not fit its size.
std::string WritePacket(const Packet &packet);

// "DD Mon YY  HH:MM:SS" for Unix seconds (UTC), and back (0 when it is not one).
std::string PacketDate(int64_t unixSeconds);
int64_t ParsePacketDate(std::string_view text);

} // namespace board::ftn
