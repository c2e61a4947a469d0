/*
 * Converts text between code page 437 and UTF-8 with two iconv handles, one per direction, each
 * opened at its function's first call and then kept. Both functions share Converter's loop, which
 * gathers the output piece by piece.
 */
#include "board/common/cp437.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace board {
namespace {

class Converter {
public:
  Converter(const char *to, const char *from) : handle_(iconv_open(to, from)) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no code page 437");
  }
  ~Converter() { iconv_close(handle_); }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;

  std::optional<std::string> Convert(std::string_view text) {
    // Puts the handle back in its starting state, as an earlier text may have failed midway.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    std::string result;
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size();
    char buffer[256];
    // E2BIG only means the buffer is full: 300 characters of two UTF-8 bytes each are gathered as
    // 256, 256 and 88 bytes.
    while (inLeft > 0) {
      char *out = buffer;
      size_t outLeft = sizeof buffer;
      size_t done = iconv(handle_, &in, &inLeft, &out, &outLeft);
      result.append(buffer, static_cast<size_t>(out - buffer));
      if (done == static_cast<size_t>(-1) && errno != E2BIG) return std::nullopt;
    }
    return result;
  }

private:
  iconv_t handle_;
};

} // namespace

std::string Cp437ToUtf8(std::string_view cp437) {
  static Converter converter("UTF-8", "CP437");
  // Every byte has a character in code page 437, so this cannot fail.
  return converter.Convert(cp437).value_or(std::string());
}

std::optional<std::string> Utf8ToCp437(std::string_view utf8) {
  static Converter converter("CP437", "UTF-8");
  return converter.Convert(utf8);
}

} // namespace board
