// Every transport a caller can come by, one row each: its name, where it listens, how a
// refusal reads to its client, and how its link is made. The listener and the node know
// a transport only through its row, so a new transport is a file of its own and a row.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/data/board_directory.h"
#include "board/data/board_ini.h"
#include "board/links/link_process.h"
#include "board/links/serve_link.h"

namespace board {

// What a node has when it makes its caller's link.
struct LinkStart {
  Board &board;
  const ServeSettings &settings;
  int socket;
  const std::string &peer;
  const LinkOptions &options;
  std::chrono::steady_clock::time_point loginDeadline;
  std::function<void(const std::string &)> note; // a line for the board's log, about this peer
};

// What a node has when it makes its caller's link process, before the board is open.
struct WireStart {
  const std::filesystem::path &board;
  int socket;
  std::chrono::steady_clock::time_point loginDeadline;
};

struct Transport {
  // Its [serve] key, and its word in the log and in `board nodes`.
  const char *name;
  // The ADDRESS:PORT it listens on; empty: not served.
  std::string (*address)(const ServeSettings &settings, const std::filesystem::path &iniFile);
  // A refused caller's line (it starts with CR LF) as the client reads it before any of
  // the transport's protocol. `banned`: refused for the address's failed logins.
  std::string (*refusal)(std::string_view line, bool banned);
  // Takes the socket; nullptr when the connection was answered and is over (a browser's
  // request for the page).
  std::unique_ptr<ServeLink> (*make)(const LinkStart &start);
  // Once at start-up, before any caller, for what the transport needs made or checked
  // (throws BoardError); what it adds to its "listening on" log line.
  std::string (*prepare)(const std::filesystem::path &board, const ServeSettings &settings,
                         const std::function<void(const std::string &)> &note) = nullptr;
  // A connection is a request, counted apart by the admission, until its link asks to
  // log in (a browser fetches the page and its files first).
  bool startsAsRequest = false;
  // After a banned caller's refusal line, whatever more the transport says before the
  // socket closes (it closes the socket itself); null: nothing.
  void (*afterBan)(const LinkStart &start, const std::string &line) = nullptr;
  // The parser that runs in a link process of its own (link_process.h), made by the node
  // before it opens the board's data (what it reads for it, board.ini and a certificate,
  // it reads here); the node then reads the caller through a ChannelLink and `make` is
  // not used. Null: the node runs the transport itself.
  WireLoop (*wire)(const WireStart &start) = nullptr;
  // The transport logs its caller in on its own (ServeLink::Handshake) in the link process.
  bool handshakes = false;
};

// The board's own transports first, telnet the first of all, then any added.
const std::vector<const Transport *> &Transports();
// A transport built outside board/ (a test's); it lives as long as the program.
void AddTransport(const Transport &transport);

} // namespace board
