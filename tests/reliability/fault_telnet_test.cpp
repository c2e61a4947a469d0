// A client that sends a subnegotiation longer than the protocol layer keeps (16 KB): the
// connection is given up, and nothing of the subnegotiation reaches the caller's input.
// (Before, libtelnet dropped back to data at its buffer's end and the rest of the
// subnegotiation arrived as typed bytes.)
#include <gtest/gtest.h>

#include <string>

#include "board/links/telnet.h"

namespace {

constexpr char IAC = '\xff', SB = '\xfa', SE = '\xf0', NAWS = '\x1f';

std::string Subnegotiation(const std::string &body) { return std::string{IAC, SB, NAWS} + body + std::string{IAC, SE}; }

TEST(OverlongSubnegotiation, EndsTheConnectionAndNoneOfItBecomesInput) {
  for (size_t pieceSize : {size_t{1} << 20, size_t{4096}, size_t{1}}) {
    board::Telnet telnet;
    const std::string tail = "Demo\rsecret\r";
    const std::string stream = "ok" + Subnegotiation(std::string(20000, 'x') + tail) + "after";
    std::string input;
    for (size_t at = 0; at < stream.size(); at += pieceSize) {
      telnet.Receive(std::string_view(stream).substr(at, pieceSize));
      input += telnet.TakeInput();
    }
    EXPECT_TRUE(telnet.Failed()) << pieceSize;
    EXPECT_EQ(input, "ok") << pieceSize;
  }
}

TEST(OverlongSubnegotiation, OneThatFitsIsTakenWhole) {
  board::Telnet telnet;
  telnet.Receive("a" + Subnegotiation(std::string(16000, 'x')) + "b");
  EXPECT_FALSE(telnet.Failed());
  EXPECT_EQ(telnet.TakeInput(), "ab");
}

} // namespace
