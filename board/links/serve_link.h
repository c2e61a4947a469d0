// What a node needs of its caller's link beyond the session's CallerLink, whatever the
// transport (telnet, SSH, a browser's WebSocket): who is at the other end, why the link
// ended, the terminal the caller named, and whether the transport settled the login.
#pragma once

#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "board/terminal/caller_link.h"

namespace board {

struct LoginHooks;

enum class LinkEnd { None, HangUp, Inactivity, Stop, LoginGrace };

// How every network link waits for its caller.
struct LinkOptions {
  std::chrono::milliseconds inactivityLimit{std::chrono::minutes(10)};
  // The link ends here unless EndLoginGrace was called before: the login's time limit,
  // counted from the connection, which no input moves.
  std::chrono::steady_clock::time_point loginDeadline = std::chrono::steady_clock::time_point::max();
  // Earlier still for a connection that stays silent: the link ends unless something came
  // from the caller by `firstByteDeadline` and a line ended (the name's Enter) by
  // `nameDeadline`. EndLoginGrace lifts them with the grace.
  std::chrono::steady_clock::time_point firstByteDeadline = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point nameDeadline = std::chrono::steady_clock::time_point::max();
  // The signal mask to wait with (ppoll), so a blocked SIGTERM is let in exactly while
  // the node waits; null waits with the current mask.
  const sigset_t *waitMask = nullptr;
  // Tells the link that the node was told to stop (read after every wait).
  bool (*stopRequested)() = nullptr;
  // Called by every read after the link ended, so the node can see a module that goes
  // on reading from a caller who is gone.
  std::function<void()> readAfterEnd;
};

class ServeLink : public CallerLink {
public:
  virtual const std::string &Peer() const = 0;
  virtual LinkEnd Ended() const = 0;
  // The output is UTF-8 whatever the user's charset (a browser's terminal takes nothing else).
  virtual bool Utf8Only() const { return false; }
  // What the transport does before the board's login: SSH's key exchange and its own
  // login, with `hooks` to check a password. false when the call ends there: the caller
  // failed the login (Ended() is LinkEnd::None) or the link ended.
  virtual bool Handshake(const LoginHooks &hooks) {
    (void)hooks;
    return true;
  }
  // The user the transport itself logged in (SSH by password); nullopt when the caller
  // logs in at the board's prompt.
  virtual std::optional<std::string> SignedInUser() const { return std::nullopt; }
  // The caller has logged in: only the inactivity limit applies from now on.
  virtual void EndLoginGrace() = 0;
};

} // namespace board
