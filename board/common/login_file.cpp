/*
 * Passes the listener's list of waiting connections to other processes through a small text file.
 * The writer fills a second file and renames it over the first, so a reader finds the old list or
 * the new one, not a half-written one. The reader first checks that the process named at the top
 * still runs.
 */
#include "board/common/login_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace board {

namespace {

constexpr char kName[] = "serve.logins";
constexpr char kNewName[] = "serve.logins.new";

} // namespace

void WriteLoginFile(const std::filesystem::path &systemDir, pid_t listener, const std::vector<LoginConnection> &logins) {
  std::string text = "listener " + std::to_string(listener) + "\n";
  for (const LoginConnection &login : logins) text += "login " + std::to_string(login.since) + " " + login.transport + " " + login.peer + "\n";
  const std::filesystem::path fresh = systemDir / kNewName;
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return; // `board nodes` then shows an older list; the callers are not disturbed
  // A short write, as on a full disk, leaves the list in place untouched.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (written) ::rename(fresh.c_str(), (systemDir / kName).c_str());
}

void RemoveLoginFile(const std::filesystem::path &systemDir) { ::unlink((systemDir / kName).c_str()); }

std::vector<LoginConnection> ReadLoginFile(const std::filesystem::path &systemDir) {
  std::vector<LoginConnection> logins;
  std::ifstream in(systemDir / kName);
  std::string word;
  long listener = 0;
  if (!(in >> word >> listener) || word != "listener" || listener <= 0) return logins;
  // Signal 0 only tests for the process; EPERM means it runs under another account, so the list
  // still counts.
  if (::kill(static_cast<pid_t>(listener), 0) != 0 && errno == ESRCH) return logins;
  LoginConnection login;
  while (in >> word >> login.since >> login.transport >> login.peer) {
    if (word == "login") logins.push_back(login);
  }
  return logins;
}

} // namespace board
