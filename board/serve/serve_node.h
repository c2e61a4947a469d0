// One telnet caller on one node, in a node process of its own: the lowest free node
// number (node_lock.h), the login (login.h), then the menu (menu.h) until the caller logs
// off, hangs up, types nothing for the inactivity limit, or the server stops.
//
// How a run ends when the caller is gone: the closed link gives the module Esc and "no"
// (session.h), so MARKLIST and TAGALONG return on their own within the slot call they
// are in; the run then ends as any run does (the changed sets stored, nothing else), and
// the node empties its ZEPHYR.ON record and logs the hang-up. A module that still calls
// the host for a few seconds after that is left from inside the slot: the node stores
// the sets of the running session, empties its record, logs, and ends its process.
#pragma once

#include <filesystem>
#include <string>

#include "board/serve/serve_link.h"

namespace board {

// Serves the caller on `socket` (taken over); returns the node process's exit code.
int RunNode(const std::filesystem::path &boardDirectory, int socket, const std::string &peer,
            Transport transport = Transport::Telnet);

} // namespace board
