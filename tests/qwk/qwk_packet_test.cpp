/*
 * Builds QWK packets from hand-made messages and reads them back with the tests' own reader, so
 * the writer is checked against a separate decoding of the format. Info and Make supply the input,
 * and PackAndUnzip takes it through BuildPacket and ZipFiles and back to a map of entry name to
 * bytes. The tests then look at one entry at a time: the control file, the message headers and
 * text blocks, and the indexes that point into them. MbfSingle and the id functions are called
 * directly, without a packet. The locale test changes state of the whole process and has to put it
 * back before it can return.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "board/qwk/qwk_packet.h"
#include "board/qwk/qwk_zip.h"
#include "tests/qwk/qwk_reader.h"

namespace {

using board::qwk::Message;
using board::qwk::PacketInfo;

// The values are picked to show formatting: 9:05:07 needs zero padding, day 23 cannot pass for a
// month, the caller's mixed case shows the upper-casing, and conference 300 does not fit in one
// byte.
PacketInfo Info() {
  PacketInfo info;
  info.boardName = "Zephyr Test Board";
  info.place = "Springfield, OR";
  info.phone = "telnet 127.0.0.1";
  info.sysop = "Sam Sysop";
  info.id = "ZEPHYR";
  info.made = {2026, 12, 23, 9, 5, 7};
  info.caller = "Demo User";
  info.conferences = {{1, "General"}, {5, "Local Programming Chat"}, {300, "Wide"}};
  return info;
}

// Flags and reference keep their defaults, so a test sets only those it is about. Text is passed
// as given, usually without a final newline, which leaves ending the last line to the packer.
Message Make(int conference, int number, std::string to, std::string subject, std::string text) {
  Message m;
  m.conference = conference;
  m.number = number;
  m.written = {2026, 3, 4, 17, 8, 0};
  m.to = std::move(to);
  m.from = "Alice";
  m.subject = std::move(subject);
  m.text = std::move(text);
  return m;
}

// Callers fetch entries with at(), so an entry the packer left out throws and fails the test.
std::map<std::string, std::string> PackAndUnzip(const PacketInfo &info, const std::vector<Message> &messages) {
  return qwktest::Unzip(board::qwk::ZipFiles(board::qwk::BuildPacket(info, messages)));
}

TEST(QwkPacket, ControlDatListsTheBoardTheCallerAndEveryConference) {
  PacketInfo info = Info();
  info.news = "Line one\nLine two\n";
  const auto files = PackAndUnzip(info, {Make(1, 7, "All", "Hi", "x")});
  const auto control = qwktest::ReadControl(files.at("CONTROL.DAT"));
  EXPECT_EQ(control.boardName, "Zephyr Test Board");
  EXPECT_EQ(control.place, "Springfield, OR");
  EXPECT_EQ(control.phone, "telnet 127.0.0.1");
  EXPECT_EQ(control.sysopLine, "Sam Sysop,Sysop");
  EXPECT_EQ(control.serialAndId, "0,ZEPHYR");
  EXPECT_EQ(control.madeAt, "12-23-2026,09:05:07");
  EXPECT_EQ(control.caller, "DEMO USER");
  EXPECT_EQ(control.lines[7], "");
  EXPECT_EQ(control.lines[8], "0");
  EXPECT_EQ(control.messageCount, 1);
  const std::vector<std::pair<int, std::string>> expected{{1, "General"}, {5, "Local Programming Chat"}, {300, "Wide"}};
  EXPECT_EQ(control.conferences, expected);
  // Only the middle of the three text file slots is named, because news alone was set; the others
  // stay as empty lines to hold their places.
  EXPECT_EQ(control.textFiles, (std::vector<std::string>{"", "NEWS", ""}));
  EXPECT_EQ(files.at("NEWS"), "Line one\r\nLine two\r\n");
  EXPECT_EQ(files.count("WELCOME"), 0u);
  EXPECT_NE(files.at("DOOR.ID").find("SYSTEM = Zephyr Test Board\r\n"), std::string::npos);
}

TEST(QwkPacket, HeadersCarryEveryFieldAndTheBlockCountsCoverTheText) {
  Message privateOne = Make(300, 1234567, "Demo User", "Private words", "");
  privateOne.isPrivate = true;
  privateOne.reference = 88;
  Message readOne = Make(1, 2, "All", "Read already", "short");
  readOne.isRead = true;
  const std::string longLine(300, 'q'); // three text blocks
  const std::vector<Message> messages{Make(5, 41, "All", "Welcome", "Hello there.\nSecond line."), privateOne, readOne,
                                      Make(1, 3, "Bob", "Long", longLine)};
  const auto files = PackAndUnzip(Info(), messages);
  const std::string &data = files.at("MESSAGES.DAT");
  ASSERT_EQ(data.size() % 128, 0u);
  const auto headers = qwktest::ReadMessages(data);
  // The loop below indexes expected by header, so the count must be settled first.
  ASSERT_EQ(headers.size(), 4u);

  struct Expected {
    char status;
    const char *number, *to, *subject, *reference, *blocks;
    uint16_t conference;
  };
  // Block counts include the header block. The first text is 12 + 1 + 12 + 1 = 26 bytes with its
  // line ends, one block, so 2; the 300 q's and their line end make 301 bytes, three blocks, so 4.
  const Expected expected[] = {{' ', "41", "All", "Welcome", "", "2", 5},
                               {'+', "1234567", "Demo User", "Private words", "88", "2", 300},
                               {'-', "2", "All", "Read already", "", "2", 1},
                               {' ', "3", "Bob", "Long", "", "4", 1}};
  for (size_t i = 0; i < headers.size(); ++i) {
    SCOPED_TRACE(i);
    const auto &h = headers[i];
    EXPECT_EQ(h.status, expected[i].status);
    EXPECT_EQ(h.number, expected[i].number);
    EXPECT_EQ(h.date, "03-04-26");
    EXPECT_EQ(h.time, "17:08");
    EXPECT_EQ(h.to, expected[i].to);
    EXPECT_EQ(h.from, "Alice");
    EXPECT_EQ(h.subject, expected[i].subject);
    EXPECT_EQ(h.password, "");
    EXPECT_EQ(h.reference, expected[i].reference);
    EXPECT_EQ(h.blocks, expected[i].blocks);
    EXPECT_EQ(h.active, 0xE1);
    EXPECT_EQ(h.conference, expected[i].conference);
    EXPECT_EQ(h.packetPlace, i + 1);
  }
  // Lines end with E3h, never CR or LF; the last block is space-padded.
  EXPECT_EQ(headers[0].lines, (std::vector<std::string>{"Hello there.", "Second line."}));
  EXPECT_EQ(headers[0].rawText.substr(0, 26), "Hello there.\xE3Second line.\xE3");
  EXPECT_EQ(headers[0].rawText.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(headers[0].rawText.back(), ' ');
  EXPECT_EQ(headers[3].lines, std::vector<std::string>{longLine});
  // An empty text still takes one block, holding a single line end, which reads back as one empty
  // line.
  EXPECT_EQ(headers[1].lines, std::vector<std::string>{""});
}

TEST(QwkPacket, LongFieldsGoIntoQwkeLinesAtTheTopOfTheText) {
  const std::string longTo = "Somebody With A Really Long Name";
  const std::string longSubject = "A subject that does not fit in twenty-five";
  const auto files = PackAndUnzip(Info(), {Make(1, 9, longTo, longSubject, "Body.")});
  const auto headers = qwktest::ReadMessages(files.at("MESSAGES.DAT"));
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].to, longTo.substr(0, 25));
  EXPECT_EQ(headers[0].subject, longSubject.substr(0, 25));
  // Both values overrun the 25 characters of a header field, so the header keeps the cut form and
  // the text opens with the full one. The blank line parts these from the body.
  EXPECT_EQ(headers[0].lines, (std::vector<std::string>{"To: " + longTo, "Subject: " + longSubject, "", "Body."}));
}

TEST(QwkPacket, IndexesPointAtEachMessagesHeaderBlockAndPersonalHoldsTheCallersMail) {
  const std::vector<Message> messages{Make(1, 1, "All", "a", std::string(200, 'a')), Make(5, 2, "DEMO USER", "b", "b"),
                                      Make(1, 3, "demo user", "c", std::string(129, 'c')), Make(300, 4, "Else", "d", "d")};
  const auto files = PackAndUnzip(Info(), messages);
  const auto headers = qwktest::ReadMessages(files.at("MESSAGES.DAT"));
  ASSERT_EQ(headers.size(), 4u);
  // Blocks count from 1 and the first message starts at 2. Its 200 characters and line end fill
  // two blocks after the header, so the next starts at 2 + 3 = 5, then 5 + 2 = 7, and 130 bytes of
  // text put the last at 7 + 3 = 10.
  EXPECT_EQ(headers[0].firstBlock, 2u);
  EXPECT_EQ(headers[1].firstBlock, 5u);
  EXPECT_EQ(headers[2].firstBlock, 7u);
  EXPECT_EQ(headers[3].firstBlock, 10u);

  auto blocks = [](const std::vector<qwktest::IndexRecord> &records) {
    std::vector<std::pair<double, int>> out;
    for (const auto &r : records) out.emplace_back(r.block, r.conference);
    return out;
  };
  using Records = std::vector<std::pair<double, int>>;
  EXPECT_EQ(blocks(qwktest::ReadIndex(files.at("001.NDX"))), (Records{{2.0, 1}, {7.0, 1}}));
  EXPECT_EQ(blocks(qwktest::ReadIndex(files.at("005.NDX"))), (Records{{5.0, 5}}));
  // A record has one byte for the conference, so 300 is stored as 44; the full number survives in
  // the entry's name.
  EXPECT_EQ(blocks(qwktest::ReadIndex(files.at("300.NDX"))), (Records{{10.0, 300 & 0xFF}}));
  // "DEMO USER" and "demo user" both match the caller "Demo User", and the records keep packet
  // order across conferences.
  EXPECT_EQ(blocks(qwktest::ReadIndex(files.at("PERSONAL.NDX"))), (Records{{5.0, 5}, {7.0, 1}}));
  // Only what the packet holds: no index for a conference without messages.
  EXPECT_EQ(files.size(), 7u); // CONTROL.DAT, MESSAGES.DAT, three NDX, PERSONAL.NDX, DOOR.ID
}

// In a Turkish locale tolower('I') is the dotless i, so a name compared through the
// locale misses the caller's mail that the store itself counts as theirs.
TEST(QwkPacket, PersonalMailMatchesTheCallerWhateverTheProcessLocale) {
  // The process id keeps test runs side by side out of each other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qwk-locale-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string make = "localedef -i tr_TR -f ISO-8859-9 " + (dir / "tr_TR.ISO-8859-9").string() + " >/dev/null 2>&1";
  ::setenv("LOCPATH", dir.c_str(), 1);
  // The locale must be compiled before setlocale can find it through LOCPATH; if either step
  // fails, the test is skipped.
  const bool turkish = std::system(make.c_str()) == 0 && std::setlocale(LC_CTYPE, "tr_TR.ISO-8859-9") != nullptr;
  PacketInfo info = Info();
  info.caller = "ivan ivanov";
  const auto files = turkish ? PackAndUnzip(info, {Make(1, 1, "IVAN IVANOV", "a", "a")}) : decltype(PackAndUnzip(info, {})){};
  // The locale belongs to the whole process, and GTEST_SKIP and a failed ASSERT return at once, so
  // everything is restored before either can run.
  std::setlocale(LC_CTYPE, "C");
  ::unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);
  if (!turkish) GTEST_SKIP() << "no tr_TR locale could be made (the locales package)";
  ASSERT_EQ(files.count("PERSONAL.NDX"), 1u);
  EXPECT_EQ(qwktest::ReadIndex(files.at("PERSONAL.NDX")).size(), 1u);
  // Upper-casing must avoid the locale too: Turkish rules turn i into a dotted capital, not a
  // plain I.
  EXPECT_NE(files.at("CONTROL.DAT").find("\r\nIVAN IVANOV\r\n"), std::string::npos);
}

TEST(QwkPacket, MbfSinglesOfWholeNumbers) {
  struct Case {
    uint32_t value;
    std::array<uint8_t, 4> bytes;
  };
  // The last byte is 80h plus the number of significant bits, and the leading 1 bit is implied.
  // Ten is 1010 in binary: four bits give 84h, and the 010 after the leading 1 gives 20h. Zero is
  // all zero bytes.
  const Case cases[] = {{0, {0, 0, 0, 0}},          {1, {0, 0, 0, 0x81}},         {2, {0, 0, 0, 0x82}},
                        {3, {0, 0, 0x40, 0x82}},    {10, {0, 0, 0x20, 0x84}},     {128, {0, 0, 0, 0x88}},
                        {0xFFFFFF, {0xFF, 0xFF, 0x7F, 0x98}}, {0x800001, {1, 0, 0, 0x98}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const auto bytes = board::qwk::MbfSingle(c.value);
    EXPECT_EQ(bytes, c.bytes);
    // Decoding back also proves the reader's conversion, which the index test relies on.
    EXPECT_EQ(qwktest::MbfToDouble(bytes.data()), static_cast<double>(c.value));
  }
}

TEST(QwkPacket, QwkIdsFromBoardNames) {
  // Characters other than letters and digits go, the rest is upper-cased and cut to eight, and a
  // name that leaves nothing becomes BOARD.
  const std::pair<const char *, const char *> cases[] = {
      {"Zephyr BBS", "ZEPHYRBB"}, {"a-b c", "ABC"}, {"!!!", "BOARD"}, {"", "BOARD"}, {"x1", "X1"}};
  for (const auto &[name, id] : cases) EXPECT_EQ(board::qwk::QwkIdFromName(name), id) << name;
  EXPECT_TRUE(board::qwk::ValidQwkId("ZEPHYR"));
  for (const char *bad : {"", "NINECHARS", "A/B", "..", "A B"}) EXPECT_FALSE(board::qwk::ValidQwkId(bad)) << bad;
}

} // namespace
