// A fake host's recorded output events fed, in order, to a translation with the
// TerminalOutput interface (board's own, or the benchmarks' naive one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"

namespace fake {

template <class Translation> std::string ReplayOutput(const std::vector<OutputEvent> &events, Translation &out) {
  for (const OutputEvent &event : events) {
    switch (event.kind) {
    case OutputEvent::Kind::Text:
      out.Text(event.text);
      break;
    case OutputEvent::Kind::Character:
      for (char c : event.text) out.Character(static_cast<uint8_t>(c));
      break;
    case OutputEvent::Kind::Move:
      out.MoveCursor(event.first, event.second);
      break;
    case OutputEvent::Kind::Colour:
      out.SetAttribute(event.first);
      break;
    }
  }
  return out.Take();
}

} // namespace fake
