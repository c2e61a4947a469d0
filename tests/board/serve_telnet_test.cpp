// The telnet layer on byte buffers: the opening negotiation, what reaches the caller's
// input, the window size and terminal type, escaping on the way out, and that nothing a
// client sends can break it.
#include "board/links/telnet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace std::string_literals;

constexpr char IAC = '\xff', WILL = '\xfb', WONT = '\xfc', DO = '\xfd', DONT = '\xfe', SB = '\xfa', SE = '\xf0';
constexpr char ECHO_ = '\x01', SGA = '\x03', NAWS = '\x1f', TTYPE = '\x18', BINARY = '\x00', LINEMODE = '\x22';

std::string Naws(int columns, int rows) {
  std::string body{static_cast<char>(columns >> 8), static_cast<char>(columns & 0xFF), static_cast<char>(rows >> 8),
                   static_cast<char>(rows & 0xFF)};
  std::string escaped;
  for (char c : body) {
    escaped += c;
    if (c == IAC) escaped += IAC;
  }
  return std::string{IAC, SB, NAWS} + escaped + std::string{IAC, SE};
}

struct Connection : ::testing::Test {
  board::Telnet telnet;
  // The opening negotiation is checked once; the other tests start after it.
  void SetUp() override { opening = telnet.TakeOutput(); }
  std::string opening;
};

TEST_F(Connection, OpensWithEchoAndSgaOfferedAndWindowAndTypeAsked) {
  EXPECT_EQ(opening, (std::string{IAC, WILL, ECHO_, IAC, WILL, SGA, IAC, DO, SGA, IAC, DO, NAWS, IAC, DO, TTYPE}));
}

TEST_F(Connection, DataBytesReachTheCallerWithoutCommands) {
  telnet.Receive("ab"s + IAC + IAC + "c" + IAC + '\xf6' /* AYT */ + "\x1b[A" + IAC + WILL + SGA + "d");
  EXPECT_EQ(telnet.TakeInput(), "ab\xff"s + "c\x1b[Ad");
  EXPECT_EQ(telnet.TakeInput(), "");
}

TEST_F(Connection, EnterArrivesAsALoneCarriageReturnEvenWhenSplit) {
  struct Case {
    std::vector<std::string> pieces;
    std::string input;
  } cases[] = {
      {{"x\r"s + '\0' + "y"}, "x\ry"},
      {{"x\r\ny"}, "x\ry"},
      {{"x\r", "\n", "y"}, "x\ry"},
      {{"\r", "\0"s, "\r", "\0"s}, "\r\r"},
      {{"\r\r\n"}, "\r\r"},
      {{"\n\0"s}, "\n\0"s}, // without a CR before them, LF and NUL are data
  };
  for (const auto &c : cases) {
    board::Telnet fresh;
    for (const auto &piece : c.pieces) fresh.Receive(piece);
    EXPECT_EQ(fresh.TakeInput(), c.input);
  }
}

TEST_F(Connection, WindowSizeComesFromNaws) {
  EXPECT_EQ(telnet.Rows(), 0);
  telnet.Receive(std::string{IAC, WILL, NAWS} + Naws(80, 30));
  EXPECT_EQ(telnet.Columns(), 80);
  EXPECT_EQ(telnet.Rows(), 30);
  EXPECT_EQ(telnet.WindowReports(), 1u);

  // A resize, one byte at a time, with a value that holds an IAC byte.
  for (char c : Naws(0xFF, 15)) telnet.Receive(std::string(1, c));
  EXPECT_EQ(telnet.Columns(), 0xFF);
  EXPECT_EQ(telnet.Rows(), 15);
  EXPECT_EQ(telnet.TakeInput(), "");

  // A window past the bound every link keeps is used up to it.
  for (auto [columns, rows] : {std::pair{0x1FF, 30000}, std::pair{0xFFFF, 0xFFFF}, std::pair{256, 255}}) {
    telnet.Receive(Naws(columns, rows));
    EXPECT_EQ(telnet.Columns(), 255) << columns;
    EXPECT_EQ(telnet.Rows(), 255) << rows;
  }
  telnet.Receive(Naws(0xFF, 15));

  // A zero means unknown; a report of the wrong length is ignored.
  telnet.Receive(Naws(100, 0));
  EXPECT_EQ(telnet.Columns(), 100);
  EXPECT_EQ(telnet.Rows(), 15);
  telnet.Receive(std::string{IAC, SB, NAWS, 0, 90, 0, IAC, SE});
  EXPECT_EQ(telnet.Columns(), 100);
  EXPECT_EQ(telnet.Rows(), 15);
}

