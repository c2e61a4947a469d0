// What a module prints, turned into the bytes the caller's terminal gets: host colour
// bytes and PC attributes become SGR sequences (only when the colour changes), cursor
// moves become CUP, form feed clears the screen, line feed becomes CR LF, and code page
// 437 becomes UTF-8 unless the caller takes CP437 as is.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/data/board_ini.h"

namespace board {

struct TerminalSettings {
  bool ansi = true; // false: a plain terminal, no colour and no cursor positioning
  bool utf8 = true; // false: code page 437 bytes go out unchanged
  bool hotKeys = true; // false: a one-key answer is shown and waits for Enter
  HostColours hostColours = kDefaultHostColours;
};

// Colours on an ANSI terminal: the low nibble of a PC attribute is the foreground (its
// bright bit as bold, SGR 1), the high nibble the background (its top bit as blink, SGR 5).
// Nothing is sent until a colour is asked for; after that each change sends the shortest
// SGR that gets the terminal from what it shows to what is asked, just before the next
// byte that can show it: text, a line end, or an escape sequence that paints (an erase, an
// insert, a scroll). An SGR of the module's own, or any escape sequence in the host's raw
// bytes, leaves the terminal's colour unknown, so the next change is sent in full; so does
// a cursor restore after the colour changed since the save, because terminals differ on
// whether the restore brings the saved colour back.
class TerminalOutput {
public:
  explicit TerminalOutput(TerminalSettings settings = {});

  void Text(std::string_view bytes);    // slot 27's formatted text
  void Character(uint8_t character);    // slot 23
  void MoveCursor(int column, int row); // slot 188, from 1
  void SetAttribute(int attribute);     // slot 189
  void Raw(std::string_view bytes);     // the host's own bytes, passed as they are

  // The bytes translated so far, handed out once.
  std::string Take();

  // Marked clears (for the shadow screen): a form feed's clear gets its colour in full,
  // and ClearAt says where in the bytes not yet taken the last such clear starts (npos:
  // none). Before any colour was asked for, a clear says SGR 0 first; a clear after the
  // module's own SGR, whose colour this translation does not know, is not marked.
  void MarkClears(bool on) { markClears_ = on; }
  size_t ClearAt() const { return clearAt_; }

  const TerminalSettings &Settings() const { return settings_; }

private:
  // Where the translation stands inside an escape sequence the module prints.
  enum class Escape : uint8_t {
    None,         // ordinary text
    Start,        // after ESC
    Intermediate, // ESC and intermediate bytes (0x20..0x2F), waiting for the final byte
    Control       // inside a control sequence (ESC [), waiting for its final byte
  };
  static constexpr int kUnknown = -1;

  void Put(uint8_t byte);
  void PutText(uint8_t byte);
  void AppendCharacter(uint8_t byte); // a character byte as the caller's charset takes it
  void EndSequence(uint8_t final);
  void FlushSequence();
  void ShowColour();

  TerminalSettings settings_;
  std::string pending_;
  Escape escape_ = Escape::None;
  // The module's escape sequence so far, held until its final byte shows whether it paints.
  std::string sequence_;
  int wanted_ = kUnknown;     // the attribute the module asked for; unknown = none asked yet
  int shown_ = kUnknown;      // the attribute the terminal is known to show
  int savedShown_ = kUnknown; // shown_ at the last cursor save
  bool markClears_ = false;
  bool penTouched_ = false; // an SGR went out, the module's own or the host's raw bytes
  size_t clearAt_ = std::string::npos;
  bool framed_ = false;       // a plain terminal, between a cursor save and its restore
};

} // namespace board
