// `board serve`: the board as a telnet, SSH and web server. The listening process takes
// or refuses each connection itself (admission.h) before any process is made for it,
// forks one process for each caller it takes, and hands out node numbers to the callers
// who log in (node_channel.h); it keeps running whatever a node does, reaps every node
// that ends, reopens the log on SIGHUP (after a rotation), and on SIGTERM (or SIGINT)
// ends every node cleanly and then itself. On SIGUSR2 (systemctl reload) it execs the
// file it was started from, handing over its sockets and callers (carry_over.h): the
// nodes on go on to the end of their calls, new callers get the new binary. Its own lines go to logs/board.log as node 0.
// Its settings are board.ini's [serve] section (board_ini.h).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace board {

struct ServeOptions {
  std::filesystem::path board = ".";
  std::string listen; // the telnet ADDRESS:PORT (port 0 takes a free one); empty: board.ini's
  // Where the installed marklist.so and tagalong.so are (the caller finds it, from the
  // executable); a board whose modules differ is served with a warning. Empty: not checked.
  std::filesystem::path installedModules;
};

// Runs until SIGTERM or SIGINT, then returns 0. Writes "listening on ADDRESS:PORT" to
// `out` once the telnet socket listens, then "ssh listening on ..." and "web listening
// on ..." for the others (with the port the system chose for port 0). Throws
// BoardError for a bad address, a board that is not one, or a bad board.ini.
int Serve(const ServeOptions &options, std::ostream &out);

} // namespace board
