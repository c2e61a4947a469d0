#include "board/common/board_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board/common/fd_io.h"
#include "board/common/error.h"

namespace board {
namespace {

// A FIFO or a terminal planted at the path neither blocks the open nor becomes ours.
constexpr int kAlways = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// A regular file, or a character device only root can have put there (/dev/null as a
// log); never a FIFO, socket or block device.
bool Writable(mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode); }

// The directory that holds a file is no link either: through one, the board's files would
// be made wherever the link points. The path above it is the sysop's to choose.
int OpenDirectory(const std::filesystem::path &directory) {
  std::filesystem::path named = (directory.empty() ? std::filesystem::path(".") : directory).lexically_normal();
  if (!named.has_filename() && named.has_relative_path()) named = named.parent_path(); // "logs/"
  const std::filesystem::path last = named.filename();
  if (last.empty() || last == "." || last == "..") return ::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::filesystem::path above = named.has_parent_path() ? named.parent_path() : std::filesystem::path(".");
  const int parent = ::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return -1;
  const int fd = ::openat(parent, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int error = errno;
  struct stat status {};
  if (fd < 0 && error == ENOTDIR && ::fstatat(parent, last.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(status.st_mode))
    error = ELOOP; // O_DIRECTORY answers first, and a link is no directory to it
  ::close(parent);
  errno = error;
  return fd;
}

// The file's mode as the board wants it: exactly `mode` when it was just made, and
// without the bits `mode` lacks when it was there already.
void SetMode(int fd, const struct stat &status, mode_t mode, bool made) {
  const mode_t now = status.st_mode & 07777;
  const mode_t wanted = made ? mode : (now & mode);
  if (now == wanted) return;
  if (status.st_uid != ::geteuid() && ::geteuid() != 0) return;
  // A file whose mode cannot be changed (a read-only disk) is still served.
  [[maybe_unused]] const int changed = ::fchmod(fd, wanted);
}

} // namespace

int OpenBoardFile(const std::filesystem::path &file, int flags, mode_t mode) {
  const int directory = OpenDirectory(file.parent_path());
  if (directory < 0) return -1;
  const std::string name = file.filename().string();
  int fd = -1;
  bool made = false;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0) {
      fd = ::openat(directory, name.c_str(), flags | O_EXCL | kAlways, mode);
      made = fd >= 0;
      if (fd >= 0 || errno != EEXIST) break;
      fd = ::openat(directory, name.c_str(), (flags & ~O_CREAT) | kAlways);
      if (fd < 0 && errno == ENOENT) continue; // removed between the two opens
      break;
    }
    fd = ::openat(directory, name.c_str(), flags | kAlways, mode);
    made = fd >= 0 && (flags & O_CREAT) != 0;
    break;
  }
  int error = errno;
  struct stat status {};
  // A FIFO with no reader answers ENXIO to a non-blocking open for writing.
  if (fd < 0 && error == ENXIO && ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISFIFO(status.st_mode))
    error = EINVAL;
  if (fd >= 0 && (::fstat(fd, &status) != 0 || !Writable(status.st_mode))) {
    error = Writable(status.st_mode) ? errno : EINVAL;
    ::close(fd);
    fd = -1;
  }
  if (fd >= 0 && S_ISREG(status.st_mode)) {
    SetMode(fd, status, mode, made);
    struct stat place {};
    if (made && ::geteuid() == 0 && ::fstat(directory, &place) == 0 && place.st_uid != 0) {
      // Left root's, the file is one the board's own account cannot write.
      if (::fchown(fd, place.st_uid, place.st_gid) != 0) ReportWriteFailure("cannot give " + file.string() + " to the board's owner");
    }
  }
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::close(directory);
  errno = error;
  return fd;
}

int CheckBoardFile(const std::filesystem::path &file, mode_t mode) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) return -1;
  if (!S_ISREG(status.st_mode)) {
    errno = S_ISLNK(status.st_mode) ? ELOOP : EINVAL;
    return -1;
  }
  const mode_t now = status.st_mode & 07777;
  if ((now & ~mode) != 0 && (status.st_uid == ::geteuid() || ::geteuid() == 0)) {
    // Not through a link that took the file's place meanwhile.
    [[maybe_unused]] const int changed = ::fchmodat(AT_FDCWD, file.c_str(), now & mode, AT_SYMLINK_NOFOLLOW);
  }
  return 0;
}

std::string OpenFailure(const std::filesystem::path &file, int error) {
  struct stat holder {};
  if (error == ELOOP && file.has_parent_path() && ::lstat(file.parent_path().c_str(), &holder) == 0 &&
      S_ISLNK(holder.st_mode))
    return DirectoryLinkFailure(file.parent_path());
  if (error == ELOOP) return file.string() + " is a symbolic link; the board writes no file through a link (remove it)";
  if (error == EINVAL) return file.string() + " is not a regular file (remove it)";
  return "cannot open " + file.string() + ": " + std::strerror(error);
}

std::string DirectoryLinkFailure(const std::filesystem::path &directory) {
  return directory.string() + " is a symbolic link; the board keeps no file in a linked directory (make it a directory)";
}

void WriteBoardFile(const std::filesystem::path &file, std::string_view text, mode_t mode) {
  const int fd = OpenBoardFile(file, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) throw BoardError(OpenFailure(file, errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = errno;
      ::close(fd);
      throw BoardError("cannot write " + file.string() + ": " + std::strerror(written < 0 ? error : ENOSPC));
    }
    done += static_cast<size_t>(written);
  }
  if (::close(fd) != 0) throw BoardError("cannot write " + file.string() + ": " + std::strerror(errno));
}

} // namespace board
