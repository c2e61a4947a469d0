// The login a caller passes before a node serves them: a name (echoed) and a
// password (not echoed), three tries. The caller learns only that a try failed; the log
// learns why, with the name as typed, never the password.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "board/data/check_login.h"
#include "board/terminal/caller_link.h"
#include "board/terminal/key_reader.h"

namespace board {

// The name of the user who logged in (or signed up), as stored; nullopt after the third
// failure or when the link closed. Either way the caller is then disconnected.
std::optional<std::string> Login(CallerLink &link, KeyReader &keys, const LoginHooks &hooks);

// One line typed by the caller, ended by Enter: Backspace and Delete erase, other control
// bytes and the other keys of the client table are dropped whole, at most `limit` bytes are
// taken. With `echo` the typed characters are echoed; without it nothing at all is.
// nullopt when the link closed.
std::optional<std::string> ReadLine(CallerLink &link, KeyReader &keys, size_t limit, bool echo, bool printableOnly);

// A name typed before the caller's charset is known, echoed and kept whole, every letter as
// the terminal sent it; nullopt when the link closed.
std::optional<std::string> ReadName(CallerLink &link, KeyReader &keys);

// A typed name in UTF-8, blanks at either end dropped: bytes that are no UTF-8 are read as
// a code page 437 terminal's letters.
struct TypedName {
  std::string utf8;
  bool cp437 = false;
};
TypedName DecodeTypedName(const std::string &typed);

} // namespace board
