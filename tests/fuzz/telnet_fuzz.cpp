// The board's telnet input path with random bytes, options and subnegotiations.
//
// Two kinds of run, chosen by the first byte:
// - A well-formed stream built from tokens (data, negotiation, bare commands, Enter as
//   CR NUL or CR LF, subnegotiations of any option and length): the caller's input is
//   exactly the data tokens, with Enter as a lone CR, however the stream is cut into
//   reads; a NAWS report sets the window; a subnegotiation too long for the protocol
//   layer ends the connection and hands on nothing of what follows it.
// - Raw bytes in random pieces: never more input than bytes sent, the window and the
//   terminal type stay bounded.
// In both, screen output sent between the reads comes back unchanged through a client's
// decoding (IAC doubled; a bare CR padded with NUL unless binary was agreed).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "board/links/telnet.h"
#include "board/terminal/caller_link.h"
#include "tests/fuzz/fuzz_bytes.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr unsigned char IAC = 255, DONT = 254, SB = 250, SE = 240;
constexpr unsigned char NAWS = 31, TTYPE = 24;
// Options a subnegotiation names: the two the board reads, a few libtelnet parses for
// itself, and any other. MCCP2 (86) is left to the raw runs: it switches libtelnet's
// input to compressed, which no well-formed stream of ours is.
constexpr unsigned char kSubOptions[] = {
    NAWS, NAWS, TTYPE, TTYPE, 39 /* NEW-ENVIRON */, 36 /* ENVIRON */, 70 /* MSSP */, 93 /* ZMP */, 1, 0, 34, 200};
// libtelnet keeps at most 16384 bytes of a subnegotiation. Bodies up to the first size
// below are taken whole; past the second the connection must end.
constexpr size_t kSureBody = 8192, kLongestBody = 16384;

using fuzz::Bytes;

void PutEscaped(std::string &stream, unsigned char c) {
  stream += static_cast<char>(c);
  if (c == IAC) stream += static_cast<char>(IAC);
}

// What a client makes of the screen bytes: IAC IAC is one 0xFF; outside binary, CR NUL
// is a CR and CR LF stays. Anything else is not a correct encoding.
bool Decode(std::string_view wire, bool binary, std::string &data) {
  for (size_t i = 0; i < wire.size(); ++i) {
    const auto c = static_cast<unsigned char>(wire[i]);
    if (c == IAC) {
      if (i + 1 >= wire.size() || static_cast<unsigned char>(wire[i + 1]) != IAC) return false;
      data += static_cast<char>(IAC);
      ++i;
    } else if (c == '\r' && !binary) {
      if (i + 1 >= wire.size()) return false;
      if (wire[i + 1] == '\0') {
        data += '\r';
        ++i;
      } else if (wire[i + 1] != '\n') {
        return false;
      } else {
        data += '\r';
      }
    } else {
      data += static_cast<char>(c);
    }
  }
  return true;
}

// Screen output through the layer and back; binary or not as the client has agreed.
void CheckOutput(board::Telnet &telnet, const std::string &text) {
  telnet.TakeOutput(); // negotiation answers so far
  telnet.Send("\r");
  const std::string probe = telnet.TakeOutput();
  if (telnet.Failed()) return;
  Check(probe == std::string("\r\0", 2) || probe == "\r");
  const bool binary = probe == "\r";
  telnet.Send(text);
  std::string decoded;
  Check(Decode(telnet.TakeOutput(), binary, decoded));
  Check(decoded == text);
}

void CheckBounds(const board::Telnet &telnet) {
  Check(telnet.Rows() >= 0 && telnet.Rows() <= 0xFFFF);
  Check(telnet.Columns() >= 0 && telnet.Columns() <= 0xFFFF);
  Check(telnet.TerminalType().size() <= 40);
  for (char c : telnet.TerminalType()) Check(c >= 0x20 && c < 0x7F);
}

// Feeds `stream` in pieces whose lengths come from `cuts`; what reached the caller.
std::string Feed(board::Telnet &telnet, const std::string &stream, uint32_t cuts) {
  std::string input;
  size_t at = 0;
  while (at < stream.size()) {
    cuts = cuts * 1103515245u + 12345u;
    const size_t piece = 1 + (cuts >> 16) % 97;
    telnet.Receive(std::string_view(stream).substr(at, piece));
    at += piece;
    input += telnet.TakeInput();
  }
  return input;
}

