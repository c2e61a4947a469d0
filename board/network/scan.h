// The scan: the echoes' new messages packed for each of their links (local ones with a
// new MSGID, tearline and origin line; tossed ones passed on to links not in their
// SEEN-BY), netmail routed to its destination or the first link, one ZIP bundle per link
// in binkd's outbound with its flow file. What went is marked in the same transaction
// that reads it, so nothing goes twice.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board/data/board_directory.h"

namespace board::ftn {

struct ScanReport {
  int messages = 0;                 // messages packed (once per link they went to)
  std::map<std::string, int> links; // address -> messages
};

// Throws BoardError, writing nothing, when a link is busy (binkd holds its .bsy) or the
// board has no [ftn] address.
ScanReport Scan(Board &board, const std::function<void(const std::string &)> &log);

// With [ftn] scan on post = yes and one of `areas` an echo: the scan, at once. A scan that
// cannot run now (a busy link) is logged and left to the next one.
void ScanAfterPost(Board &board, const std::vector<int> &areas);

// A UTF-8 text cut to at most `bytes`, never inside a character.
std::string FitBytes(const std::string &text, size_t bytes);

} // namespace board::ftn
