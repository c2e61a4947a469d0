/*
 * Keeps one small text file per node that says who is on it, and a second one that carries a
 * parting message to the caller. WriteNodeStatus and ReadNodeStatus share the "key = value" line
 * form, so a key changed in one must be changed in the other. Reading starts from the node's lock,
 * because the file's text counts only while the lock is in use. HoldsNodeLock then ties the pid
 * that was read to the process that has the lock file open.
 */
#include "board/common/node_status.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "board/common/board_file.h"
#include "board/common/node_lock.h"

namespace board {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxStatusFile = 4096;
constexpr size_t kMaxEndMessage = 1024;

fs::path StatusFile(const fs::path &systemDir, int node) {
  return systemDir / ("node" + std::to_string(node) + ".status");
}

// One line's value: no line breaks or control bytes can reach the file's reader.
std::string Clean(const std::string &value) {
  std::string clean;
  // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 names, would be
  // negative and so count as below 0x20. A line break turned into a blank keeps a name from adding
  // a line such as "pid = 1".
  for (char c : value) clean += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  return clean;
}

// A file that cannot be opened gives an empty text, the same as an empty file; a longer one is cut
// at `limit`.
std::string ReadSome(const fs::path &file, size_t limit) {
  std::ifstream in(file, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

} // namespace

void WriteNodeStatus(const fs::path &systemDir, int node, const NodeStatus &status) {
  const fs::path file = StatusFile(systemDir, node);
  // In the same directory as the file it replaces, since a rename replaces a file in one step only
  // within one file system.
  const fs::path fresh = file.string() + ".new";
  const std::string text = "pid = " + std::to_string(status.pid) + "\nuser = " + Clean(status.user) +
                           "\ntransport = " + Clean(status.transport) + "\npeer = " + Clean(status.peer) +
                           "\nsince = " + std::to_string(static_cast<long long>(status.since)) + "\n";
  try {
    WriteBoardFile(fresh, text);
  } catch (const std::exception &) {
    return;
  }
  std::error_code ignored;
  fs::rename(fresh, file, ignored);
}

std::optional<NodeStatus> ReadNodeStatus(const fs::path &systemDir, int node) {
  if (!NodeLock::InUse(systemDir, node)) return std::nullopt;
  const std::string text = ReadSome(StatusFile(systemDir, node), kMaxStatusFile);
  if (text.empty()) return std::nullopt;
  NodeStatus status;
  bool pid = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find(" = ");
    if (equals == std::string::npos) continue;
    // Cut at the first " = " (3 characters): in "user = Demo" it is at 4 and the value starts at
    // 7. A later " = " stays in the value.
    const std::string key = line.substr(0, equals), value = line.substr(equals + 3);
    try {
      if (key == "pid") {
        status.pid = static_cast<pid_t>(std::stol(value));
        pid = status.pid > 0;
      } else if (key == "since") {
        status.since = static_cast<std::time_t>(std::stoll(value));
      }
    } catch (const std::exception &) {
      return std::nullopt;
    }
    if (key == "user") status.user = value;
    if (key == "transport") status.transport = value;
    if (key == "peer") status.peer = value;
  }
  // Without a pid above 0 the rest is not believed either.
  if (!pid) return std::nullopt;
  return status;
}

void RemoveNodeStatus(const fs::path &systemDir, int node) {
  std::error_code ignored;
  fs::remove(StatusFile(systemDir, node), ignored);
  // A message nobody took goes too, so it does not wait for a later caller on this node.
  fs::remove(NodeEndMessageFile(systemDir, node), ignored);
}

bool HoldsNodeLock(pid_t pid, const fs::path &systemDir, int node) {
  std::error_code error;
  // Resolved because the links in /proc/PID/fd name the real path, without symbolic links.
  const fs::path lock = fs::weakly_canonical(systemDir / ("node" + std::to_string(node) + ".lock"), error);
  if (error || pid <= 0) return false;
  for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    // A link that cannot be read gives an empty path, which matches no lock, and the search goes
    // on.
    if (fs::read_symlink(entry.path(), unreadable) == lock) return true;
  }
  return false;
}

fs::path NodeEndMessageFile(const fs::path &systemDir, int node) {
  return systemDir / ("node" + std::to_string(node) + ".end");
}

std::string TakeNodeEndMessage(const fs::path &systemDir, int node) {
  const fs::path file = NodeEndMessageFile(systemDir, node);
  std::string text = ReadSome(file, kMaxEndMessage);
  std::error_code ignored;
  fs::remove(file, ignored);
  return text;
}

} // namespace board
