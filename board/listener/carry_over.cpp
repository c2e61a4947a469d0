/*
 * Hands listening sockets, a lock and callers in progress to the program that replaces this one
 * through exec, as lines of text in an environment variable. EncodeCarryOver writes the text and
 * TakeCarryOver reads it back; the numbers mean something only if KeepOpenAcrossExec has kept
 * those descriptors open. Malformed text is refused whole, while a well-formed entry whose
 * descriptor does not fit is left out alone.
 */
#include "board/listener/carry_over.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

namespace board {

namespace {

bool IsSocket(int fd) {
  struct stat status {};
  return fd >= 0 && ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

bool IsOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) >= 0; }

// Peers, sources and transport names hold no blank; an empty one travels as "-".
std::string Word(const std::string &text) { return text.empty() ? "-" : text; }
// A text that really is "-" comes back empty.
std::string Unword(const std::string &word) { return word == "-" ? std::string() : word; }

} // namespace

// Fields are read back by position, so a change here needs the same change in DecodeCarryOver.
// Listener names skip Word and so must be neither empty nor hold blanks.
std::string EncodeCarryOver(const CarryOver &carried) {
  std::ostringstream out;
  for (const auto &[name, fd] : carried.listeners) out << "listen " << name << ' ' << fd << '\n';
  if (carried.lock >= 0) out << "lock " << carried.lock << '\n';
  for (const CarriedCaller &caller : carried.callers) {
    out << "caller " << caller.pid << ' ' << caller.channel << ' ' << caller.node << ' ' << caller.request << ' '
        << caller.hashing << ' ' << caller.queued << ' ' << caller.accepted << ' ' << caller.acceptedAt << ' '
        << Word(caller.transport) << ' ' << Word(caller.peer) << ' ' << Word(caller.source) << '\n';
  }
  return out.str();
}

std::optional<CarryOver> DecodeCarryOver(const std::string &text) {
  CarryOver carried;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "listen") {
      std::string name;
      int fd = -1;
      if (!(fields >> name >> fd)) return std::nullopt;
      // "listen web 7" becomes listeners["web"] = 7 only if 7 is a socket in this process.
      if (IsSocket(fd)) carried.listeners[name] = fd;
    } else if (kind == "lock") {
      int fd = -1;
      if (!(fields >> fd)) return std::nullopt;
      // A socket under this number cannot be the lock's file, so it is not taken for it.
      if (IsOpen(fd) && !IsSocket(fd)) carried.lock = fd;
    } else if (kind == "caller") {
      CarriedCaller caller;
      std::string transport, peer, source;
      if (!(fields >> caller.pid >> caller.channel >> caller.node >> caller.request >> caller.hashing >>
            caller.queued >> caller.accepted >> caller.acceptedAt >> transport >> peer >> source)) {
        return std::nullopt;
      }
      caller.transport = Unword(transport);
      caller.peer = Unword(peer);
      caller.source = Unword(source);
      // A pid of 0 or less names no single process; kill would take it for a group.
      if (caller.pid > 0 && IsSocket(caller.channel)) carried.callers.push_back(std::move(caller));
    } else if (!kind.empty()) {
      // An unknown kind fails the whole text, but a blank line is passed over.
      return std::nullopt;
    }
  }
  return carried;
}

std::optional<CarryOver> TakeCarryOver() {
  const char *text = std::getenv(kCarryOverVariable);
  if (text == nullptr) return std::nullopt;
  // Decoded before unsetenv, since `text` points into the environment. Removing the variable keeps
  // it from child processes and makes a second call return nullopt, the same answer as for
  // malformed text.
  std::optional<CarryOver> carried = DecodeCarryOver(text);
  ::unsetenv(kCarryOverVariable);
  return carried;
}

bool KeepOpenAcrossExec(int fd, bool keep) {
  // Reads the flags first so that only FD_CLOEXEC changes; a descriptor that is not open gives
  // false.
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFD, keep ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC) == 0;
}

} // namespace board
