// The browser's side of `board serve`, as bytes: the HTTP request head, the WebSocket
// handshake and frames (RFC 6455), and the page's own messages over them. No sockets
// here, so the fuzz targets and the unit tests drive it directly.
//
// The page's messages are text frames: "d" and the caller's keys (UTF-8), or
// "rCOLUMNSxROWS" when the window's size changes ("r80x25"). The board sends its output
// in binary frames of UTF-8, which the page hands to the terminal as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/common/text.h"

namespace board::web {

struct HttpRequest {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers; // names as sent, values trimmed
  // The first header of that name (any case); nullopt when there is none.
  std::optional<std::string> Header(std::string_view name) const;
  // True when the comma-separated header holds `token` (any case): "Connection: keep-alive, Upgrade".
  bool HeaderHas(std::string_view name, std::string_view token) const;
};

// The head up to and without its blank line. nullopt for anything but an HTTP/1.x
// request line followed by well-formed header lines.
std::optional<HttpRequest> ParseRequest(std::string_view head);

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string AcceptKey(std::string_view clientKey);

// The WebSocket upgrade is the page's own when its Origin is the scheme and Host the
// page was served from (or https and the Host, for a board behind a TLS proxy); a
// missing Origin is nobody's page.
bool SameOrigin(std::optional<std::string> origin, std::optional<std::string> host, bool tls);

using board::ValidUtf8;

enum Opcode : uint8_t { kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA };

// One frame as the server sends it: final, unmasked.
std::string EncodeFrame(Opcode opcode, std::string_view payload);
// A close frame with its status code.
std::string CloseFrame(uint16_t code);

inline constexpr uint16_t kCloseNormal = 1000, kCloseProtocol = 1002, kCloseBadData = 1007, kCloseTooBig = 1009;

struct Message {
  Opcode opcode; // kText, kBinary (whole, reassembled), kPing, kPong or kClose
  std::string payload;
};

// The client's frames, fed as they come off the socket in pieces of any size, read back
// as whole messages. Any fault of the client's (an unmasked frame, reserved bits, an
// unknown opcode, a control frame too long or fragmented, a continuation out of place, a
// message over the limit or of too many fragments, a text message that is not UTF-8)
// stops the reader for good with the close code to send.
class FrameReader {
public:
  explicit FrameReader(size_t messageLimit = 64 * 1024, size_t fragmentLimit = 1024)
      : messageLimit_(messageLimit), fragmentLimit_(fragmentLimit) {}

  // false once the stream has broken the protocol.
  bool Feed(std::string_view bytes);
  std::optional<Message> Next();
  bool Failed() const { return failCode_ != 0; }
  uint16_t FailCode() const { return failCode_; }

private:
  bool ParseOne(); // one frame from buffer_, when it is all there
  bool Fail(uint16_t code);

  size_t messageLimit_, fragmentLimit_;
  std::string buffer_;
  size_t at_ = 0;
  std::vector<Message> ready_;
  size_t readyAt_ = 0;
  std::optional<Opcode> partialOpcode_;
  std::string partial_;
  size_t fragments_ = 0;
  uint16_t failCode_ = 0;
};

struct WindowSize {
  int columns, rows;
};
// A side past this is no window at all (a telnet client can report no more either).
inline constexpr int kMostReportedSide = 65535;

// The name a Host header gives (its port and an IPv6 address's brackets left off) is one
// of `names` (any case): a page that answers to every name is open to DNS rebinding.
bool HostAllowed(const std::optional<std::string> &host, const std::vector<std::string> &names);
// The name part of a host header or a listen address ("[::1]:80" is "::1"), lower case.
std::string HostName(std::string_view host);

// "rCOLUMNSxROWS" with each from 1 to kMostReportedSide, each side taken up to the bound
// every link keeps (CallerLink::kMostWindowSide); nullopt for anything else.
std::optional<WindowSize> ParseResize(std::string_view message);

// What the caller typed, as the browser sends it in UTF-8 (a web caller's screens are UTF-8,
// and their keys are read as such); a byte that is not part of UTF-8 is dropped.
std::string TypedKeys(std::string_view utf8);

} // namespace board::web
