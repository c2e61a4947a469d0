// The browser's side as bytes: request heads, the handshake key, the Origin check, the
// client's frames (whole, split, faulty) and the page's resize message.
#include "board/links/web_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace board::web {
namespace {

// A client frame: masked, as a browser sends it.
std::string ClientFrame(uint8_t first, std::string_view payload, std::string mask = "\x11\x22\x33\x44") {
  // `first` is the frame's whole first byte, the final bit 0x80 plus the opcode: 0x81 is a
  // complete text, 0x01 a text with more to come, 0x80 the last continuation. Callers can thus
  // build faulty frames too.
  std::string frame(1, static_cast<char>(first));
  const size_t size = payload.size();
  // The second byte carries the mask bit and either the length itself or a marker for a longer
  // field, high byte first. A payload of 300 bytes gives 0xFE 0x01 0x2C.
  if (size < 126) {
    frame += static_cast<char>(0x80 | size);
  } else if (size <= 0xFFFF) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
  }
  frame += mask;
  // The four mask bytes repeat over the payload; the same XOR in the reader restores it.
  for (size_t i = 0; i < size; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

// Drains the reader until Next has nothing more, so a caller gets every message that the bytes fed
// so far have completed.
std::vector<Message> ReadAll(FrameReader &reader) {
  std::vector<Message> messages;
  while (auto message = reader.Next()) messages.push_back(*message);
  return messages;
}

TEST(WebRequest, ParsesTheRequestLineAndHeadersAndRefusesWhatIsNotHttp) {
  // The head is passed without the blank line that ends it on the wire. The blanks around
  // "websocket" are there to be trimmed.
  auto request = ParseRequest("GET /ws?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8023\r\nConnection: keep-alive, Upgrade\r\n"
                              "upgrade:  websocket \r\nSec-WebSocket-Version: 13");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->target, "/ws?x=1");
  EXPECT_EQ(request->Header("HOST"), "127.0.0.1:8023");
  EXPECT_EQ(request->Header("Upgrade"), "websocket");
  // HeaderHas looks for one item of a comma-separated list, here the second of "keep-alive,
  // Upgrade", with case ignored in both name and item.
  EXPECT_TRUE(request->HeaderHas("connection", "upgrade"));
  EXPECT_FALSE(request->HeaderHas("Connection", "close"));
  EXPECT_FALSE(request->Header("Origin"));

  // Two blanks in a row leave an empty target, and a parenthesis may not stand in a method. The
  // literal "a\x01" "b" is split because a hex escape would otherwise swallow the b.
  for (const char *bad : {"", "GET / HTTP/2.0", "GET /", "GET  / HTTP/1.1", "GET x HTTP/1.1", "G(T / HTTP/1.1",
                          "GET / HTTP/1.1\r\nNo colon here", "GET / HTTP/1.1\r\n: empty name",
                          "GET / HTTP/1.1\r\nHost: a\x01" "b", "GET / HTTP/1.1\r\nBad name: x"}) {
    EXPECT_FALSE(ParseRequest(bad)) << bad;
  }
}

TEST(WebHandshake, AcceptKeyIsTheOneBrowsersCheck) {
  // The worked example of RFC 6455, section 1.3.
  EXPECT_EQ(AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebHandshake, OnlyThePagesOwnOriginMayUpgrade) {
  struct Case {
    std::optional<std::string> origin, host;
    bool tls, allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8023", "127.0.0.1:8023", false, true},
      {"HTTP://Board.Example:8023", "board.example:8023", false, true},
      {"https://board.example", "board.example", true, true},
      {"http://board.example", "board.example", true, false}, // a page without TLS on a TLS board
      {"https://board.example", "board.example", false, true}, // the page of a TLS proxy in front
      {"https://evil.example", "board.example", false, false},
      {"http://evil.example", "127.0.0.1:8023", false, false},
      {"http://127.0.0.1:8024", "127.0.0.1:8023", false, false},
      {"null", "127.0.0.1:8023", false, false},
      {std::nullopt, "127.0.0.1:8023", false, false},
      {"http://", "", false, false},
      {"http://127.0.0.1:8023", std::nullopt, false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(SameOrigin(c.origin, c.host, c.tls), c.allowed) << c.origin.value_or("(none)");
  }
}

TEST(WebUtf8, StrictUtf8OnlyIsValid) {
  // The last entry is U+FFFF: a noncharacter, but still well-formed UTF-8.
  for (const char *good : {"", "plain", "\xc3\xa9", "\xe2\x94\x8c", "\xf0\x9f\x98\x80", "\xef\xbf\xbf"}) {
    EXPECT_TRUE(ValidUtf8(good)) << good;
  }
  // In order: a lone continuation byte, a cut sequence, two overlong forms, a surrogate, a code
  // point past U+10FFFF, a five-byte form, a cut box character and a byte UTF-8 never uses.
  for (const char *bad : {"\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xf8\x88\x80\x80\x80", "\xe2\x94", "a\xffz"}) {
    EXPECT_FALSE(ValidUtf8(bad)) << bad;
  }
}

TEST(WebFrames, ServerFramesCarryTheirLengthInEachForm) {
  // The sizes sit on both sides of each change of form: 125 is the last to fit the two-byte
  // header, 126 and 65535 use four bytes, 65536 needs ten.
  for (size_t size : {size_t{0}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}}) {
    const std::string frame = EncodeFrame(kBinary, std::string(size, 'x'));
    const size_t header = size < 126 ? 2 : size <= 0xFFFF ? 4 : 10;
    ASSERT_EQ(frame.size(), header + size) << size;
    EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x82);
    EXPECT_EQ(static_cast<uint8_t>(frame[1]) & 0x80, 0) << "a server's frames are not masked";
  }
  // The payload is the close code, high byte first: 0x03EF is 1007.
  EXPECT_EQ(CloseFrame(kCloseBadData), std::string("\x88\x02\x03\xef", 4));
}

TEST(WebFrames, MessagesComeWholeHoweverTheBytesAreSplit) {
  // The third frame opens a text, the fourth is a pong in between, and the fifth ends the text.
  // The box character is cut after two of its three bytes, so UTF-8 can't be judged fragment by
  // fragment.
  const std::string stream = ClientFrame(0x81, "dHello") + ClientFrame(0x89, "ping") +
                             ClientFrame(0x01, "d\xe2\x94") + ClientFrame(0x8A, "") + ClientFrame(0x80, "\x8c!") +
                             ClientFrame(0x82, std::string(300, 'b'));
  // One byte at a time stops inside every header, length field and mask; the last size feeds
  // everything at once.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
    FrameReader reader;
    std::vector<Message> messages;
    for (size_t at = 0; at < stream.size(); at += piece) {
      ASSERT_TRUE(reader.Feed(std::string_view(stream).substr(at, piece)));
      for (Message &message : ReadAll(reader)) messages.push_back(message);
    }
    // Six frames make five messages, since two are fragments of one text. The pong comes out ahead
    // of that text because it was complete first.
    ASSERT_EQ(messages.size(), 5u) << piece;
    EXPECT_EQ(messages[0].opcode, kText);
    EXPECT_EQ(messages[0].payload, "dHello");
    EXPECT_EQ(messages[1].opcode, kPing);
    EXPECT_EQ(messages[1].payload, "ping");
    EXPECT_EQ(messages[2].opcode, kPong) << "a control frame may come between fragments";
    EXPECT_EQ(messages[3].opcode, kText);
    EXPECT_EQ(messages[3].payload, "d\xe2\x94\x8c!") << "a character split over two fragments";
    EXPECT_EQ(messages[4].opcode, kBinary);
    EXPECT_EQ(messages[4].payload, std::string(300, 'b'));
  }
}

