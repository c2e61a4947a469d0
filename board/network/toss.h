// The toss: every packet and bundle in the inbound into the board's areas. A file is
// tossed whole, in one transaction, and deleted; a file that cannot be (a bound broken,
// an unknown link, a wrong password, another archiver) is moved whole to bad/ with a
// .reason file beside it and a log line, and nothing of it is tossed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/data/board_directory.h"

namespace board::ftn {

struct TossReport {
  int files = 0;
  int messages = 0; // put in areas
  int dupes = 0;
  int dropped = 0;  // echoes this board does not carry from that link
  std::vector<std::string> bad; // "NAME: reason"
};

// `log` takes each line for the board's log.
TossReport Toss(Board &board, const std::function<void(const std::string &)> &log);

// A stable 64-bit hash for the dupe key of a message without MSGID.
uint64_t TextHash(std::string_view text, uint64_t hash = 14695981039346656037ull);

} // namespace board::ftn
