// What a listener hands the binary it starts on `systemctl reload` (SIGUSR2): its
// listening sockets, its serve.lock descriptor, and each caller's process with the
// listener's end of its channel. The descriptors stay open across exec; the rest travels
// in one environment variable, which the new listener reads and removes before it forks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace board {

inline constexpr char kCarryOverVariable[] = "BOARD_CARRY_OVER";

struct CarriedCaller {
  pid_t pid = 0;
  int channel = -1;
  int node = 0;             // 0 logging in, -1 logged in without a node yet, else the node
  bool request = false;     // a web request, not yet a WebSocket
  bool hashing = false;     // holds a turn to hash
  bool queued = false;      // waits for a turn to hash
  std::int64_t accepted = 0; // steady clock, in nanoseconds (the same clock across exec)
  std::int64_t acceptedAt = 0;
  std::string transport, peer, source;
};

struct CarryOver {
  std::map<std::string, int> listeners; // transport name -> listening socket
  int lock = -1;
  std::vector<CarriedCaller> callers;
};

std::string EncodeCarryOver(const CarryOver &carried);
// Nullopt for text that is not a carry-over; descriptors that are not sockets (or, for
// the lock, not open) are left out, so a stray variable cannot hand over what it names.
std::optional<CarryOver> DecodeCarryOver(const std::string &text);

// The carry-over this process was started with (the variable removed), if any.
std::optional<CarryOver> TakeCarryOver();

// Marks a descriptor to stay open across exec, or to close at one again.
bool KeepOpenAcrossExec(int fd, bool keep);

} // namespace board
