// The caller's keys, read whole from the caller's link: a character, a key of the client
// table (key_table.h) read to its last byte, or a sequence that was dropped whole. Any
// link (this terminal, telnet, later ones) gives the bytes; the link's SequenceWait is how
// long the rest of a sequence may take to follow its ESC. The module session, the login
// and the menu all read through one of these, so a key is never split among them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "board/terminal/caller_link.h"
#include "board/terminal/key_table.h"

namespace board {

struct KeyPress {
  enum class Kind : uint8_t {
    Character, // an ordinary byte; a Backspace that came as DEL is BS (08h) here
    Named,     // a key of the table
    Dropped,   // a sequence the table does not hold, an overlong one, or one cut off
  };
  Kind kind = Kind::Character;
  uint8_t character = 0;
  Key key = Key::Up;
  bool operator==(const KeyPress &) const = default;
};

class KeyReader {
public:
  explicit KeyReader(CallerLink &link) : link_(link) {}
  KeyReader(const KeyReader &) = delete;
  KeyReader &operator=(const KeyReader &) = delete;

  // Whether DEL from the caller is the Backspace key: the sysop's choice for the user
  // (nullopt: by the terminal type the link reports).
  void SetBackspaceRule(std::optional<bool> delIsBackspace) { delIsBackspace_ = delIsBackspace; }
  bool DelIsBackspace() const;
  // Told about the first sequence that is dropped (as printable text), once per reader.
  void OnFirstDrop(std::function<void(const std::string &)> report) { report_ = std::move(report); }

  // The caller's next key, waiting at most `timeout` for its first byte (negative: until
  // one comes or the link closes), then up to the link's SequenceWait for a byte after an
  // ESC, and longer for the rest of a sequence once it has begun (key_reader.cpp). nullopt
  // when no byte came in time or the link is closed.
  std::optional<KeyPress> Read(std::chrono::milliseconds timeout);
  // A byte read after a lone ESC or a sequence cut short is kept for the next Read.
  bool Holding() const { return held_.has_value(); }

private:
  std::optional<KeyPress> Sequence(std::optional<uint8_t> lateStart);
  std::optional<KeyPress> Dropped(std::string_view sequence, bool report);
  KeyPress Character(uint8_t byte) const;

  CallerLink &link_;
  KeySequenceParser parser_;
  std::optional<uint8_t> held_;
  std::optional<bool> delIsBackspace_;
  std::function<void(const std::string &)> report_;
  bool reported_ = false;
  std::optional<std::chrono::steady_clock::time_point> lastLoneEsc_; // when the last Esc key was decided
};

// What a module gets from a remote terminal for a key: the bytes its own decoder takes
// (ESC O A arrives as ESC [ A, Delete as DEL, Insert as E0h, Backspace as BS), nothing
// for a key it decodes no sequence for or a dropped sequence.
std::string_view ModuleBytes(const KeyPress &press, uint8_t &characterRoom);

} // namespace board
