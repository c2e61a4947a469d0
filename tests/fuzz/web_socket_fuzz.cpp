// The browser's WebSocket input path: the frame reader and the page's resize message.
//
// Two kinds of run, chosen by the first byte:
// - A well-formed stream of masked frames built from tokens (whole or fragmented text and
//   binary messages, pings and pongs between the fragments, a close) fed in random cuts:
//   the messages come back exactly as sent. Tokens may also spoil the stream (an
//   unmasked frame, reserved bits, an unknown opcode, a long control frame, a stray
//   continuation, bad UTF-8 in a text message): the reader then stops with the close code
//   that fault calls for and hands on nothing sent after it.
// - Raw bytes in random pieces: never a message over its limit, a text message is UTF-8,
//   a control frame at most 125 bytes, and a failed reader stays failed with a close code
//   of the protocol's.
// The text of every text message also goes through the resize parser, checked against a
// parse of its own.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "board/links/web_socket.h"
#include "board/terminal/caller_link.h"
#include "tests/fuzz/fuzz_bytes.h"

namespace {

namespace web = board::web;

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr size_t kLimit = 4096, kFragments = 16;

using fuzz::Bytes;

// A client's frame: masked with `key`, the length in the shortest form unless `wide`.
std::string ClientFrame(uint8_t first, std::string_view payload, uint32_t key, bool masked = true, bool wide = false) {
  std::string frame(1, static_cast<char>(first));
  const char maskBit = masked ? static_cast<char>(0x80) : 0;
  if (payload.size() < 126 && !wide) {
    frame += static_cast<char>(maskBit | static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    frame += static_cast<char>(maskBit | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  } else {
    frame += static_cast<char>(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xFF);
  }
  const char mask[4] = {static_cast<char>(key >> 24), static_cast<char>(key >> 16), static_cast<char>(key >> 8),
                        static_cast<char>(key)};
  if (masked) frame.append(mask, 4);
  for (size_t k = 0; k < payload.size(); ++k) frame += static_cast<char>(payload[k] ^ (masked ? mask[k % 4] : 0));
  return frame;
}

// The resize message by hand: "r", 1 to 5 digits, "x", 1 to 5 digits, each 1 to 65535, a
// side past what the board uses taken as the most it uses.
void CheckResize(std::string_view text) {
  const auto size = web::ParseResize(text);
  int values[2] = {0, 0};
  bool ok = text.size() >= 4 && text[0] == 'r';
  size_t at = 1;
  for (int part = 0; part < 2 && ok; ++part) {
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
      values[part] = values[part] * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    ok = digits >= 1 && digits <= 5 && values[part] >= 1 && values[part] <= 65535;
    if (part == 0) ok = ok && at < text.size() && text[at++] == 'x';
  }
  ok = ok && at == text.size();
  Check(size.has_value() == ok);
  if (size)
    Check(size->columns == board::CallerLink::UsedWindowSide(values[0]) &&
          size->rows == board::CallerLink::UsedWindowSide(values[1]));
}

void CheckMessage(const web::Message &message) {
  switch (message.opcode) {
  case web::kText:
    Check(web::ValidUtf8(message.payload));
    CheckResize(message.payload);
    [[fallthrough]];
  case web::kBinary:
    Check(message.payload.size() <= kLimit);
    break;
  case web::kPing:
  case web::kPong:
  case web::kClose:
    Check(message.payload.size() <= 125);
    Check(message.opcode != web::kClose || message.payload.size() != 1);
    break;
  default:
    Check(false);
  }
}

bool ProtocolCode(uint16_t code) {
  return code == web::kCloseProtocol || code == web::kCloseBadData || code == web::kCloseTooBig;
}

// Feeds `stream` in pieces whose lengths come from `cuts`; the messages read back.
std::vector<web::Message> Feed(web::FrameReader &reader, const std::string &stream, uint32_t cuts) {
  std::vector<web::Message> out;
  size_t at = 0;
  while (at < stream.size()) {
    cuts = cuts * 1103515245u + 12345u;
    const size_t piece = 1 + (cuts >> 16) % 97;
    const bool fed = reader.Feed(std::string_view(stream).substr(at, piece));
    Check(fed == !reader.Failed());
    at += piece;
    while (auto message = reader.Next()) {
      CheckMessage(*message);
      out.push_back(std::move(*message));
    }
  }
  return out;
}

std::string Payload(Bytes &bytes, bool text) {
  std::string payload;
  const uint8_t length = bytes.Next();
  if (length & 0x80) return std::string(static_cast<size_t>(length & 0x7F) * 64, text ? 'a' : '\0');
  for (int n = length; n > 0 && !bytes.Empty(); --n) {
    const uint8_t c = bytes.Next();
    payload += static_cast<char>(text ? c & 0x7F : c);
  }
  if (text && (length & 0x40)) payload = "r" + std::to_string(bytes.Next() * 5) + "x" + std::to_string(bytes.Next());
  if (text && (length & 0x20)) payload += "\xE2\x94\x80\xE2\x88\x9A"; // a box line and a check mark
  return payload;
}

void WellFormed(Bytes &bytes) {
  web::FrameReader reader(kLimit, kFragments);
  const uint32_t cuts = bytes.Next() | bytes.Next() << 8;
  std::string stream;
  std::vector<web::Message> expected;
  uint16_t failCode = 0;
  while (!bytes.Empty() && failCode == 0) {
    const uint8_t op = bytes.Next();
    const uint32_t key = bytes.Next() * 0x01010101u ^ op;
    switch (op % 8) {
    case 0:
    case 1: { // a whole data message
      const bool text = op & 0x10;
      const std::string payload = Payload(bytes, text);
      stream += ClientFrame(static_cast<uint8_t>(0x80 | (text ? 1 : 2)), payload, key, true, op & 0x20);
      if (payload.size() > kLimit) {
        failCode = web::kCloseTooBig;
      } else {
        expected.push_back({text ? web::kText : web::kBinary, payload});
      }
      break;
    }
    case 2: { // a fragmented data message with control frames between the pieces
      const bool text = op & 0x10;
      const size_t pieces = 1 + bytes.Next() % 20;
      std::string whole;
      for (size_t k = 0; k < pieces && failCode == 0; ++k) {
        const std::string piece = Payload(bytes, text);
        const bool last = k + 1 == pieces;
        stream += ClientFrame(static_cast<uint8_t>((last ? 0x80 : 0) | (k == 0 ? (text ? 1 : 2) : 0)), piece, key);
        whole += piece;
        if (whole.size() > kLimit || k + 1 > kFragments) {
          failCode = web::kCloseTooBig;
          break;
        }
        if (!last && (bytes.Next() & 3) == 0) {
          const std::string ping = Payload(bytes, false).substr(0, 125);
          stream += ClientFrame(0x89, ping, key);
          expected.push_back({web::kPing, ping});
        }
        if (last) expected.push_back({text ? web::kText : web::kBinary, whole});
      }
      break;
    }
    case 3: { // ping, pong or close with a short payload
      static constexpr web::Opcode kinds[] = {web::kPing, web::kPong, web::kClose};
      const web::Opcode kind = kinds[bytes.Next() % 3];
      std::string payload = Payload(bytes, false).substr(0, 125);
      if (kind == web::kClose && payload.size() == 1) payload += 'x';
      stream += ClientFrame(static_cast<uint8_t>(0x80 | kind), payload, key);
      expected.push_back({kind, payload});
      break;
    }
    case 4: { // text that is not UTF-8
      static constexpr std::string_view bad[] = {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x94", "\xFF"};
      stream += ClientFrame(0x81, "ok" + std::string(bad[bytes.Next() % 5]), key);
      failCode = web::kCloseBadData;
      break;
    }
    case 5: { // a frame the protocol forbids
      switch (bytes.Next() % 5) {
      case 0: stream += ClientFrame(0x82, "unmasked", key, false); break;
      case 1: stream += ClientFrame(static_cast<uint8_t>(0x82 | (0x10 << bytes.Next() % 3)), "rsv", key); break;
      case 2: stream += ClientFrame(static_cast<uint8_t>(0x83 + bytes.Next() % 5), "opcode", key); break;
      case 3: stream += ClientFrame(0x89, std::string(126, 'p'), key); break;
      default: stream += ClientFrame(0x80, "stray", key); break;
      }
      failCode = web::kCloseProtocol;
      break;
    }
    default: { // an empty text message in wide form
      stream += ClientFrame(0x81, "", key, true, true);
      expected.push_back({web::kText, ""});
      break;
    }
    }
  }
  // Anything after the fault must never be read.
  if (failCode != 0) stream += ClientFrame(0x81, "after", 0);

  const auto got = Feed(reader, stream, cuts);
  Check(reader.FailCode() == failCode);
  Check(got.size() == expected.size());
  for (size_t k = 0; k < got.size(); ++k) {
    Check(got[k].opcode == expected[k].opcode);
    Check(got[k].payload == expected[k].payload);
  }
}

void Raw(Bytes &bytes) {
  web::FrameReader reader(kLimit, kFragments);
  size_t sent = 0, received = 0;
  bool failed = false;
  while (!bytes.Empty()) {
    std::string piece;
    for (int n = bytes.Next() % 64; n > 0 && !bytes.Empty(); --n) piece += static_cast<char>(bytes.Next());
    const bool fed = reader.Feed(piece);
    sent += piece.size();
    Check(fed == !reader.Failed());
    Check(!failed || reader.Failed());
    failed = reader.Failed();
    if (failed) Check(ProtocolCode(reader.FailCode()));
    while (auto message = reader.Next()) {
      CheckMessage(*message);
      received += message->payload.size();
    }
    Check(received <= sent);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CheckResize(std::string_view(reinterpret_cast<const char *>(data), size));
  Bytes bytes(data, size);
  if (bytes.Next() & 1) {
    WellFormed(bytes);
  } else {
    Raw(bytes);
  }
  return 0;
}
