/*
 * Checks the packet reader and writer and the message-text code on bytes in memory, without
 * opening a board. SamplePacket gives one well-formed packet; the packet tests write it, patch
 * fields at their fixed offsets and read it back or expect a PacketError. The message-text tests
 * split and join the sample's text, wrap a SEEN-BY list and convert character sets to UTF-8.
 */
#include <gtest/gtest.h>

#include "board/network/message_text.h"
#include "board/network/packet.h"

namespace board::ftn {
namespace {

// The header's month counts from 0, so 11 is December and agrees with the messages' date text. The
// two messages differ in subject alone, because push_back copies the first before it is changed.
Packet SamplePacket() {
  Packet packet;
  packet.header.from = {21, 1, 100, 0};
  packet.header.to = {21, 1, 200, 0};
  packet.header.year = 2026;
  packet.header.month = 11;
  packet.header.day = 31;
  packet.header.password = "Secret1";
  PackedMessage message;
  message.origNet = 1;
  message.origNode = 100;
  message.destNet = 1;
  message.destNode = 200;
  message.dateTime = "31 Dec 26  19:44:26";
  message.to = "All";
  message.from = "Sysop";
  message.subject = "Hello";
  message.text = "AREA:ZEPHYR.TEST\r\x01MSGID: 21:1/100 1a2b3c4d\rHi there\r--- board\r * Origin: A (21:1/100)\rSEEN-BY: 1/100 200\r\x01PATH: 1/100\r";
  packet.messages.push_back(message);
  message.subject = "Second";
  packet.messages.push_back(message);
  return packet;
}

// Overwrites two existing bytes, low byte first: 3 becomes 03 00. The string must already reach
// past `at` + 1, as nothing here grows it.
void Put16(std::string &bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

TEST(Packet, TypeTwoPlusReadsBackWhatWasWritten) {
  const Packet written = SamplePacket();
  const std::string bytes = WritePacket(written);
  // The capability word and its byte-swapped copy, as other software checks them.
  EXPECT_EQ(bytes.substr(40, 2), std::string("\x00\x01", 2));
  EXPECT_EQ(bytes.substr(44, 2), std::string("\x01\x00", 2));
  const Packet read = ReadPacket(bytes);
  EXPECT_EQ(read.header.kind, PacketKind::TwoPlus);
  EXPECT_EQ(read.header.from, written.header.from);
  EXPECT_EQ(read.header.to, written.header.to);
  EXPECT_EQ(read.header.password, "Secret1");
  EXPECT_EQ(read.header.year, 2026);
  ASSERT_EQ(read.messages.size(), 2u);
  EXPECT_EQ(read.messages[1].subject, "Second");
  EXPECT_EQ(read.messages[0].text, written.messages[0].text);
  EXPECT_EQ(read.messages[0].dateTime, "31 Dec 26  19:44:26");
}

// A sender that is a point has FFFF in the net field at 20 and its real net elsewhere in the
// header; reading must still give net 5020 and point 3.
TEST(Packet, PointSenderUsesAuxNet) {
  Packet packet = SamplePacket();
  packet.header.from = {2, 5020, 1, 3};
  const std::string bytes = WritePacket(packet);
  EXPECT_EQ(bytes.substr(20, 2), std::string("\xFF\xFF", 2));
  EXPECT_EQ(ReadPacket(bytes).header.from, (Address{2, 5020, 1, 3}));
}

TEST(Packet, OlderTypesReadTheirZonesAndPoints) {
  std::string bytes = WritePacket(SamplePacket());
  // Plain type 2: no capability word, zones only in the qZone fields.
  std::string two = bytes;
  Put16(two, 40, 0);
  Put16(two, 44, 0);
  Put16(two, 46, 0);
  const Packet plain = ReadPacket(two);
  EXPECT_EQ(plain.header.kind, PacketKind::Two);
  EXPECT_EQ(plain.header.from, (Address{21, 1, 100, 0}));
  // Type 2.2: sub-version 2 at 16, the points at 4 and 6.
  std::string twoTwo = two;
  Put16(twoTwo, 16, 2);
  // These bytes hold the year and month in the other types, so a reader that missed the
  // sub-version would take point 7 for a year.
  Put16(twoTwo, 4, 7);
  Put16(twoTwo, 6, 0);
  const Packet fsc45 = ReadPacket(twoTwo);
  EXPECT_EQ(fsc45.header.kind, PacketKind::TwoTwo);
  EXPECT_EQ(fsc45.header.from, (Address{21, 1, 100, 7}));
  EXPECT_EQ(fsc45.messages.size(), 2u);
}

TEST(Packet, HostileBytesAreRefusedWhole) {
  const std::string good = WritePacket(SamplePacket());
  const size_t firstMessage = kPacketHeaderSize;
  // The first message's to-name follows 14 bytes of numbers (seven 16-bit fields) and a 20-byte
  // date.
  const size_t toName = firstMessage + 14 + 20;
  struct Case {
    const char *name;
    std::string bytes;
    const char *reason;
  };
  std::string lyingType = good;
  Put16(lyingType, 18, 3);
  std::string badStart = good;
  Put16(badStart, firstMessage, 7);
  std::string longName = good;
  // The 40 bytes run over the NULs that end the to-name, the from-name and the subject, so the
  // name has no end within its 36-byte field.
  for (size_t i = 0; i < 40; ++i) longName[toName + i] = 'x';
  std::string control = good;
  control[toName] = '\x1B';
  std::string noEnd = good.substr(0, good.size() - 2);
  std::string bigText = good.substr(0, good.size() - 2);
  // Goes in before the last text's closing NUL, so it lengthens that text past the limit. The end
  // mark is gone as well, yet the size must be the reason given.
  bigText.insert(bigText.size() - 1, std::string(kMaxMessageText + 10, 'y'));
  const Case cases[] = {
      {"truncated header", good.substr(0, 40), "truncated header"},
      {"not type 2", lyingType, "not a type 2 packet"},
      {"message start", badStart, "not 2"},
      {"name past its field", longName, "longer than 35"},
      {"control byte", control, "control byte"},
      {"no end mark", noEnd, "truncated"},
      {"cut inside the text", good.substr(0, good.size() - 40), "truncated in the text"},
      {"oversize message", bigText, "text is longer"},
  };
  for (const Case &c : cases) {
    try {
      (void)ReadPacket(c.bytes);
      ADD_FAILURE() << c.name << ": read";
    } catch (const PacketError &error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.name << ": " << error.what();
    }
  }
  // The second argument caps the packet's size in bytes; a well-formed packet one byte over it is
  // refused.
  EXPECT_THROW((void)ReadPacket(good, good.size() - 1), PacketError) << "a packet past the cap";
}

// The number is 2026-12-31 19:44:26 UTC. Two spaces stand between date and time, and an unknown
// month gives 0, not an exception.
TEST(Packet, DateTextRoundTrips) {
  EXPECT_EQ(PacketDate(1798746266), "31 Dec 26  19:44:26");
  EXPECT_EQ(ParsePacketDate("31 Dec 26  19:44:26"), 1798746266);
  EXPECT_EQ(ParsePacketDate("31 Foo 26  19:44:26"), 0);
}

TEST(MessageText, SplitsKludgesBodyAndTrailers) {
  const MessageText text = SplitText(SamplePacket().messages[0].text);
  EXPECT_EQ(text.area, "ZEPHYR.TEST");
  EXPECT_EQ(Kludge(text.kludges, "MSGID"), "21:1/100 1a2b3c4d");
  EXPECT_EQ(Kludge(text.kludges, "REPLY"), std::nullopt);
  EXPECT_EQ(text.body, "Hi there\n--- board\n * Origin: A (21:1/100)\n");
  // A bare number takes the net before it, so 1/100 200 names 1/100 and 1/200.
  EXPECT_EQ(text.seenBy, (std::set<NetNode>{{1, 100}, {1, 200}}));
  EXPECT_EQ(text.pathOrder, (std::vector<NetNode>{{1, 100}}));
  EXPECT_EQ(JoinText(text), SamplePacket().messages[0].text);
}

// Nodes 1 to 40 of net 5020 would need 124 characters on one line, so the list has to wrap to stay
// below 80.
TEST(MessageText, SeenByWritesEachNetOncePerRunAndWraps) {
  std::vector<NetNode> many;
  for (uint16_t node = 1; node <= 40; ++node) many.push_back({5020, node});
  many.push_back({5030, 1});
  const std::vector<std::string> lines = NetNodeLines(many, "SEEN-BY:");
  ASSERT_GT(lines.size(), 1u);
  for (const std::string &line : lines) EXPECT_LT(line.size(), 80u) << line;
  EXPECT_EQ(lines[0].substr(0, 20), "SEEN-BY: 5020/1 2 3 ");
  EXPECT_TRUE(lines[1].starts_with("SEEN-BY: 5020/")) << "a new line names its net again";
  EXPECT_TRUE(lines.back().ends_with(" 5030/1"));
  std::vector<NetNode> back;
  for (const std::string &line : lines) ParseNetNodes(std::string_view(line).substr(8), back);
  EXPECT_EQ(back, many);
}

TEST(MessageText, CharsetsBecomeUtf8) {
  bool unknown = false;
  struct Case {
    const char *chrs;
    std::string bytes;
    std::string utf8;
    bool unknown;
  } cases[] = {
      {"CP437 2", "\x82t\x82", "\xC3\xA9t\xC3\xA9", false},
      {"", "\xB0", "\xE2\x96\x91", false},
      {"CP866 2", "\x8F\xE0\xA8\xA2\xA5\xE2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", false},
      {"LATIN-1 2", "caf\xE9", "caf\xC3\xA9", false},
      {"UTF-8 4", "caf\xC3\xA9", "caf\xC3\xA9", false},
      {"KOI8-R 2", "\x82", "\xC3\xA9", true},
  };
  // An empty or unknown charset is read as CP437; the flag tells the unknown one apart from the
  // empty one.
  for (const Case &c : cases) {
    EXPECT_EQ(ToUtf8(c.bytes, c.chrs, unknown), c.utf8) << c.chrs;
    EXPECT_EQ(unknown, c.unknown) << c.chrs;
  }
}

} // namespace
} // namespace board::ftn
