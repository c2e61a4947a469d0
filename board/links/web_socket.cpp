/*
 * Holds the protocol side of the web link, free of any socket: parsing a request head, the checks
 * on host and origin, the handshake's answer, and WebSocket frames both ways. FrameReader takes
 * bytes however the reads cut them: Feed appends them to a buffer, ParseOne takes whole frames off
 * it and joins fragments, and Next hands out the finished messages. Once a frame breaks the rules
 * the reader stays failed and keeps the first close code. The last functions read what the page
 * puts in its text messages.
 */
#include "board/links/web_socket.h"

#include <openssl/evp.h>
#include <strings.h>

#include <array>
#include <cctype>

#include "board/common/cp437.h"
#include "board/terminal/caller_link.h"

namespace board::web {

namespace {

// The fixed text the WebSocket protocol appends to the client's key; a browser rejects an answer
// made with any other.
constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The protocol's limit for ping, pong and close payloads, and the largest length that fits the
// frame's second byte.
constexpr size_t kControlLimit = 125;

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Takes an unsigned char because isalnum is undefined for the negative values a plain char may
// have.
bool TokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A byte count or number of the page's resize message: decimal digits only.
std::optional<int> SmallNumber(std::string_view digits, int limit) {
  // Five digits at most keep the value at 99999 or less, so the sum below cannot overflow an int.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > limit) return std::nullopt;
  return value;
}

} // namespace

// When a header is repeated, the first one counts.
std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  for (const auto &[key, value] : headers) {
    if (SameText(key, name)) return value;
  }
  return std::nullopt;
}

