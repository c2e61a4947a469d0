// A caller's reply packet with random bytes: the first byte chooses the raw reply file
// (BBSID.MSG's blocks) or the whole ZIP archive. Whatever comes, the reader answers with
// replies or reasons, never both missing; a usable packet's replies carry no control
// byte in to, from or subject, no E3h in the text, a conference that fits 16 bits and an
// identity. A seed is a zip bomb: refused, never unpacked into memory.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "board/qwk/rep_reader.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Clean(std::string_view field) {
  for (char c : field) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  const board::qwk::RepContents contents =
      data[0] & 1 ? board::qwk::ReadRep(bytes, "ZEPHYR") : board::qwk::ReadRepMessages(bytes, "ZEPHYR");
  Check(!contents.problems.empty() || !contents.replies.empty());
  if (!contents.problems.empty()) return 0;
  for (const board::qwk::Reply &reply : contents.replies) {
    Check(Clean(reply.to) && Clean(reply.from) && Clean(reply.subject));
    Check(reply.text.find('\xE3') == std::string::npos);
    Check(reply.conference >= 0 && reply.conference <= 65535);
    Check(reply.text.size() <= 64 * 1024 + 64 * 1024 / 128 + 1);
    Check(reply.identity.size() == 32); // what tells an upload repeated from a new one
  }
  return 0;
}
