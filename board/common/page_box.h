// Pages: one-line messages from one caller to another, carried between node processes.
// PageCarrier is what a node needs of the carrier (the node registry holds the board's:
// these files on one machine, the database's tables across machines); NodePageFiles
// carries them through the board's system directory on this machine, "node<N>.pages" per
// receiving node:
//
//   [<from machine> /] <from node> TAB <from user> TAB <to user> TAB <text> LF   (fields percent-escaped)
//
// appended and taken under flock, so two senders never mix their lines and a page is
// taken once. "user<ID>.paged" holds when a user last sent one, for the rate limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace board {

struct Page {
  int fromNode = 0;
  std::string fromMachine; // "" for the receiver's own machine
  std::string fromUser;
  std::string toUser; // the caller the page was meant for: a later caller on the node never gets it
  std::string text;   // as typed: the receiver's screen shows it escaped
};

class PageCarrier {
public:
  virtual ~PageCarrier() = default;
  // False when the page could not be handed on. `machine` is the receiving node's, as the
  // node registry names it.
  virtual bool Deliver(const std::string &machine, int node, const Page &page) = 0;
  // The pages waiting for node `node` of this machine, oldest first, and gone from the carrier.
  virtual std::vector<Page> Collect(int node) = 0;
  // True, and `now` noted, when user `userId` sent no page in the last kPageInterval
  // seconds; false when they did, or the note cannot be kept (a limit that cannot be kept
  // refuses rather than lets a flood through).
  virtual bool TakeTurn(int64_t userId, std::time_t now) = 0;
  // How often a caller waiting at a prompt may look for pages: the cost of a look.
  virtual std::chrono::milliseconds LookEvery() const { return std::chrono::milliseconds(0); }
};

// One machine's carrier: every node it knows is this machine's.
class NodePageFiles final : public PageCarrier {
public:
  explicit NodePageFiles(std::filesystem::path systemDir) : systemDir_(std::move(systemDir)) {}
  bool Deliver(const std::string &machine, int node, const Page &page) override;
  std::vector<Page> Collect(int node) override;
  bool TakeTurn(int64_t userId, std::time_t now) override;

private:
  std::filesystem::path systemDir_;
};

inline constexpr std::time_t kPageInterval = 10; // seconds between two pages of one sender

} // namespace board
