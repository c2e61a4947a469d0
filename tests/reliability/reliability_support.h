// What the fault and load tests share besides the board's own test harnesses: SQLite's
// verdict on a board.db, runs of `board` as an unprivileged user (so that file modes bind
// even when the tests run as root), `board run` on a pseudo-terminal with a screen, and
// the processes a test has left behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/screen.h"

namespace reliability {

namespace fs = std::filesystem;

// PRAGMA integrity_check over the file: "ok", or SQLite's first complaint.
std::string IntegrityCheck(const fs::path &database);

// `argv` as the unprivileged user "nobody" when the tests run as root (through setpriv),
// as it is otherwise. `HandOver` gives that user the board directory first, and lets it
// through the temporary directory above.
std::vector<std::string> Unprivileged(std::vector<std::string> argv);
void HandOver(const fs::path &temporary, const fs::path &board);

// `board run` (or any program) on a 25 x 80 terminal, its screen fed with the output.
class TerminalRun {
public:
  explicit TerminalRun(const std::vector<std::string> &argv);
  void Type(std::string_view keys) { process.Write(keys); }
  bool See(const std::function<bool(const term::Screen &)> &condition);
  bool SeeText(const std::string &part); // on any row
  pty::ExitStatus Wait() { return process.Wait(); }

  term::Screen screen{25, 80};
  pty::Process process;
};

// A small tmpfs mounted over `place` (root only: Available() is false otherwise), with a
// filler file that takes what space is left; unmounted again at the end.
class SmallDisk {
public:
  SmallDisk(const fs::path &place, const std::string &size);
  ~SmallDisk();
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
  bool Available() const { return mounted_; }
  void Fill();  // until the disk refuses another byte
  void Empty(); // the filler removed

private:
  fs::path place_;
  bool mounted_ = false;
};

// This process adopts the orphans of the processes it starts (a child subreaper), so
// that a node process whose server died still counts as left behind.
void AdoptOrphans();
// The living children of `pid`.
std::vector<pid_t> ChildrenOf(pid_t pid);

} // namespace reliability
