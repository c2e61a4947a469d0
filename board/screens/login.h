// The login a telnet caller passes before a node serves them: a name (echoed) and a
// password (not echoed), three tries. The caller learns only that a try failed; the log
// learns why, with the name as typed, never the password.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "board/terminal/caller_link.h"
#include "board/terminal/key_reader.h"

namespace board {

// Refused: the caller's address is banned for its failed logins; nothing was checked.
enum class PasswordCheck { Match, NoSuchUser, NoPassword, WrongPassword, Refused };

// What a caller whose address is banned reads before the line drops.
inline constexpr char kBannedText[] = "\r\nToo many failed logins from your address. Please call again later.\r\n";

// What the log says of a failed check (the caller is told only "Login incorrect.").
const char *FailureReason(PasswordCheck check);

struct LoginHooks {
  // Checks `password` for the user called `name` (found without regard to case) and sets
  // `storedName` to the name as the board keeps it. Must wipe `password`.
  std::function<PasswordCheck(const std::string &name, std::string &password, std::string &storedName)> check;
  // One line for the board's log (the caller adds node and peer).
  std::function<void(const std::string &line)> log;
  // Set when callers may sign up: "new" typed as the name runs it (sign_up.h); the new
  // user's name, or nullopt when the caller went back (a failed try) or the link closed.
  std::function<std::optional<std::string>()> signUp;
};

inline constexpr int kLoginTries = 3;
inline constexpr size_t kPasswordLimit = 128;

// The name of the user who logged in (or signed up), as stored; nullopt after the third
// failure or when the link closed. Either way the caller is then disconnected.
std::optional<std::string> Login(CallerLink &link, KeyReader &keys, const LoginHooks &hooks);

// One line typed by the caller, ended by Enter: Backspace and Delete erase, other control
// bytes and the other keys of the client table are dropped whole, at most `limit` bytes are
// taken. With `echo` the typed characters are echoed; without it nothing at all is.
// nullopt when the link closed.
std::optional<std::string> ReadLine(CallerLink &link, KeyReader &keys, size_t limit, bool echo, bool printableOnly);

} // namespace board