// Looks through every header of that name and through the comma-separated items in it:
// "keep-alive, Upgrade" has the token "upgrade".
bool HttpRequest::HeaderHas(std::string_view name, std::string_view token) const {
  for (const auto &[key, value] : headers) {
    if (!SameText(key, name)) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      if (SameText(Trim(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

// Expects the head without its closing blank line. One malformed line refuses the whole request.
std::optional<HttpRequest> ParseRequest(std::string_view head) {
  HttpRequest request;
  bool first = true;
  while (!head.empty()) {
    const size_t end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    for (unsigned char c : line) {
      // Lines are split at CR LF, so a CR or LF on its own is still in the line here and refuses
      // the request.
      if ((c < 0x20 && c != '\t') || c == 0x7F) return std::nullopt;
    }
    if (first) {
      first = false;
      const size_t space1 = line.find(' ');
      const size_t space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
      // Exactly two spaces are allowed. In "GET /ws HTTP/1.1" they are at 3 and 7, which gives
      // "GET", "/ws" and "HTTP/1.1".
      if (space2 == std::string_view::npos || line.find(' ', space2 + 1) != std::string_view::npos) return std::nullopt;
      request.method = line.substr(0, space1);
      request.target = line.substr(space1 + 1, space2 - space1 - 1);
      request.version = line.substr(space2 + 1);
      if (request.method.empty() || request.target.empty() || request.target[0] != '/') return std::nullopt;
      if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") return std::nullopt;
      for (unsigned char c : request.method) {
        if (!TokenChar(c)) return std::nullopt;
      }
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    for (unsigned char c : name) {
      // A space is no token character, so a space before the colon, or a line that continues the
      // header above it, is refused.
      if (!TokenChar(c)) return std::nullopt;
    }
    request.headers.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  }
  // An empty head has no request line.
  if (first) return std::nullopt;
  return request;
}

std::string AcceptKey(std::string_view clientKey) {
  const std::string text = std::string(clientKey) + kWebSocketGuid;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha1(), nullptr);
  // Base64 makes 4 characters of every 3 bytes, and the 1 is for the zero that EVP_EncodeBlock
  // adds but does not count. SHA-1's 20 bytes give 28 characters.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
  const int written = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(length));
  return std::string(reinterpret_cast<const char *>(encoded.data()), static_cast<size_t>(written));
}

bool SameOrigin(std::optional<std::string> origin, std::optional<std::string> host, bool tls) {
  if (!origin || !host || host->empty()) return false;
  // A board without TLS of its own may be the page of a TLS proxy in front of it (the
  // same host name over https), never the other way round.
  return SameText(*origin, "https://" + *host) || (!tls && SameText(*origin, "http://" + *host));
}

// Reduces a host to the form in which names are compared: "Board.Example:8080" gives
// "board.example", and "[::1]:8080" gives "::1". An opening bracket that is not closed gives an
// empty name, which HostAllowed refuses.
std::string HostName(std::string_view host) {
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    host = close == std::string_view::npos ? std::string_view() : host.substr(1, close - 1);
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    // One colon is a port; more are an IPv6 address without brackets, which has none.
    if (host.find(':', colon + 1) == std::string_view::npos) host = host.substr(0, colon);
  }
  if (host.ends_with('.')) host.remove_suffix(1); // "localhost." is the same name
  std::string name;
  for (char c : host) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool HostAllowed(const std::optional<std::string> &host, const std::vector<std::string> &names) {
  if (!host) return false;
  const std::string name = HostName(*host);
  if (name.empty()) return false;
  for (const std::string &allowed : names) {
    // Both sides go through HostName, so case, port and a final dot make no difference.
    if (HostName(allowed) == name) return true;
  }
  return false;
}

// Makes one whole, unmasked frame, as a server sends it. The length takes the shortest form: 5
// bytes are written as 5, while 300 bytes are written as 126, 1, 44 (1 * 256 + 44).
std::string EncodeFrame(Opcode opcode, std::string_view payload) {
  std::string frame;
  // The longest header is 2 bytes and an 8-byte length.
  frame.reserve(payload.size() + 10);
  frame += static_cast<char>(0x80 | opcode);
  const uint64_t size = payload.size();
  if (size < 126) {
    frame += static_cast<char>(size);
  } else if (size <= 0xFFFF) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
  }
  frame += payload;
  return frame;
}

std::string CloseFrame(uint16_t code) {
  // The code goes high byte first: 1000 is sent as 3, 232.
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return EncodeFrame(kClose, {payload, 2});
}

bool FrameReader::Fail(uint16_t code) {
  // The first failure's code is kept. Returning false lets ParseOne fail and stop Feed's loop in
  // one statement.
  if (failCode_ == 0) failCode_ = code;
  buffer_.clear();
  at_ = 0;
  partial_.clear();
  return false;
}

bool FrameReader::Feed(std::string_view bytes) {
  if (Failed()) return false;
  buffer_.append(bytes);
  while (!Failed() && ParseOne()) {
  }
  // The used bytes are removed once, after the loop, and not per frame; an unfinished frame moves
  // to the front and waits for more.
  if (at_ > 0 && !Failed()) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  return !Failed();
}

// True means a frame was taken and another may follow; false means more bytes are needed or the
// reader has failed. `at_` moves only past a complete frame, so an incomplete one is parsed again
// from its start at the next Feed.
bool FrameReader::ParseOne() {
  const std::string_view data = std::string_view(buffer_).substr(at_);
  if (data.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(data[0]), b1 = static_cast<unsigned char>(data[1]);
  const bool final = (b0 & 0x80) != 0;
  const auto opcode = static_cast<Opcode>(b0 & 0x0F);
  // These bits belong to extensions, and the upgrade answer agrees to none.
  if ((b0 & 0x70) != 0) return Fail(kCloseProtocol);
  const bool control = (opcode & 0x8) != 0;
  if (opcode != kContinuation && opcode != kText && opcode != kBinary && opcode != kClose && opcode != kPing &&
      opcode != kPong) {
    return Fail(kCloseProtocol);
  }
  if ((b1 & 0x80) == 0) return Fail(kCloseProtocol); // a client's frames are masked
  uint64_t size = b1 & 0x7F;
  size_t header = 2;
  // Lengths 126 and 127 say that the real one follows in 2 or 8 bytes, high byte first: 1, 44
  // gives 300.
  if (size == 126 || size == 127) {
    const size_t extra = size == 126 ? 2 : 8;
    if (data.size() < header + extra) return false;
    size = 0;
    for (size_t k = 0; k < extra; ++k) size = (size << 8) | static_cast<unsigned char>(data[header + k]);
    header += extra;
    if (size >> 63) return Fail(kCloseProtocol);
  }
  if (control && (size > kControlLimit || !final)) return Fail(kCloseProtocol);
  // Checked on the announced size, before the payload has come, so an oversized message fails
  // without being buffered first.
  if (!control && size + partial_.size() > messageLimit_) return Fail(kCloseTooBig);
  if (data.size() < header + 4) return false;
  const std::string_view mask = data.substr(header, 4);
  header += 4;
  if (data.size() - header < size) return false;

  std::string payload(data.substr(header, static_cast<size_t>(size)));
  // The mask's four bytes repeat over the payload, starting anew with each frame.
  for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<char>(payload[k] ^ mask[k % 4]);
  at_ += header + static_cast<size_t>(size);

  // A control frame may come between the fragments of a message, so it goes straight to `ready_`
  // and leaves `partial_` alone.
  if (control) {
    // A close payload is either empty or starts with a two-byte code, so one byte cannot be right.
    if (opcode == kClose && payload.size() == 1) return Fail(kCloseProtocol);
    ready_.push_back({opcode, std::move(payload)});
    return true;
  }
  if (opcode == kContinuation) {
    // A continuation needs a message already begun, and a new message may not begin before the
    // last one is complete.
    if (!partialOpcode_) return Fail(kCloseProtocol);
  } else {
    if (partialOpcode_) return Fail(kCloseProtocol);
    partialOpcode_ = opcode;
    fragments_ = 0;
  }
  // Empty fragments add nothing to the size limit, so their number is limited as well.
  if (++fragments_ > fragmentLimit_) return Fail(kCloseTooBig);
  partial_ += payload;
  if (!final) return true;
  // Checked on the joined message, because a character may be split between two fragments.
  if (*partialOpcode_ == kText && !ValidUtf8(partial_)) return Fail(kCloseBadData);
  ready_.push_back({*partialOpcode_, std::move(partial_)});
  partial_.clear();
  partialOpcode_.reset();
  return true;
}

// Call it until it gives nullopt: the list is emptied at that point, and `readyAt_` starts again
// at 0.
std::optional<Message> FrameReader::Next() {
  if (readyAt_ == ready_.size()) {
    ready_.clear();
    readyAt_ = 0;
    return std::nullopt;
  }
  return std::move(ready_[readyAt_++]);
}

std::optional<WindowSize> ParseResize(std::string_view message) {
  // The shortest valid message is "r1x1", 4 bytes.
  if (message.size() < 4 || message[0] != 'r') return std::nullopt;
  message.remove_prefix(1);
  const size_t cross = message.find('x');
  if (cross == std::string_view::npos) return std::nullopt;
  const auto columns = SmallNumber(message.substr(0, cross), kMostReportedSide);
  const auto rows = SmallNumber(message.substr(cross + 1), kMostReportedSide);
  // Both sides must be valid: "r80x0" changes nothing, as SmallNumber starts at 1.
  if (!columns || !rows) return std::nullopt;
  return WindowSize{CallerLink::UsedWindowSide(*columns), CallerLink::UsedWindowSide(*rows)};
}

std::string TypedKeys(std::string_view utf8) {
  std::string keys;
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code = 0;
    const size_t length = DecodeUtf8(utf8, at, code);
    if (length == 0) { // not UTF-8: the byte is dropped
      ++at;
      continue;
    }
    // Valid characters are copied in their UTF-8 form; `code` itself is not used.
    keys.append(utf8.substr(at, length));
    at += length;
  }
  return keys;
}

} // namespace board::web
