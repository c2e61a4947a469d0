// A node number held by one node process: a lock file per node in the board's system
// directory ("node<N>.lock"), locked with flock. The kernel drops the lock when the
// process ends however it ends, so a killed node frees its number for the next caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace board {

// The lock file of node `number`; a new board gets one per node, so taking a node later
// makes no file.
std::filesystem::path NodeLockPath(const std::filesystem::path &systemDir, int number);

class NodeLock {
public:
  // The lowest free node from 1 to `nodeCount`; nullopt when every one is taken.
  // Throws std::runtime_error when a lock file cannot be opened.
  static std::optional<NodeLock> Acquire(const std::filesystem::path &systemDir, int nodeCount);

  // Node `number` itself; nullopt when another process holds it. Throws as Acquire does.
  static std::optional<NodeLock> AcquireNumber(const std::filesystem::path &systemDir, int number);

  // True while some process holds node `number`.
  static bool InUse(const std::filesystem::path &systemDir, int number);

  NodeLock(NodeLock &&other) noexcept;
  NodeLock &operator=(NodeLock &&other) noexcept;
  NodeLock(const NodeLock &) = delete;
  NodeLock &operator=(const NodeLock &) = delete;
  ~NodeLock();

  int Number() const { return number_; }

private:
  NodeLock(int number, int fd) : number_(number), fd_(fd) {}
  int number_;
  int fd_;
};

// A user held by the node process they are on: "user<ID>.lock" in the system directory,
// locked with flock as the node locks are, and holding the node's number for whoever
// finds it taken.
class UserLock {
public:
  // The lock for `node`; nullopt when another process holds it, and `holder` is then the
  // node that process wrote (0 when it has written none yet). Throws std::runtime_error
  // when the lock file cannot be opened.
  static std::optional<UserLock> Acquire(const std::filesystem::path &systemDir, int64_t userId, int node,
                                         int &holder);

  UserLock(UserLock &&other) noexcept;
  UserLock &operator=(UserLock &&other) noexcept;
  UserLock(const UserLock &) = delete;
  UserLock &operator=(const UserLock &) = delete;
  ~UserLock();

private:
  explicit UserLock(int fd) : fd_(fd) {}
  int fd_;
};

} // namespace board
