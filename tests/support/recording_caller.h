// A caller's link that hands over what the test typed, a byte at a time, and keeps what
// was written to it. For the board's own screens run in-process.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/terminal/caller_link.h"

namespace test {

class RecordingCaller : public board::CallerLink {
public:
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds) override {
    if (typed.empty()) return std::nullopt;
    const auto byte = static_cast<uint8_t>(typed.front());
    typed.erase(0, 1);
    return byte;
  }
  void Write(std::string_view bytes) override { written += bytes; }
  int WindowRows() const override { return 24; }
  bool Remote() const override { return true; }
  bool Closed() const override { return false; }
  std::string typed, written;
};

} // namespace test
