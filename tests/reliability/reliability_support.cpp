/*
 * Runs the checks and sets up the surroundings of the fault and load tests. The effective user
 * decides much of it: as root, HandOver gives the board to the same user that Unprivileged later
 * starts the program as, so it has to come first, and SmallDisk mounts its tmpfs; otherwise all
 * three leave things as they are. A TerminalRun feeds process output to its screen, which See
 * tests while it reads.
 */
#include "tests/reliability/reliability_support.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace reliability {

namespace {

constexpr uid_t kNobody = 65534;

std::string FindProgram(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  throw std::runtime_error(name + " is not on the PATH (Debian's util-linux has it)");
}

} // namespace

std::string IntegrityCheck(const fs::path &database) {
  sqlite3 *db = nullptr;
  std::string verdict = "cannot open";
  // Without SQLITE_OPEN_CREATE a missing file stays an error, where a newly made empty database
  // would pass the check. Write access lets SQLite roll back a journal that a killed writer left.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt *check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK) {
      verdict = sqlite3_step(check) == SQLITE_ROW ? reinterpret_cast<const char *>(sqlite3_column_text(check, 0))
                                                  : sqlite3_errmsg(db);
    } else {
      verdict = sqlite3_errmsg(db);
    }
    sqlite3_finalize(check);
  }
  sqlite3_close(db);
  return verdict;
}

std::vector<std::string> Unprivileged(std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  // The "--" ends setpriv's own options, so dashes in `argv` reach the program. setpriv then execs
  // it, which keeps the pid.
  std::vector<std::string> prefixed{FindProgram("setpriv"), "--reuid=" + std::to_string(kNobody),
                                    "--regid=" + std::to_string(kNobody), "--clear-groups", "--"};
  prefixed.insert(prefixed.end(), argv.begin(), argv.end());
  return prefixed;
}

void HandOver(const fs::path &temporary, const fs::path &board) {
  if (::geteuid() != 0) return;
  fs::permissions(temporary, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  auto give = [](const fs::path &path) {
    // lchown changes a symbolic link itself, never the file it points to.
    if (::lchown(path.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("cannot hand over " + path.string());
  };
  // The iterator below yields only what is inside the board, so the directory itself is given
  // separately.
  give(board);
  for (const auto &entry : fs::recursive_directory_iterator(board)) give(entry.path());
}

SmallDisk::SmallDisk(const fs::path &place, const std::string &size) : place_(place) {
  if (::geteuid() != 0) return;
  fs::create_directories(place_);
  const std::string options = "size=" + size + ",mode=0700";
  mounted_ = ::mount("tmpfs", place_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // A lazy unmount works even while a process still has files open there, where a plain one would
  // fail as busy.
  if (mounted_) ::umount2(place_.c_str(), MNT_DETACH);
}

void SmallDisk::Fill() {
  const int fd = ::open((place_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot make the filler on " + place_.string());
  const std::string block(4096, 'x');
  // Then byte by byte, so that not even a partly used page is left.
  for (size_t size : {block.size(), size_t{1}}) {
    // A short write counts as progress; the loop ends at the first 0 or -1, such as ENOSPC.
    while (::write(fd, block.data(), size) > 0) {
    }
  }
  ::close(fd);
}

void SmallDisk::Empty() { fs::remove(place_ / "filler"); }

TerminalRun::TerminalRun(const std::vector<std::string> &argv) : process(argv) {
  // The callback holds `this`, so the object must stay at its address while the process can
  // deliver output.
  process.OnOutput([this](std::string_view bytes) { screen.Feed(bytes); });
}

bool TerminalRun::See(const std::function<bool(const term::Screen &)> &condition) {
  return process.ReadUntil([&] { return condition(screen); });
}

bool TerminalRun::SeeText(const std::string &part) {
  return See([&](const term::Screen &s) {
    // Rows count from 1 and are searched singly, so text wrapped over two rows isn't found.
    for (int row = 1; row <= s.Rows(); ++row)
      if (s.Row(row).find(part) != std::string::npos) return true;
    return false;
  });
}

void AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> pids;
  const std::string task = "/proc/" + std::to_string(pid) + "/task/";
  std::error_code error;
  // The kernel lists children by the thread that started them, so each thread is read. With
  // `error`, a pid already gone gives an empty list instead of an exception.
  for (const auto &thread : fs::directory_iterator(task, error)) {
    std::ifstream children(thread.path() / "children");
    pid_t child;
    while (children >> child) pids.push_back(child);
  }
  return pids;
}

} // namespace reliability
