/*
 * Takes and reports the exclusive lock that marks a board directory as served. Both constructors
 * end in Lock, which leaves fd_ open and locked or closes it and throws; HolderOf asks the kernel
 * who stands in the way, for Lock's refusal and for Holder.
 */
#include "board/common/serve_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "board/common/fd_io.h"
#include "board/common/board_file.h"
#include "board/common/error.h"

namespace board {
namespace {

std::optional<pid_t> HolderOf(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // F_GETLK overwrites the probe: F_UNLCK when nothing conflicts, else the blocking lock with its
  // PID. A process's own lock does not conflict, so it gets nullopt.
  if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return std::nullopt;
  return probe.l_pid;
}

std::string Refusal(const std::filesystem::path &board, pid_t pid) {
  return "the board in " + board.string() + " is served already by board serve (PID " +
         std::to_string(pid) + "): stop that one first";
}

} // namespace

ServeLock::ServeLock(const std::filesystem::path &board) {
  const std::filesystem::path file = board / kServeLockFile;
  fd_ = OpenBoardFile(file, O_RDWR | O_CREAT);
  if (fd_ < 0) throw BoardError(OpenFailure(file, errno));
  Lock(board);
}

ServeLock::ServeLock(const std::filesystem::path &board, int fd) {
  struct stat held {}, named {};
  // The same device and inode show that the descriptor still belongs to the file now under that
  // name; otherwise it is closed and the file opened anew.
  if (fd >= 0 && ::fstat(fd, &held) == 0 && ::stat((board / kServeLockFile).c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    fd_ = fd;
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    Lock(board);
    return;
  }
  if (fd >= 0) ::close(fd);
  const std::filesystem::path file = board / kServeLockFile;
  fd_ = OpenBoardFile(file, O_RDWR | O_CREAT);
  if (fd_ < 0) throw BoardError(OpenFailure(file, errno));
  Lock(board);
}

void ServeLock::Lock(const std::filesystem::path &board) {
  const std::filesystem::path file = board / kServeLockFile;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd_, F_SETLK, &lock) != 0) {
    // Saved first, since HolderOf and close may change errno.
    const int error = errno;
    const std::optional<pid_t> holder = HolderOf(fd_);
    ::close(fd_);
    // No destructor runs when a constructor throws, hence the close here.
    fd_ = -1;
    if (holder) throw BoardError(Refusal(board, *holder));
    throw BoardError("cannot lock " + file.string() + ": " + std::strerror(error));
  }
  // For the sysop's eye; the lock, not the text, is what counts.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first, so a shorter PID leaves no digits of a longer one behind.
  if (::ftruncate(fd_, 0) != 0 || !PwriteAll(fd_, pid, 0)) ReportWriteFailure("cannot write the PID into " + file.string());
}

ServeLock::~ServeLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<pid_t> ServeLock::Holder(const std::filesystem::path &board) {
  const int fd = ::open((board / kServeLockFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  const std::optional<pid_t> holder = HolderOf(fd);
  ::close(fd);
  return holder;
}

} // namespace board
