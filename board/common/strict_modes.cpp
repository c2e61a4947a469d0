/*
 * Turns the owner and mode bits of a path into one line of advice for the sysop, or an empty text
 * when there is nothing to mend. The checks run in order (stat, owner, mode) and the first that
 * fails gives the answer, so a second problem shows only once the first is mended.
 */
#include "board/common/strict_modes.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace board {

std::string AccountName(uid_t uid) {
  passwd entry{};
  passwd *found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return "uid " + std::to_string(uid);
}

std::string UntrustedBecause(const std::filesystem::path &path, uid_t owner) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "cannot check " + path.string() + ": " + std::strerror(errno);
  if (status.st_uid != owner && status.st_uid != 0) {
    const std::string wanted = AccountName(owner);
    return path.string() + " belongs to " + AccountName(status.st_uid) + ", not to " + wanted +
           (owner == 0 ? "" : " (the account the board runs as) or root") + " (chown " + wanted + " " + path.string() +
           ")";
  }
  // Mode 0664 has the group's write bit and is refused; 0644 has neither bit and passes.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return path.string() + " is writable by group or others (chmod go-w " + path.string() + ")";
  return {};
}

} // namespace board
