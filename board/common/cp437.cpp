/*
 * Converts text between code page 437 and UTF-8. Bytes below 0x80 stand for themselves; the upper
 * half comes from a table that iconv fills on first use. The two string functions go character by
 * character through Cp437Utf8 and Cp437Byte. Towards UTF-8 there is a result for every byte, "?"
 * if need be, while the way back gives no text at all once one character has no byte.
 */
#include "board/common/cp437.h"

#include "board/common/error.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <map>
#include <stdexcept>

#include "board/common/text.h"

namespace board {
namespace {

// Owns the iconv handle; a copy would close it twice, so copying is deleted.
class Converter {
public:
  Converter(const char *to, const char *from) : handle_(iconv_open(to, from)) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) throw SystemError("iconv has no code page 437");
  }
  ~Converter() { iconv_close(handle_); }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;

  std::optional<std::string> Convert(std::string_view text) {
    // Puts the handle back in its initial state, so a conversion that failed midway does not
    // affect the next.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    std::string result;
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size();
    char buffer[256];
    while (inLeft > 0) {
      char *out = buffer;
      size_t outLeft = sizeof buffer;
      size_t done = iconv(handle_, &in, &inLeft, &out, &outLeft);
      result.append(buffer, static_cast<size_t>(out - buffer));
      // E2BIG only means the buffer is full: what was converted is already appended and in has
      // moved on, so the loop continues. Other errors, such as an invalid or cut sequence, give up
      // the whole text.
      if (done == static_cast<size_t>(-1) && errno != E2BIG) return std::nullopt;
    }
    return result;
  }

private:
  iconv_t handle_;
};

} // namespace

namespace {

// The upper half both ways, converted once.
struct UpperHalf {
  // Indexed by the byte less 0x80.
  std::array<std::string, 128> utf8;
  std::map<uint32_t, uint8_t> byteOf;
};

// iconv is asked once and closed: a converter kept open holds 32 KiB in every node.
const UpperHalf &Table() {
  static const UpperHalf table = [] {
    UpperHalf made;
    Converter converter("UTF-8", "CP437");
    for (size_t i = 0; i < made.utf8.size(); ++i) {
      const char in = static_cast<char>(0x80 + i);
      made.utf8[i] = converter.Convert(std::string_view(&in, 1)).value_or(std::string());
      uint32_t code = 0;
      // The entry must be exactly one character. Byte 0x82 gives é, two bytes of UTF-8 that decode
      // to U+00E9, so byteOf maps 0xE9 to 0x82. A "?" entry stays out of byteOf and does not map
      // back.
      if (made.utf8[i].empty() || DecodeUtf8(made.utf8[i], 0, code) != made.utf8[i].size()) made.utf8[i] = "?";
      else made.byteOf.emplace(code, static_cast<uint8_t>(0x80 + i));
    }
    return made;
  }();
  return table;
}

// Exists so that Cp437Utf8 can return a view of an ASCII character that outlives the call.
constexpr std::array<char, 128> kAscii = [] {
  std::array<char, 128> all{};
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i);
  return all;
}();

} // namespace

std::string_view Cp437Utf8(uint8_t byte) {
  if (byte < 0x80) return {&kAscii[byte], 1};
  return Table().utf8[byte - 0x80];
}

std::optional<uint8_t> Cp437Byte(uint32_t code) {
  if (code < 0x80) return static_cast<uint8_t>(code);
  const auto &byteOf = Table().byteOf;
  const auto found = byteOf.find(code);
  if (found == byteOf.end()) return std::nullopt;
  return found->second;
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string utf8;
  utf8.reserve(cp437.size());
  for (char c : cp437) utf8 += Cp437Utf8(static_cast<uint8_t>(c));
  return utf8;
}

std::optional<std::string> Utf8ToCp437(std::string_view utf8) {
  std::string cp437;
  cp437.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code = 0;
    const size_t length = DecodeUtf8(utf8, at, code);
    // Zero means no character could be decoded here; going on would also leave the loop at the
    // same byte forever.
    if (length == 0) return std::nullopt;
    const std::optional<uint8_t> byte = Cp437Byte(code);
    if (!byte) return std::nullopt;
    cp437.push_back(static_cast<char>(*byte));
    at += length;
  }
  return cp437;
}

} // namespace board
