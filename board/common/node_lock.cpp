/*
 * Holds a node or a user by an exclusive flock on a file of its own, for as long as the lock
 * object lives. The open descriptor is the lock: acquiring hands it to the object, a move passes
 * it on and leaves -1 behind, and closing it releases the hold. The files stay on disk afterwards,
 * so a file's existence says nothing about whether it is held.
 */
#include "board/common/node_lock.h"

#include "board/common/fd_io.h"
#include "board/common/error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "board/common/board_file.h"

namespace board {

std::filesystem::path NodeLockPath(const std::filesystem::path &systemDir, int number) {
  return systemDir / ("node" + std::to_string(number) + ".lock");
}

namespace {

std::filesystem::path LockPath(const std::filesystem::path &systemDir, int number) {
  return NodeLockPath(systemDir, number);
}

int OpenLockFile(const std::filesystem::path &path) {
  int fd = OpenBoardFile(path, O_RDWR | O_CREAT);
  if (fd >= 0) return fd;
  const int error = errno;
  // A lock file from before, in a system directory (or on a disk) we may no longer write:
  // flock needs nothing but an open file.
  if (error == EACCES || error == EROFS) fd = OpenBoardFile(path, O_RDONLY);
  // The error told is the first open's, saved before the second try could replace errno.
  if (fd < 0) throw SystemError(OpenFailure(path, error));
  return fd;
}

} // namespace

std::optional<NodeLock> NodeLock::AcquireNumber(const std::filesystem::path &systemDir, int number) {
  int fd = OpenLockFile(LockPath(systemDir, number));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return NodeLock(number, fd);
  // Saved before close, which may change errno; EWOULDBLOCK alone means the node is held, and
  // other errors throw.
  int error = errno;
  ::close(fd);
  if (error != EWOULDBLOCK)
    throw SystemError("cannot lock node " + std::to_string(number) + ": " + std::strerror(error));
  return std::nullopt;
}

std::optional<NodeLock> NodeLock::Acquire(const std::filesystem::path &systemDir, int nodeCount) {
  // With nodes 1 and 2 held, the loop returns node 3; an error on one node throws instead of
  // moving on to the next.
  for (int number = 1; number <= nodeCount; ++number) {
    if (std::optional<NodeLock> lock = AcquireNumber(systemDir, number)) return lock;
  }
  return std::nullopt;
}

bool NodeLock::InUse(const std::filesystem::path &systemDir, int number) {
  int fd = ::open(LockPath(systemDir, number).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false; // never taken
  // A shared lock fails only against an exclusive one, so two processes asking at once don't take
  // each other for a holder. A node held by the calling process counts too, as flock goes by the
  // open file.
  bool taken = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return taken;
}

NodeLock::NodeLock(NodeLock &&other) noexcept : number_(other.number_), fd_(std::exchange(other.fd_, -1)) {}

NodeLock &NodeLock::operator=(NodeLock &&other) noexcept {
  // Without this test, assigning a lock to itself would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    number_ = other.number_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NodeLock::~NodeLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<UserLock> UserLock::Acquire(const std::filesystem::path &systemDir, int64_t userId, int node,
                                          int &holder) {
  holder = 0;
  const std::filesystem::path path = systemDir / ("user" + std::to_string(userId) + ".lock");
  int fd = OpenLockFile(path);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // The file is emptied first, or "7" written over "12" would read as 72.
    const std::string number = std::to_string(node);
    // Who holds the user is a courtesy for the refused login: a failed write only leaves
    // that login without the node's number.
    if (::ftruncate(fd, 0) != 0 || !PwriteAll(fd, number, 0)) ReportWriteFailure("cannot write the node into " + path.string());
    return UserLock(fd);
  }
  const int error = errno;
  // At most 11 bytes are read, room for any 32-bit number with its sign, and the last stays zero
  // to end the text for atoi.
  std::array<char, 12> text{};
  const ssize_t got = ::pread(fd, text.data(), text.size() - 1, 0);
  ::close(fd);
  if (error != EWOULDBLOCK) throw SystemError("cannot lock " + path.string() + ": " + std::strerror(error));
  if (got > 0) holder = std::atoi(text.data());
  return std::nullopt;
}

UserLock::UserLock(UserLock &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UserLock &UserLock::operator=(UserLock &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UserLock::~UserLock() {
  if (fd_ >= 0) ::close(fd_);
}

} // namespace board
