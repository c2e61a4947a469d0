#include "board/common/page_box.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "board/common/board_file.h"
#include "board/common/fd_io.h"

namespace board {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMostPagesFile = 64 * 1024; // a node that never collects cannot fill the disk
constexpr size_t kMostField = 1024;

fs::path PagesFile(const fs::path &systemDir, int node) {
  return systemDir / ("node" + std::to_string(node) + ".pages");
}

// Tabs, line ends, control bytes and '%' as %XX, so a field never ends a line or a field.
std::string Escape(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < kMostField; ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string ReadUpTo(int fd, size_t limit) {
  std::string bytes(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::pread(fd, bytes.data() + got, limit - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// The descriptor of `file` under an exclusive flock, closed (and so unlocked) at scope end.
class LockedFile {
public:
  LockedFile(const fs::path &file, int flags) : fd_(OpenBoardFile(file, flags)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockedFile(const LockedFile &) = delete;
  LockedFile &operator=(const LockedFile &) = delete;
  int Fd() const { return fd_; }

private:
  int fd_;
};

} // namespace

bool NodePageFiles::Deliver(const std::string &, int node, const Page &page) {
  LockedFile file(PagesFile(systemDir_, node), O_RDWR | O_CREAT | O_APPEND);
  if (file.Fd() < 0) return false;
  struct stat status {};
  if (::fstat(file.Fd(), &status) != 0 || static_cast<size_t>(status.st_size) > kMostPagesFile) return false;
  const std::string from = (page.fromMachine.empty() ? "" : Escape(page.fromMachine) + "/") + std::to_string(page.fromNode);
  const std::string line = from + "\t" + Escape(page.fromUser) + "\t" +
                           Escape(page.toUser) + "\t" + Escape(page.text) + "\n";
  return WriteAll(file.Fd(), line);
}

std::vector<Page> NodePageFiles::Collect(int node) {
  std::vector<Page> pages;
  const fs::path path = PagesFile(systemDir_, node);
  std::error_code error;
  if (!fs::exists(path, error)) return pages;
  LockedFile file(path, O_RDWR);
  if (file.Fd() < 0) return pages;
  std::istringstream lines(ReadUpTo(file.Fd(), kMostPagesFile + kMostField));
  // Pages that cannot be taken out of the file stay there for the next look, rather than
  // being shown now and again then.
  if (::ftruncate(file.Fd(), 0) != 0) {
    ReportWriteFailure("cannot empty " + path.string());
    return pages;
  }
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string fromNode, fromUser, toUser, text;
    if (!std::getline(fields, fromNode, '\t') || !std::getline(fields, fromUser, '\t') ||
        !std::getline(fields, toUser, '\t') || !std::getline(fields, text))
      continue; // a line cut short (a full disk) is dropped, not shown half
    Page page;
    const size_t slash = fromNode.rfind('/');
    if (slash != std::string::npos) page.fromMachine = Unescape(fromNode.substr(0, slash));
    try {
      page.fromNode = std::stoi(fromNode.substr(slash == std::string::npos ? 0 : slash + 1));
    } catch (const std::exception &) {
      continue;
    }
    page.fromUser = Unescape(fromUser);
    page.toUser = Unescape(toUser);
    page.text = Unescape(text);
    pages.push_back(std::move(page));
  }
  return pages;
}

bool NodePageFiles::TakeTurn(int64_t userId, std::time_t now) {
  LockedFile file(systemDir_ / ("user" + std::to_string(userId) + ".paged"), O_RDWR | O_CREAT);
  if (file.Fd() < 0) return false;
  const std::string last = ReadUpTo(file.Fd(), 32);
  long long lastSent = 0;
  if (!last.empty()) lastSent = std::strtoll(last.c_str(), nullptr, 10);
  // A clock set back counts from the new time rather than locking the sender out.
  if (now >= lastSent && now - lastSent < kPageInterval) return false;
  const std::string stamp = std::to_string(static_cast<long long>(now)) + "\n";
  return ::ftruncate(file.Fd(), 0) == 0 && ::pwrite(file.Fd(), stamp.data(), stamp.size(), 0) ==
                                               static_cast<ssize_t>(stamp.size());
}

} // namespace board
