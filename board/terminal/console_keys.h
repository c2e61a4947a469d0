// The sysop's console: the terminal's key sequences decoded into PC key codes, as a table.
// An extended key goes to the module's key hook; everything else is a character (the
// Backspace key's DEL becomes the PC's backspace). A sequence the table does not know is
// dropped whole, as is one that runs past the longest sequence; a lone ESC is the Esc key
// once no byte has followed it for a moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {

struct ConsoleKey {
  uint16_t code;
  bool extended; // a PC key code (scan code x 256) for the key hook; else a character
  bool operator==(const ConsoleKey &) const = default;
};

class ConsoleKeyDecoder {
public:
  void Feed(uint8_t byte, std::vector<ConsoleKey> &keys);
  // Nothing came for a moment: a lone ESC is the Esc key, a cut-off sequence is dropped.
  void Timeout(std::vector<ConsoleKey> &keys);
  bool Pending() const { return !sequence_.empty() || discarding_; }

private:
  std::string sequence_;
  bool discarding_ = false; // the rest of an overlong sequence is dropped too
};

} // namespace board
