/*
 * Sends echomail and netmail between two boards step by step: Post stores a message, Scan packs
 * what is unsent into the outbound, Carry moves the bundles, Toss reads them from the other
 * board's inbound, and Area or Record shows what was stored. Other tests write packets straight
 * into the inbound. The helpers that use a board open it anew at each call, so what passes between
 * steps lies in the store and the ftn directory. The last two tests cover outbound names and the
 * network settings, without a choice of backend.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include "board/data/board_ini.h"
#include "board/data/ftn_store.h"
#include "board/data/message_store.h"
#include "board/network/message_text.h"
#include "board/network/outbound.h"
#include "board/network/packet.h"
#include "board/network/scan.h"
#include "board/network/toss.h"
#include "board/qwk/qwk_zip.h"
#include "tests/network/network_boards.h"

namespace nettest {
namespace {

using board::ftn::Packet;
using board::ftn::PackedMessage;

// On both backends: the network records live in the board's store.
class TwoBoards : public testing::TestWithParam<support::Backend> {
protected:
  // Opens the board for this one run and closes it on return. Lines from Toss and Scan gather in
  // the same `logged` and are not cleared between calls, so a count of them covers the whole test.
  board::ftn::TossReport Toss(const fs::path &directory) {
    board::Board board = board::Board::Open(directory);
    return board::ftn::Toss(board, [this](const std::string &line) { logged.push_back(line); });
  }
  board::ftn::ScanReport Scan(const fs::path &directory) {
    board::Board board = board::Board::Open(directory);
    return board::ftn::Scan(board, [this](const std::string &line) { logged.push_back(line); });
  }
  // Returns the message's number in its area, which Find and replyTo use. The network record goes
  // by the row's id instead, so a test that needs the record looks the id up.
  int Post(const fs::path &directory, board::NewMessage message) {
    board::Board board = board::Board::Open(directory);
    return board.Data().Messages().Post(message);
  }
  std::vector<board::MessageRow> Area(const fs::path &directory, int area) {
    board::Board board = board::Board::Open(directory);
    return board.Data().Messages().List(area);
  }
  std::optional<board::FtnMessage> Record(const fs::path &directory, int64_t id) {
    board::Board board = board::Board::Open(directory);
    return board::OpenFtnStore(board.Data())->ByMessage(id);
  }
  // A packet from A to B as another tosser would write it.
  static Packet FromA(std::vector<std::string> texts, const std::string &password = kPassword) {
    Packet packet;
    packet.header.from = {21, 1, 100, 0};
    packet.header.to = {21, 1, 200, 0};
    packet.header.password = password;
    for (std::string &text : texts) {
      PackedMessage message;
      message.origNet = 1;
      message.origNode = 100;
      message.destNet = 1;
      message.destNode = 200;
      message.dateTime = "31 Dec 26  12:00:00";
      message.to = "All";
      message.from = "Ann";
      message.subject = "Tossed";
      message.text = std::move(text);
      packet.messages.push_back(std::move(message));
    }
    return packet;
  }
  fs::path Inbound(const fs::path &directory) const { return directory / "ftn" / "inbound"; }

  // Made anew for every test and backend, so no test sees another's messages.
  NetworkBoards boards{GetParam()};
  std::vector<std::string> logged;
};

INSTANTIATE_TEST_SUITE_P(Backends, TwoBoards, testing::ValuesIn(support::kBackends), support::BackendName);

// Follows one message to B and its answer back to A. Each board numbers its own messages, so the
// thread travels as a MSGID: the answer's REPLY line carries the first message's MSGID, and A
// turns that back into its own number.
TEST_P(TwoBoards, EchomailCrossesWithItsMsgidAndAReplyComesBackWithReply) {
  board::NewMessage post;
  post.area = 9;
  post.from = "Sysop";
  post.subject = "Hello network";
  post.body = "From board A.\n";
  Post(boards.A(), post);
  EXPECT_EQ(Scan(boards.A()).messages, 1);
  EXPECT_EQ(Scan(boards.A()).messages, 0) << "a message goes once";
  ASSERT_EQ(NetworkBoards::Carry(boards.A(), boards.B()), 1);
  EXPECT_EQ(Toss(boards.B()).messages, 1);

  const auto onA = Area(boards.A(), 9);
  const auto onB = Area(boards.B(), 9);
  ASSERT_EQ(onB.size(), 1u);
  EXPECT_EQ(onB[0].subject, "Hello network");
  EXPECT_NE(onB[0].body.find("From board A.\n--- "), std::string::npos);
  EXPECT_NE(onB[0].body.find(" * Origin: The board at 21:1/100 (21:1/100)"), std::string::npos);
  const auto sent = Record(boards.A(), onA[0].id);
  const auto tossed = Record(boards.B(), onB[0].id);
  ASSERT_TRUE(sent && tossed);
  EXPECT_TRUE(sent->msgid.starts_with("21:1/100 "));
  EXPECT_EQ(tossed->msgid, sent->msgid);
  // SEEN-BY names both boards, while PATH names A alone: B adds itself when it passes a message
  // on, as the hub test shows.
  EXPECT_EQ(tossed->seenBy, "1/100 1/200");
  EXPECT_EQ(tossed->path, "1/100");
  EXPECT_NE(tossed->kludges.find("TZUTC: 0000"), std::string::npos);
  EXPECT_EQ(Scan(boards.B()).messages, 0) << "B's link is in the tossed message's SEEN-BY";

  post.from = "Bob";
  post.subject = "Re: Hello network";
  post.body = "From board B.\n";
  post.replyTo = onB[0].number;
  Post(boards.B(), post);
  EXPECT_EQ(Scan(boards.B()).messages, 1);
  ASSERT_EQ(NetworkBoards::Carry(boards.B(), boards.A()), 1);
  EXPECT_EQ(Toss(boards.A()).messages, 1);
  const auto back = Area(boards.A(), 9);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].replyTo, onA[0].number);
  EXPECT_EQ(Record(boards.A(), back[1].id)->reply, sent->msgid);
}

// A netmail's network address is not part of the posted message. It goes in a network record tied
// to the message's id, which has to be there before the scan.
TEST_P(TwoBoards, NetmailToAUserIsPrivateMailTheNewMailCheckFinds) {
  board::Board a = board::Board::Open(boards.A());
  board::NewMessage netmail;
  netmail.area = 10;
  netmail.from = "Sysop";
  // The name is matched without regard to case: `bob` arrives as Bob, the user's own spelling.
  netmail.to = "bob";
  netmail.subject = "Just for you";
  netmail.body = "Private.\n";
  netmail.isPrivate = true;
  const int number = a.Data().Messages().Post(netmail);
  const auto network = board::OpenFtnStore(a.Data());
  board::FtnMessage destination;
  destination.messageId = a.Data().Messages().Find(10, number)->id;
  destination.area = 10;
  destination.dupeKey = "local";
  destination.address = "21:1/200";
  network->Record(destination);
  EXPECT_EQ(Scan(boards.A()).messages, 1);
  EXPECT_EQ(Scan(boards.A()).messages, 0);
  ASSERT_EQ(NetworkBoards::Carry(boards.A(), boards.B()), 1);
  EXPECT_EQ(Toss(boards.B()).messages, 1);

  board::Board b = board::Board::Open(boards.B());
  const auto counts = b.Data().Messages().UnreceivedCounts("Bob");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].area, 10);
  const auto mail = b.Data().Messages().Unreceived(10, "Bob");
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_TRUE(mail[0].isPrivate);
  EXPECT_EQ(mail[0].to, "Bob");
  // Exactly the text posted: netmail gets no tear line or origin line, unlike the echomail above.
  EXPECT_EQ(mail[0].body, "Private.\n");
  EXPECT_TRUE(b.Data().Messages().After(10, 0, "Demo", 10).empty()) << "no one else reads it";
}

// The packet comes the second time under another file name, so the dupes are known by the messages
// and not by the file. The area tag in lower case finds the echo too.
TEST_P(TwoBoards, TheSamePacketTwiceAddsNothing) {
  // The second message has no MSGID: its dupe is known by its header and body.
  const std::string bytes = board::ftn::WritePacket(FromA({"AREA:zephyr.test\r\x01MSGID: 21:1/100 00000001\rOne\r",
                                                           "AREA:ZEPHYR.TEST\rNo MSGID here\r"}));
  WriteFile(Inbound(boards.B()) / "0001.pkt", bytes);
  EXPECT_EQ(Toss(boards.B()).messages, 2);
  EXPECT_FALSE(fs::exists(Inbound(boards.B()) / "0001.pkt")) << "a tossed file is deleted";
  WriteFile(Inbound(boards.B()) / "0002.pkt", bytes);
  const board::ftn::TossReport again = Toss(boards.B());
  EXPECT_EQ(again.messages, 0);
  EXPECT_EQ(again.dupes, 2);
  EXPECT_EQ(Area(boards.B(), 9).size(), 2u);
}

TEST_P(TwoBoards, APlainTypeTwoPacketWithoutZonesIsOfTheBoardsZone) {
  std::string bytes = board::ftn::WritePacket(FromA({"AREA:ZEPHYR.TEST\rOld software\r"}));
  // Clears the capability word and its copy (44 and 40) and both pairs of zone fields (34, 36 and
  // 46, 48), which leaves plain type 2. One byte is enough at 34 and 36, since zone 21 is stored
  // as 15 00. The sender then reads as 1/100 and matches the link 21:1/100 through the board's own
  // zone.
  for (size_t at : {34, 36, 40, 41, 44, 45, 46, 47, 48, 49}) bytes[at] = '\0';
  WriteFile(Inbound(boards.B()) / "0001.pkt", bytes);
  const board::ftn::TossReport report = Toss(boards.B());
  EXPECT_EQ(report.messages, 1);
  // What follows << is evaluated when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(report.bad.empty()) << report.bad.front();
}

TEST_P(TwoBoards, CharsetsAreConvertedAndAnUnknownOneIsLogged) {
  // The literals are split before CHRS because C is a hex digit: in one literal the escape would
  // take it in, as \x01C, and leave HRS.
  WriteFile(Inbound(boards.B()) / "0001.pkt",
            board::ftn::WritePacket(FromA({"AREA:ZEPHYR.TEST\r\x01" "CHRS: CP866 2\r\x8F\xE0\xA8\xA2\xA5\xE2\r",
                                           "AREA:ZEPHYR.TEST\r\x01" "CHRS: MAC 2\r\x82\r"})));
  EXPECT_EQ(Toss(boards.B()).messages, 2);
  const auto rows = Area(boards.B(), 9);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].body, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n");
  EXPECT_EQ(rows[1].body, "\xC3\xA9\n");
  // CP866 is known and logs nothing, so the one line is for MAC 2, whose message is kept and not
  // refused.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("charset \"MAC 2\" unknown, read as CP437"), std::string::npos);
}

std::string ZipWithName(const std::string &name, const std::string &bytes) {
  return board::qwk::ZipFiles({{name, bytes}});
}

// All the files wait in the inbound for a single toss, so one refusal must not stop the next file.
// Each goes to ftn/bad unchanged, with its reason beside it in a file such as 00000001.pkt.reason.
TEST_P(TwoBoards, HostileFilesGoWholeToBadWithTheirReason) {
  const std::string good = board::ftn::WritePacket(FromA({"AREA:ZEPHYR.TEST\rFine\r"}));
  std::string bigBody = "AREA:ZEPHYR.TEST\r";
  // 900 lines of 79 characters and a line end make 72000 bytes, the number in the expected reason;
  // the AREA line is not counted.
  for (int i = 0; i < 900; ++i) bigBody += std::string(79, 'x') + "\r"; // over the store's 64 KiB
  // A good message first: a refusal of the second must take it back.
  const std::string halfBad = board::ftn::WritePacket(FromA({"AREA:ZEPHYR.TEST\rFirst\r", bigBody}));
  std::string control = good;
  control[board::ftn::kPacketHeaderSize + 14 + 20] = '\x07';
  std::string lying = good;
  lying[board::ftn::kPacketHeaderSize] = '\x05';
  Packet unknown = FromA({"AREA:ZEPHYR.TEST\rHi\r"});
  unknown.header.from = {21, 1, 666, 0};
  struct Case {
    const char *name;
    std::string bytes;
    const char *reason;
  };
  // The reasons also fix which check speaks: the oversize file is all zeros, yet it is refused for
  // its size and not its contents, and the .tu0 bundle is known as ARJ by its first two bytes, 60
  // EA.
  const Case cases[] = {
      {"00000001.pkt", good.substr(0, 30), "truncated header"},
      {"00000002.pkt", good.substr(0, good.size() - 5), "truncated"},
      {"00000003.pkt", lying, "starts with 5, not 2"},
      {"00000004.pkt", halfBad, "the body is 72000 bytes long"},
      {"00000005.pkt", control, "control byte"},
      {"00000006.pkt", std::string(board::ftn::kMaxPacketBytes + 1, '\0'), "bigger than the limit"},
      {"00000007.pkt", board::ftn::WritePacket(FromA({"AREA:ZEPHYR.TEST\rHi\r"}, "wrong")), "password of 21:1/100 is wrong"},
      {"00000008.pkt", board::ftn::WritePacket(unknown), "not a link of this board"},
      {"1a2b3c4d.mo0", ZipWithName("../evil.pkt", good), "path name: ../evil.pkt"},
      {"1a2b3c4d.tu0", std::string("\x60\xEA") + good, "a bundle in ARJ"},
      {"1a2b3c4d.we0", ZipWithName("readme.txt", "hi"), "not a packet"},
  };
  for (const Case &c : cases) WriteFile(Inbound(boards.B()) / c.name, c.bytes);
  const board::ftn::TossReport report = Toss(boards.B());
  EXPECT_EQ(report.messages, 0);
  EXPECT_EQ(report.bad.size(), std::size(cases));
  EXPECT_TRUE(Area(boards.B(), 9).empty()) << "nothing half-tossed";
  for (const Case &c : cases) {
    const fs::path bad = boards.B() / "ftn" / "bad" / c.name;
    EXPECT_FALSE(fs::exists(Inbound(boards.B()) / c.name)) << c.name;
    ASSERT_TRUE(fs::exists(bad)) << c.name << " is kept, never deleted";
    EXPECT_EQ(ReadFile(bad), c.bytes) << c.name << " is moved as it was";
    EXPECT_NE(ReadFile(bad.string() + ".reason").find(c.reason), std::string::npos)
        << c.name << ": " << ReadFile(bad.string() + ".reason");
  }
  EXPECT_EQ(logged.size(), std::size(cases)) << "a log line each";
}

// An echo the board does not take from this link costs its own message and not the packet: the
// next message in it is still tossed.
TEST_P(TwoBoards, AnEchoFromALinkThatDoesNotFeedItIsDropped) {
  WriteFile(Inbound(boards.B()) / "0001.pkt",
            board::ftn::WritePacket(FromA({"AREA:OTHER.ECHO\rNot here\r", "AREA:ZEPHYR.TEST\rHere\r"})));
  const board::ftn::TossReport report = Toss(boards.B());
  EXPECT_EQ(report.messages, 1);
  EXPECT_EQ(report.dropped, 1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("OTHER.ECHO"), std::string::npos);
}

TEST_P(TwoBoards, AHubPassesEchomailOnAndRoutesNetmailForElsewhere) {
  // B feeds the echo to a third node too, and is A's way to it.
  WriteFile(boards.B() / "board.ini", ReadFile(boards.B() / "board.ini") + "link = 21:1/300 password-file=ftn/link.pw\n");
  {
    // The block closes this board before Toss opens it again.
    board::Board b = board::Board::Open(boards.B());
    board::OpenFtnStore(b.Data())->SetEcho(9, "ZEPHYR.TEST", {"21:1/100", "21:1/300"});
  }
  // The second text has no AREA line, so it is netmail. Its INTL line names the destination first,
  // then the sender, and decides the route: 21:1/300, although FromA puts node 200 in the
  // message's own header.
  WriteFile(Inbound(boards.B()) / "0001.pkt",
            board::ftn::WritePacket(FromA({"AREA:ZEPHYR.TEST\r\x01MSGID: 21:1/100 00000009\rPassing\rSEEN-BY: 1/100\r\x01PATH: 1/100\r",
                                           "\x01INTL 21:1/300 21:1/100\r\x01MSGID: 21:1/100 0000000a\rFor the third node\r"})));
  EXPECT_EQ(Toss(boards.B()).messages, 2);
  const board::ftn::ScanReport scan = Scan(boards.B());
  EXPECT_EQ(scan.messages, 2);
  EXPECT_EQ(scan.links, (std::map<std::string, int>{{"21:1/300", 2}})) << "nothing back to A, which sent them";
  EXPECT_EQ(Scan(boards.B()).messages, 0);

  const fs::path outbound = boards.B() / "ftn" / "outbound";
  // The file is named after the link in hex: net 1 is 0001 and node 300 is 012c.
  const std::string flow = ReadFile(outbound / "0001012c.flo");
  ASSERT_FALSE(flow.empty());
  // A flow line is a one-character mark, then the path; the cut drops the mark and the newline.
  const fs::path bundle = flow.substr(1, flow.find('\n') - 1);
  const auto files = board::qwk::UnzipEvery(ReadFile(bundle));
  ASSERT_EQ(files.size(), 1u);
  const Packet packet = board::ftn::ReadPacket(files[0].bytes);
  EXPECT_EQ(packet.header.to, (board::ftn::Address{21, 1, 300, 0}));
  EXPECT_EQ(packet.header.password, kPassword);
  ASSERT_EQ(packet.messages.size(), 2u);
  const board::ftn::MessageText echo = board::ftn::SplitText(packet.messages[0].text);
  EXPECT_EQ(echo.area, "ZEPHYR.TEST");
  EXPECT_EQ(board::ftn::Kludge(echo.kludges, "MSGID"), "21:1/100 00000009") << "passed on as it came";
  // SEEN-BY grows by B and the link it is sent to, PATH by B alone and at its end.
  EXPECT_EQ(echo.seenBy, (std::set<board::ftn::NetNode>{{1, 100}, {1, 200}, {1, 300}}));
  EXPECT_EQ(echo.pathOrder, (std::vector<board::ftn::NetNode>{{1, 100}, {1, 200}}));
  const board::ftn::MessageText netmail = board::ftn::SplitText(packet.messages[1].text);
  EXPECT_TRUE(netmail.area.empty());
  EXPECT_EQ(board::ftn::Kludge(netmail.kludges, "INTL"), "21:1/300 21:1/100");
  ASSERT_TRUE(board::ftn::Kludge(netmail.kludges, "Via"));
  EXPECT_TRUE(board::ftn::Kludge(netmail.kludges, "Via")->starts_with("21:1/200 @"));
  EXPECT_EQ(packet.messages[1].attribute & board::ftn::kAttributePrivate, board::ftn::kAttributePrivate);
}

// The area is gone but A still sends its echo. The message counts as dropped, which keeps the
// packet from being refused.
TEST_P(TwoBoards, AnEchoWhoseAreaWasRemovedTakesNothingAndRefusesNothing) {
  {
    board::Board b = board::Board::Open(boards.B());
    ASSERT_TRUE(b.Data().RemoveArea(9));
  }
  WriteFile(Inbound(boards.B()) / "0001.pkt", board::ftn::WritePacket(FromA({"AREA:ZEPHYR.TEST\rGone\r"})));
  const board::ftn::TossReport report = Toss(boards.B());
  EXPECT_TRUE(report.bad.empty()) << report.bad.front();
  EXPECT_EQ(report.dropped, 1);
}

// A .bsy file means that the link is in use. The scan throws without a flow file and leaves the
// message unsent, so a later scan still finds it. The file names come from B's address: net 1 and
// node 200 give 000100c8.
TEST_P(TwoBoards, ScanLeavesABusyLinkAlone) {
  board::NewMessage post;
  post.area = 9;
  post.from = "Sysop";
  post.subject = "Waits";
  post.body = "Later.\n";
  Post(boards.A(), post);
  fs::create_directories(boards.A() / "ftn" / "outbound");
  WriteFile(boards.A() / "ftn" / "outbound" / "000100c8.bsy", "");
  EXPECT_THROW(Scan(boards.A()), board::BoardError);
  EXPECT_TRUE(fs::exists(boards.A() / "ftn" / "outbound" / "000100c8.bsy")) << "binkd's lock is binkd's";
  EXPECT_FALSE(fs::exists(boards.A() / "ftn" / "outbound" / "000100c8.flo"));
  fs::remove(boards.A() / "ftn" / "outbound" / "000100c8.bsy");
  EXPECT_EQ(Scan(boards.A()).messages, 1) << "the message waited for the next scan";
  EXPECT_FALSE(fs::exists(boards.A() / "ftn" / "outbound" / "000100c8.bsy")) << "the scan's own lock is gone";
}

// Net and node are four hex digits each: 5020 is 139c. A zone other than the board's own 21 adds
// itself to the directory as three hex digits; a point gets a directory named after its node and a
// base of eight digits. The bundle name joins the given number in hex, two letters of the weekday
// and a digit, 0 here because the directory does not exist and no name is taken.
TEST(Outbound, NamesAsBinkdLooksForThem) {
  using board::ftn::PlaceOf;
  const struct {
    board::ftn::Address link;
    const char *directory;
    const char *base;
  } cases[] = {
      {{21, 1, 100, 0}, "out", "00010064"},
      {{2, 5020, 1, 0}, "out.002", "139c0001"},
      {{21, 1, 100, 3}, "out/00010064.pnt", "00000003"},
      {{4095, 65535, 65535, 0}, "out.fff", "ffffffff"},
  };
  for (const auto &c : cases) {
    const board::ftn::OutboundPlace place = PlaceOf("out", 21, c.link);
    EXPECT_EQ(place.directory, c.directory) << board::ftn::ToString(c.link);
    EXPECT_EQ(place.base, c.base) << board::ftn::ToString(c.link);
  }
  // 2026-12-31 was a Thursday.
  EXPECT_EQ(board::ftn::FreeBundleName(fs::temp_directory_path() / "no-such-outbound", 0x1a2b3c4d, 1798746266), "1a2b3c4d.th0");
}

// Address and link lines add up: those written here follow the ones already in the file, in order.
TEST(FtnSettings, LinksAddressesAndRefusals) {
  NetworkBoards boards;
  const fs::path ini = boards.A() / "board.ini";
  const std::string base = ReadFile(ini);
  WriteFile(ini, base + "address = 2:5020/1.3\nlink = 2:5020/1 host=127.0.0.1:24554\ntoss on arrival = yes\n");
  const board::FtnSettings settings = board::ReadFtnSettings(ini);
  EXPECT_EQ(settings.addresses, (std::vector<std::string>{"21:1/100", "2:5020/1.3"}));
  ASSERT_EQ(settings.links.size(), 2u);
  EXPECT_EQ(settings.links[0].passwordFile, "ftn/link.pw");
  EXPECT_EQ(settings.links[1].host, "127.0.0.1:24554");
  EXPECT_TRUE(settings.tossOnArrival);
  for (const char *line : {"address = 21:1\n", "address = 0:1/1\n", "link = 21:1/100 password=plain\n", "scan on post = maybe\n", "binkp = 24554\n"}) {
    // Starts again from the base each time, so the file holds one bad line and the exception
    // belongs to it.
    WriteFile(ini, base + line);
    EXPECT_THROW(board::ReadFtnSettings(ini), board::BoardError) << line;
  }
}

} // namespace
} // namespace nettest
