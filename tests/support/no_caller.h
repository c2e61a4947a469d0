// A caller's link with nobody on it: no input, output dropped, already closed. For runs of
// host services that need a session but no caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "board/terminal/caller_link.h"

namespace test {

class NoCaller : public board::CallerLink {
public:
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds) override { return std::nullopt; }
  void Write(std::string_view) override {}
  int WindowRows() const override { return 0; }
  bool Remote() const override { return true; }
  bool Closed() const override { return true; }
};

} // namespace test
