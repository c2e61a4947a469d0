/*
 * Looks over the board directory before the board relies on it: each check returns silently when
 * all is well and otherwise throws BoardError with a line meant for the sysop. CheckBoardModes
 * works from the outside in, since board.ini says where the other directories are and so has to
 * pass before it is read. CheckDatabaseWritable stands apart: it asks what the running process may
 * write, not who owns what.
 */
#include "board/data/board_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "board/common/board_file.h"
#include "board/common/error.h"
#include "board/common/strict_modes.h"
#include "host/binding.h"

namespace board {
namespace {

namespace fs = std::filesystem;

// A part the board does not have (a board without logs/) is nothing others can change.
void Trusted(const fs::path &path, uid_t owner) {
  struct stat status {};
  // Only ENOENT is passed over; after any other stat failure UntrustedBecause still gives its
  // verdict.
  if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) return;
  if (const std::string why = UntrustedBecause(path, owner); !why.empty()) throw BoardError(why);
}

void NoLink(const fs::path &path) {
  struct stat status {};
  // lstat looks at the link itself, where stat would follow it and S_ISLNK could not be true.
  // ELOOP is what an open with O_NOFOLLOW reports for a link, so the text reads like that failed
  // open.
  if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) throw BoardError(OpenFailure(path, ELOOP));
}

// The names the host and the modules write in the system directory.
bool WrittenInSystem(const std::string &name) {
  auto ends = [&](std::string_view tail) { return name.size() >= tail.size() && name.ends_with(tail); };
  return name == NODE_FILE_NAME || ends(".lock") || ends(".status") || ends(".status.new") || ends(".end") ||
         name.starts_with("serve.logins");
}

// 0 when this process may write `path` (or it is not there), else the errno that says why not.
int WriteRefused(const fs::path &path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  // AT_EACCESS asks for the effective user, as an open would; without it the real user's rights
  // are tested.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

} // namespace

void CheckDatabaseWritable(const fs::path &directory) {
  // Comes first because the later errors advise chmod, which cannot help on a read-only file
  // system. board.db is asked too, as a mount can put it on another one than its directory.
  if (WriteRefused(directory) == EROFS || WriteRefused(directory / "board.db") == EROFS)
    throw BoardError(directory.string() + " is on a read-only file system: the board cannot store anything there");
  // Refusals are gathered so that one command mends them all: with -wal and -shm both refused, the
  // text ends "chmod 600" and the two paths.
  std::string names, paths;
  const bool databaseWritable = WriteRefused(directory / "board.db") == 0;
  for (const char *name : {"board.db", "board.db-wal", "board.db-shm"}) {
    if (WriteRefused(directory / name) == 0) continue;
    // The open gives our own companions of a writable board.db their mode (sqlite.cpp).
    struct stat status {};
    if (databaseWritable && ::lstat((directory / name).c_str(), &status) == 0 && status.st_uid == ::geteuid()) continue;
    names += (names.empty() ? "" : ", ") + std::string(name);
    paths += " " + (directory / name).string();
  }
  if (!names.empty())
    throw BoardError(names + " in " + directory.string() + " may not be written by this user: chmod 600" + paths);
  if (WriteRefused(directory) != 0)
    throw BoardError("the board directory " + directory.string() +
                     " may not be written by this user, and SQLite makes board.db's -wal and -shm there: chmod u+w " +
                     directory.string());
}

void CheckBoardDirectories(const fs::path &directory, const BoardSettings &settings) {
  for (const fs::path &part : {settings.system, settings.modules, settings.logs}) {
    if (part.is_absolute()) continue; // a place outside the board, the sysop's own choice
    fs::path path = directory;
    // Each level gets its own lstat, because lstat on the whole path would look only at the last
    // one: "var/logs" tests var, then var/logs.
    for (const fs::path &step : part.lexically_normal()) {
      if (step.empty() || step == ".") continue;
      path /= step;
      struct stat status {};
      if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        throw BoardError(DirectoryLinkFailure(path));
    }
  }
}

void CheckBoardModes(const fs::path &directory, uid_t owner, const std::vector<std::string> &written) {
  Trusted(directory, owner);
  Trusted(directory / kBoardIniFile, owner);
  const BoardSettings settings = ReadBoardIni(directory / kBoardIniFile);
  CheckBoardDirectories(directory, settings);
  // An absolute setting replaces `directory` in operator/, so a place outside the board comes out
  // unchanged.
  const fs::path system = directory / settings.system, modules = directory / settings.modules,
                 logs = directory / settings.logs;
  for (const fs::path &path : {system, modules, logs}) Trusted(path, owner);
  std::error_code error;
  // With `error` passed, a modules directory that cannot be opened gives an empty loop, not an
  // exception.
  for (const auto &entry : fs::directory_iterator(modules, error)) {
    if (entry.path().extension() == ".so" && entry.is_regular_file(error)) Trusted(entry.path(), owner);
  }
  for (const char *name : {"board.db", "board.db-wal", "board.db-shm", "board.db-journal"}) NoLink(directory / name);
  for (const std::string &name : written) NoLink(directory / name);
  NoLink(logs / "board.log");
  for (const auto &entry : fs::directory_iterator(system, error)) {
    if (WrittenInSystem(entry.path().filename().string())) NoLink(entry.path());
  }
}

} // namespace board
