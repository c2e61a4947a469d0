// What the callers' terminals send for their keys, as data: the escape sequences of xterm
// and its kin, VT100/VT220, PuTTY, rxvt, the Linux console and SyncTERM/ANSI-BBS, each
// with the key it stands for; and for each key the PC key code (the sysop's console hands
// it to the module's key hook) and the bytes a module's own decoder takes for it from a
// remote terminal (none for a key it has no sequence for: such a key is dropped whole).
//
// KeySequenceParser reads one sequence after its ESC, byte by byte: a CSI (ESC [, its
// parameter and intermediate bytes, a final byte), an SS3 (ESC O and one byte), or the
// Linux console's ESC [ [ and one letter. A sequence the table does not hold, or one that
// runs past kLongestSequence, is dropped whole, up to its final byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace board {

enum class Key : uint8_t {
  Up, Down, Right, Left, Home, End, Insert, Delete, PageUp, PageDown,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  CtrlLeft, CtrlRight, CtrlHome, CtrlEnd,
};

struct ClientSequence {
  std::string_view bytes; // after the ESC
  Key key;
};

struct KeyForms {
  Key key;
  std::string_view name; // for the README and the log
  uint16_t pcCode;       // scan code x 256
  std::string_view moduleBytes; // what a module decodes from a remote terminal; empty: none
};

// Every sequence the board knows, and every key's forms.
std::span<const ClientSequence> ClientSequences();
const KeyForms &FormsOf(Key key);

inline constexpr size_t kLongestSequence = 16; // bytes after the ESC

class KeySequenceParser {
public:
  enum class Step {
    More,     // the sequence goes on
    Known,    // a whole sequence of the table: key()
    Unknown,  // a whole sequence the table does not hold, dropped
    Overlong, // longer than kLongestSequence: dropped, and its rest up to the final byte with it
    NotOne,   // the byte cannot go on (or start) a sequence: the ESC was the Esc key, or the
              // sequence so far is dropped, and the byte stands for itself
  };

  // Starts after an ESC.
  void Start() { sequence_.clear(); discarding_ = false; }
  Step Feed(uint8_t byte);
  Key key() const { return key_; }
  std::string_view Sequence() const { return sequence_; } // what was read after the ESC
  // The rest of an overlong sequence is being dropped: true until its final byte.
  bool Discarding() const { return discarding_; }

private:
  std::string sequence_;
  Key key_ = Key::Up;
  bool discarding_ = false;
};

// Whether the Backspace key of a terminal sends DEL (xterm, PuTTY, the Linux console and
// most of today's) or BS (SyncTERM and the ANSI-BBS terminals, whose DEL is Delete), by
// the terminal type it reports; an unknown or empty type is taken to send DEL.
bool BackspaceSendsDel(std::string_view terminalType);

} // namespace board
