// One caller (telnet, SSH or a browser) in a process of its own: the login (login.h, or
// the transport's own) within the login grace, then a node number from the listener
// (node_channel.h, held with its lock file, node_lock.h), then the menu (menu.h) until
// the caller logs off, hangs up, types nothing for the inactivity limit, or the server stops.
//
// How a run ends when the caller is gone: the closed link gives the module Esc and "no"
// (session.h), so MARKLIST and TAGALONG return on their own within the slot call they
// are in; the run then ends as any run does (the changed sets stored, nothing else), and
// the node empties its ZEPHYR.ON record and logs the hang-up. A module that still calls
// the host for a few seconds after that is left from inside the slot: the node stores
// the sets of the running session, empties its record, logs, and ends its process.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "board/links/transports.h"

namespace board {

struct NodeStart {
  std::filesystem::path board;
  std::string peer;
  std::string source; // what the peer counts against (admission.h)
  std::string decoyHash; // built once by the listener (password.h)
  std::chrono::steady_clock::time_point loginDeadline;
  const Transport *transport = Transports().front();
};

// Serves the caller on `socket` with the listener at the other end of `channel` (both
// taken over); returns the node process's exit code.
int RunNode(const NodeStart &start, int socket, int channel);

} // namespace board