void WellFormed(Bytes &bytes) {
  board::Telnet telnet;
  telnet.TakeOutput();
  const uint32_t cuts = bytes.Next() | bytes.Next() << 8;
  std::string stream, data;
  int columns = 0, rows = 0;
  bool mayFail = false, mustFail = false;
  std::string output; // screen output to round-trip at the end
  while (!bytes.Empty() && !mustFail) {
    const uint8_t op = bytes.Next();
    switch (op % 7) {
    case 0:
    case 1: { // data bytes, any value
      for (int n = 1 + bytes.Next() % 16; n > 0 && !bytes.Empty(); --n) {
        const uint8_t c = bytes.Next();
        PutEscaped(stream, c);
        data += static_cast<char>(c);
      }
      break;
    }
    case 2: { // WILL, WONT, DO, DONT of any option
      stream += static_cast<char>(IAC);
      stream += static_cast<char>(DONT - bytes.Next() % 4);
      stream += static_cast<char>(bytes.Next());
      break;
    }
    case 3: { // a bare command: anything but SB, the four negotiations and IAC
      stream += static_cast<char>(IAC);
      stream += static_cast<char>(bytes.Next() % SB);
      break;
    }
    case 4: { // Enter as the client sends it
      stream += '\r';
      stream += (op & 0x80) ? '\n' : '\0';
      data += '\r';
      data += (op & 0x80) ? '\n' : '\0';
      break;
    }
    case 5: { // a subnegotiation
      const unsigned char option = kSubOptions[bytes.Next() % sizeof kSubOptions];
      const uint8_t length = bytes.Next();
      std::string body;
      if (length & 0x80) { // long: one byte over and over
        body.assign(static_cast<size_t>(length & 0x7F) * 256, static_cast<char>(bytes.Next()));
      } else {
        for (int n = length; n > 0 && !bytes.Empty(); --n) body += static_cast<char>(bytes.Next());
      }
      if (option == NAWS && body.size() == 4) {
        auto word = [&](size_t i) {
          return static_cast<unsigned char>(body[i]) << 8 | static_cast<unsigned char>(body[i + 1]);
        };
        // A side past what the board uses is taken as the most it uses.
        if (word(0) > 0) columns = board::CallerLink::UsedWindowSide(word(0));
        if (word(2) > 0) rows = board::CallerLink::UsedWindowSide(word(2));
      }
      stream += static_cast<char>(IAC);
      stream += static_cast<char>(SB);
      stream += static_cast<char>(option);
      for (char c : body) PutEscaped(stream, static_cast<unsigned char>(c));
      stream += static_cast<char>(IAC);
      stream += static_cast<char>(SE);
      if (body.size() > kLongestBody) mustFail = true;
      if (body.size() > kSureBody) mayFail = true;
      break;
    }
    default: { // screen output between the reads
      for (int n = bytes.Next() % 32; n > 0 && !bytes.Empty(); --n) output += static_cast<char>(bytes.Next());
      break;
    }
    }
  }

  // The caller's Enter is a lone CR: a NUL or LF right after a CR is dropped.
  std::string expected;
  bool afterCr = false;
  for (char c : data) {
    if (afterCr && (c == '\0' || c == '\n')) {
      afterCr = false;
      continue;
    }
    afterCr = c == '\r';
    expected += c;
  }

  const std::string input = Feed(telnet, stream, cuts);
  CheckBounds(telnet);
  if (telnet.Failed()) {
    Check(mayFail);
    // What reached the caller is data sent before the overlong subnegotiation, in order.
    Check(expected.compare(0, input.size(), input) == 0);
    return;
  }
  Check(!mustFail);
  Check(input == expected);
  if (!mayFail) {
    Check(telnet.Columns() == columns);
    Check(telnet.Rows() == rows);
  }
  CheckOutput(telnet, output);
}

void Raw(Bytes &bytes) {
  board::Telnet telnet;
  size_t sent = 0, received = 0;
  while (!bytes.Empty()) {
    std::string piece;
    for (int n = bytes.Next() % 64; n > 0 && !bytes.Empty(); --n) piece += static_cast<char>(bytes.Next());
    telnet.Receive(piece);
    sent += piece.size();
    received += telnet.TakeInput().size();
    Check(received <= sent);
    CheckBounds(telnet);
    if (!piece.empty() && (piece[0] & 1)) CheckOutput(telnet, piece);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes bytes(data, size);
  if (bytes.Next() & 1) {
    WellFormed(bytes);
  } else {
    Raw(bytes);
  }
  return 0;
}