TEST(WebFrames, AFaultOfTheClientStopsTheReaderWithItsCloseCode) {
  struct Case {
    const char *what;
    std::string stream;
    uint16_t code;
  };
  std::string unmasked = "\x81\x02hi";
  // 0xC1 sets the reserved bit 0x40, and 0x09 is a ping without the final bit. In the last case
  // each fragment of 600 bytes fits, but their sum of 1200 passes the limit of 1024.
  const Case cases[] = {
      {"unmasked", unmasked, kCloseProtocol},
      {"reserved bit", ClientFrame(0xC1, "dx"), kCloseProtocol},
      {"unknown opcode", ClientFrame(0x83, "dx"), kCloseProtocol},
      {"control frame fragmented", ClientFrame(0x09, "p"), kCloseProtocol},
      {"control frame too long", ClientFrame(0x89, std::string(126, 'p')), kCloseProtocol},
      {"close with one byte", ClientFrame(0x88, "x"), kCloseProtocol},
      {"continuation first", ClientFrame(0x80, "dx"), kCloseProtocol},
      {"new message inside one", ClientFrame(0x01, "da") + ClientFrame(0x81, "db"), kCloseProtocol},
      {"text not UTF-8", ClientFrame(0x81, "d\xff"), kCloseBadData},
      {"text cut in a character", ClientFrame(0x81, "d\xe2\x94"), kCloseBadData},
      {"over the limit at once", ClientFrame(0x82, std::string(2000, 'x')), kCloseTooBig},
      {"over the limit in pieces", ClientFrame(0x02, std::string(600, 'x')) + ClientFrame(0x00, std::string(600, 'x')),
       kCloseTooBig},
  };
  for (const Case &c : cases) {
    FrameReader reader(1024, 8);
    EXPECT_FALSE(reader.Feed(c.stream)) << c.what;
    EXPECT_EQ(reader.FailCode(), c.code) << c.what;
    // A fault is final: even a well-formed frame is refused afterwards.
    EXPECT_FALSE(reader.Feed(ClientFrame(0x81, "dok"))) << c.what << ": nothing more is read";
    EXPECT_FALSE(reader.Next()) << c.what;
  }
}