TEST_F(Connection, TerminalTypeIsAskedForWhenTheClientOffersIt) {
  telnet.Receive(std::string{IAC, WILL, TTYPE});
  EXPECT_EQ(telnet.TakeOutput(), (std::string{IAC, SB, TTYPE, 1, IAC, SE}));
  telnet.Receive(std::string{IAC, SB, TTYPE, 0} + "XTERM\x1b[2J" + std::string{IAC, SE});
  EXPECT_EQ(telnet.TerminalType(), "XTERM[2J"); // control bytes are not kept
}

TEST_F(Connection, OutputIsEscapedAndABareCarriageReturnIsPadded) {
  telnet.Send("a\xff"s + "b\r\nc\rd\r");
  EXPECT_EQ(telnet.TakeOutput(), "a\xff\xff"s + "b\r\nc\r" + '\0' + "d\r" + '\0');

  // In binary mode a CR is sent as it is.
  telnet.Receive(std::string{IAC, DO, BINARY});
  EXPECT_EQ(telnet.TakeOutput(), (std::string{IAC, WILL, BINARY}));
  telnet.Send("c\rd\xff");
  EXPECT_EQ(telnet.TakeOutput(), "c\rd\xff\xff");
}

TEST_F(Connection, OptionsWeDoNotKnowAreRefused) {
  telnet.Receive(std::string{IAC, WILL, LINEMODE, IAC, DO, '\x2a'});
  EXPECT_EQ(telnet.TakeOutput(), (std::string{IAC, DONT, LINEMODE, IAC, WONT, '\x2a'}));
}

TEST_F(Connection, ASubnegotiationPastSixteenKilobytesEndsTheConnectionAndNoneOfItIsInput) {
  // In pieces as a client sends them, IAC IAC as one byte: 16384 bytes after the option fit.
  telnet.Receive(std::string{IAC, SB, TTYPE, 0} + std::string(8000, 'x'));
  telnet.Receive(std::string{IAC, IAC} + std::string(8382, 'y'));
  EXPECT_FALSE(telnet.Failed());
  // An option numbered as IAC is no command.
  telnet.Receive(std::string{IAC, SE, 'a', IAC, DO, IAC, IAC, SB, NAWS} + std::string(16384, 'z'));
  EXPECT_FALSE(telnet.Failed()) << "each subnegotiation counts alone";
  telnet.Receive("zzz");
  EXPECT_TRUE(telnet.Failed());
  EXPECT_EQ(telnet.TakeInput(), "a");
  telnet.Receive("after");
  EXPECT_EQ(telnet.TakeInput(), "");
}

// Random bytes, heavy on IAC and option codes, in random pieces: nothing breaks, and the
// caller never gets more data bytes than were sent.
TEST(TelnetNoise, RandomStreamsNeverBreakIt) {
  std::mt19937 random(7);
  const std::string alphabet = std::string{IAC, WILL, WONT, DO, DONT, SB, SE, NAWS, TTYPE, ECHO_, SGA, BINARY} +
                               "\r\n" + std::string(1, '\0') + "az\x1b";
  for (int round = 0; round < 300; ++round) {
    board::Telnet telnet;
    size_t sent = 0, received = 0;
    for (int piece = 0; piece < 40; ++piece) {
      std::string bytes(random() % 64, '\0');
      for (char &c : bytes) c = random() % 4 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
      telnet.Receive(bytes);
      sent += bytes.size();
      received += telnet.TakeInput().size();
      telnet.Send(bytes);
      telnet.TakeOutput();
    }
    EXPECT_LE(received, sent);
    EXPECT_GE(telnet.Rows(), 0);
    EXPECT_LE(telnet.Rows(), 0xFFFF);
  }
}

} // namespace
