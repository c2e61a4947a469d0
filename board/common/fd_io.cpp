#include "board/common/fd_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace board {

namespace {

template <typename Call> bool Whole(std::string_view bytes, Call call) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = call(bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) { // nothing taken and no error: a disk that gives no room
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

} // namespace

bool WriteAll(int fd, std::string_view bytes) {
  return Whole(bytes, [fd](const char *data, size_t size, off_t) { return ::write(fd, data, size); });
}

bool PwriteAll(int fd, std::string_view bytes, off_t at) {
  return Whole(bytes, [fd, at](const char *data, size_t size, off_t done) { return ::pwrite(fd, data, size, at + done); });
}

bool SendAll(int socket, std::string_view bytes, int flags) {
  return Whole(bytes, [socket, flags](const char *data, size_t size, off_t) {
    return ::send(socket, data, size, flags | MSG_NOSIGNAL);
  });
}

void ReportWriteFailure(std::string_view what) {
  const std::string line = "board: " + std::string(what) + ": " + std::strerror(errno) + "\n";
  // Standard error is the last place left to tell; if it too refuses, nothing is.
  if (!WriteAll(STDERR_FILENO, line)) return;
}

} // namespace board
