// A QWK packet's files, made from plain messages: CONTROL.DAT, MESSAGES.DAT (the producer
// block, then each message as a 128-byte header and its text in 128-byte blocks, lines
// ended by E3h), one NNN.NDX per conference, PERSONAL.NDX, DOOR.ID and the board's texts.
// Text is code page 437 already; nothing here touches the store.
//
// MESSAGES.DAT header block:
//   OFFSET SIZE MEANING
//     0     1   status: ' ' public unread, '-' public read, '+' private unread, '*' private read
//     1     7   message number, ASCII, left-justified, space-padded
//     8     8   date MM-DD-YY
//    16     5   time HH:MM
//    21    25   to          (longer: a "To: " line at the top of the text)
//    46    25   from        (longer: a "From: " line)
//    71    25   subject     (longer: a "Subject: " line)
//    96    12   password, blank
//   108     8   number of the message replied to, ASCII (blank: none)
//   116     6   blocks of the message, header included, ASCII
//   122     1   E1h active
//   123     2   conference number, 16-bit little-endian
//   125     1   the message's place in the packet, low byte
//   126     1   network tag, ' '
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/data/qwk_id.h"

namespace board::qwk {

inline constexpr size_t kBlockSize = 128;
inline constexpr size_t kHeaderFieldSize = 25; // to, from, subject
inline constexpr uint8_t kLineEnd = 0xE3;
inline constexpr uint8_t kActive = 0xE1;

// A moment as the board's clock shows it (no time zone in a QWK packet).
struct Stamp {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct Message {
  int conference = 0; // the area number
  int number = 0;     // the message's number in its area
  Stamp written;
  std::string to, from, subject; // code page 437
  int reference = 0;             // the message this one answers; 0 for none
  bool isPrivate = false;
  bool isRead = false;
  std::string text; // code page 437, lines ended by '\n'
};

// The name an offline reader sends its control messages to (DOOR.ID's CONTROLNAME): a
// reply to it with the subject ADD or DROP adds or drops its conference.
inline constexpr char kControlName[] = "BOARD";

struct Conference {
  int number = 0;
  std::string name; // code page 437
};

struct PacketInfo {
  std::string boardName, place, phone, sysop;
  std::string id; // the board's QWK id, 1 to 8 characters
  Stamp made;
  std::string caller;
  std::vector<Conference> conferences; // in the order CONTROL.DAT lists them
  // The board's texts, code page 437 with '\n' line ends; an empty one is left out.
  std::string welcome, news, goodbye;
  std::string doorName = "BOARD", doorVersion = "1.0";
};

struct PacketFile {
  std::string name;
  std::string bytes;
};

// The 4-byte Microsoft binary format single of a whole number (0 to 2^24 - 1, exact).
std::array<uint8_t, 4> MbfSingle(uint32_t value);

// The packet's files, in the order they go into the archive. The messages go in the
// order given; each one's conference should be one of info.conferences.
std::vector<PacketFile> BuildPacket(const PacketInfo &info, std::span<const Message> messages);

// MESSAGES.DAT's blocks of one message (header and text), appended to `out`; exposed for
// the reply packets the tests make, which use the same layout.
void AppendMessageBlocks(std::string &out, const Message &message, std::string_view numberField,
                         unsigned packetPlace);

} // namespace board::qwk