TEST(WebFrames, FragmentsWithoutEndAreCutOffByTheirCount) {
  FrameReader reader(1024, 8);
  std::string stream = ClientFrame(0x01, "d");
  // The opening frame and seven continuations make eight, the most this reader takes; the ninth is
  // refused. Empty payloads keep the message at one byte, so the size limit plays no part.
  for (int i = 0; i < 7; ++i) stream += ClientFrame(0x00, "");
  EXPECT_TRUE(reader.Feed(stream));
  EXPECT_FALSE(reader.Feed(ClientFrame(0x00, "")));
  EXPECT_EQ(reader.FailCode(), kCloseTooBig);
}

TEST(WebFrames, AHugeDeclaredLengthIsRefusedBeforeAnyPayloadComes) {
  FrameReader reader;
  // 0xFF is the mask bit with the marker 127, and the eight bytes after it declare 2^32. The input
  // ends before the mask, so the length alone must decide. The explicit 10 keeps the zero bytes in
  // the string.
  EXPECT_FALSE(reader.Feed(std::string("\x82\xff\x00\x00\x00\x01\x00\x00\x00\x00", 10)));
  EXPECT_EQ(reader.FailCode(), kCloseTooBig);
  FrameReader top;
  // This length has its top bit set, which would read as negative in a signed 64-bit integer.
  EXPECT_FALSE(top.Feed(std::string("\x82\xff\x80\x00\x00\x00\x00\x00\x00\x00", 10)));
}

TEST(WebResize, ColumnsAndRowsWithinTheirLimitsAndAWindowPastTheBoundUsedUpToIt) {
  struct Case {
    const char *text;
    std::optional<std::pair<int, int>> size;
  };
  // Numbers from 1 to 65535 are accepted and cut to 255, so r1001x25 gives 255 by 25. Zero, 65536
  // or any stray character, even a trailing blank, refuses the whole message.
  const Case cases[] = {
      {"r80x25", std::pair{80, 25}}, {"r132x50", std::pair{132, 50}}, {"r1x1", std::pair{1, 1}},
      {"r255x255", std::pair{255, 255}}, {"r1000x1000", std::pair{255, 255}}, {"r1001x25", std::pair{255, 25}},
      {"r65535x65535", std::pair{255, 255}}, {"r65536x25", std::nullopt}, {"r80x0", std::nullopt},
      {"r0x25", std::nullopt}, {"r80x", std::nullopt}, {"rx25", std::nullopt}, {"r80*25", std::nullopt},
      {"r-80x25", std::nullopt}, {"r80x25 ", std::nullopt}, {"d80x25", std::nullopt}, {"r99999x25", std::nullopt},
      {"r80x2x5", std::nullopt}, {"", std::nullopt},
  };
  for (const Case &c : cases) {
    const auto size = ParseResize(c.text);
    // This has to stop the test on a mismatch, because c.size is dereferenced below.
    ASSERT_EQ(size.has_value(), c.size.has_value()) << c.text;
    if (size) {
      EXPECT_EQ(std::pair(size->columns, size->rows), *c.size) << c.text;
    }
  }
}

TEST(WebHost, TheHostsNameWithoutItsPortIsOneOfThePagesNamesInAnyCase) {
  // The IPv6 address is listed without the brackets it has in a Host header, and one name has
  // capitals, so case must be ignored on the list's side too.
  const std::vector<std::string> names = {"127.0.0.1", "localhost", "::1", "BBS.example"};
  // The whole name has to match: "localhost.evil" and "127.0.0.1.nip.example" only begin with a
  // listed one. A single trailing dot is ignored, and the colons of a bare "::1" must not be taken
  // for a port separator.
  struct Case {
    std::optional<std::string> host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},          {"127.0.0.1:8023", true},   {"LOCALHOST:80", true},  {"localhost.", true},
      {"[::1]:8023", true},         {"[::1]", true},            {"bbs.EXAMPLE", true},   {"::1", true},
      {"127.0.0.2", false},         {"evil.example:8023", false}, {"localhost.evil", false},
      {"127.0.0.1.nip.example", false}, {"", false},            {":8023", false},        {"[::1", false},
      {std::nullopt, false},
  };
  for (const Case &c : cases) EXPECT_EQ(HostAllowed(c.host, names), c.allowed) << c.host.value_or("(none)");
  // An empty list allows no host at all.
  EXPECT_FALSE(HostAllowed("localhost", {}));
}

TEST(WebKeys, TypedUtf8PassesAsItIsAndBytesOutsideItAreDropped) {
  // Control bytes are valid UTF-8, so Return and the escape sequence of an arrow key come through
  // unchanged.
  EXPECT_EQ(TypedKeys("abc\r\x1b[B"), "abc\r\x1b[B");
  EXPECT_EQ(TypedKeys("caf\xc3\xa9"), "caf\xc3\xa9");                                  // é
  EXPECT_EQ(TypedKeys("x\xe2\x82\xacy\xf0\x9f\x98\x80z"), "x\xe2\x82\xacy\xf0\x9f\x98\x80z"); // euro sign, emoji
  EXPECT_EQ(TypedKeys("a\xff" "b\xc3"), "ab");                                            // a stray byte, a cut letter
}

} // namespace
} // namespace board::web
