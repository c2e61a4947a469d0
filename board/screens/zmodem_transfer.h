// ZMODEM over the caller's link: lrzsz's `sz` or `rz` runs as a child with its standard
// input and output on pipes, and the node relays them to and from the caller. The link
// carries the bytes as they are for the transfer (telnet: binary mode, IAC doubled) and
// the session's own mode afterwards. The child never outlives the transfer: a hang-up, a
// stop, the caller's cancel (Ctrl-X five times) or a receiver that never answers ends it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "board/terminal/caller_link.h"

namespace board {

struct ZmodemJob {
  std::vector<std::string> command;   // "sz ..." or "rz ..." and its arguments
  std::filesystem::path directory;    // the child's working directory
  // What the caller may send in all (an upload's cap, ZMODEM's own framing included).
  uint64_t inputLimit = 64u << 20;
  // How long the caller's side may stay silent before it has said anything at all.
  std::chrono::milliseconds startLimit = std::chrono::seconds(60);
};

struct ZmodemOutcome {
  enum class End { Completed, Failed, Cancelled, HungUp, TooLarge, NoAnswer, CannotStart };
  End end = End::Failed;
  uint64_t sent = 0;     // bytes from the child to the caller
  uint64_t received = 0; // bytes from the caller to the child
  std::chrono::milliseconds took{0};
  bool Completed() const { return end == End::Completed; }
};

// The cancel sequence every ZMODEM receiver and sender stops on: CAN eight times, then as
// many backspaces to wipe them off a plain terminal.
inline constexpr char kZmodemCancel[] = "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b";

ZmodemOutcome RunZmodem(CallerLink &link, const ZmodemJob &job);

// Where transfers keep their files: the board's own transfers/ (0700), never the system's
// temporary directory, where a killed node left the caller's packet for anyone to find.
inline constexpr char kTransfersDirectory[] = "transfers";

// A directory of its own for one transfer's files, named for the node process that owns
// it, and gone with it; Path() is empty when none could be made.
class TransferDirectory {
public:
  explicit TransferDirectory(const std::filesystem::path &board);
  ~TransferDirectory();
  TransferDirectory(const TransferDirectory &) = delete;
  TransferDirectory &operator=(const TransferDirectory &) = delete;
  const std::filesystem::path &Path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Removes every transfer directory whose node process no longer runs (a node killed
// mid-transfer leaves its own behind).
void RemoveStaleTransfers(const std::filesystem::path &board);

// "12,345 bytes in 1.2 s (10.0 KB/s)".
std::string TransferSummary(uint64_t bytes, std::chrono::milliseconds took);

} // namespace board
