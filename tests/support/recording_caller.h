// A caller's link that hands over what the test typed, a byte at a time, and keeps what
// was written to it. For the board's own screens run in-process. With `hangsUp`, the link
// closes once the typed bytes run out, as a caller who leaves after their last key.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "board/terminal/caller_link.h"

namespace test {

class RecordingCaller : public board::CallerLink {
public:
  RecordingCaller() = default;
  RecordingCaller(std::string keys, bool hangsUp, int rows = 24) : typed(std::move(keys)), rows_(rows), hangsUp_(hangsUp) {}

  std::optional<uint8_t> ReadByte(std::chrono::milliseconds) override {
    if (typed.empty()) {
      closed_ = hangsUp_;
      return std::nullopt;
    }
    const auto byte = static_cast<uint8_t>(typed.front());
    typed.erase(0, 1);
    return byte;
  }
  void Write(std::string_view bytes) override { written += bytes; }
  int WindowRows() const override { return rows_; }
  bool Remote() const override { return true; }
  bool Closed() const override { return closed_; }
  std::string typed, written;

private:
  int rows_ = 24;
  bool hangsUp_ = false, closed_ = false;
};

} // namespace test
