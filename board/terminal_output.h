// What a module prints, turned into the bytes the caller's terminal gets: host colour
// bytes and PC attributes become SGR sequences (only when the colour changes), cursor
// moves become CUP, form feed clears the screen, line feed becomes CR LF, and code page
// 437 becomes UTF-8 unless the caller takes CP437 as is.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace board {

struct TerminalSettings {
  bool ansi = true;  // false: a plain terminal, no colour and no cursor positioning
  bool utf8 = true;  // false: code page 437 bytes go out unchanged
  // PC text attribute of host colours 1..7 (index 0 unused).
  std::array<uint8_t, 8> hostColours{0x07, 0x0B, 0x0A, 0x0E, 0x0D, 0x0C, 0x0F, 0x07};
};

class TerminalOutput {
public:
  explicit TerminalOutput(TerminalSettings settings = {});

  void Text(std::string_view bytes);     // slot 27's formatted text
  void Character(uint8_t character);     // slot 23
  void MoveCursor(int column, int row);  // slot 188, from 1
  void SetAttribute(int attribute);      // slot 189
  void Raw(std::string_view bytes);      // the host's own bytes, passed as they are

  // The bytes translated so far, handed out once.
  std::string Take();

  const TerminalSettings &Settings() const { return settings_; }

private:
  TerminalSettings settings_;
  std::string pending_;
  // ... the implementation's state (current attribute, escape-sequence pass-through)
};

} // namespace board
