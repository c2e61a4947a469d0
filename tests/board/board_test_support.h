// What the end-to-end tests of `board` share: a fresh demo board in a temporary directory,
// the commands run against it, a caller on a pseudo-terminal with a libvterm screen, and
// a snapshot of the board's files to prove that a refused command changed nothing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/screen.h"

namespace boardtest {

namespace fs = std::filesystem;

inline const std::string kBoard = BOARD_EXECUTABLE;

std::string ReadFile(const fs::path &path);
void WriteText(const fs::path &path, const std::string &text);
std::vector<std::string> Lines(const std::string &text);

// Every file of the board but SQLite's passing -wal and -shm files and the writers' queue, by
// relative path.
std::map<std::string, std::string> Snapshot(const fs::path &board);

class DemoBoard : public testing::Test {
protected:
  DemoBoard();
  ~DemoBoard() override;

  pty::Captured Board(std::vector<std::string> arguments, std::string_view input = {});
  std::string UserJson(const std::string &name = "Demo");
  std::vector<std::string> LogLines() { return Lines(ReadFile(board / "logs" / "board.log")); }
  std::string NodeRecord(int node);

  fs::path directory; // the temporary directory
  fs::path board;     // the demo board in it
};

// A caller on a 25 x 80 terminal, its screen fed with everything board writes.
class Caller {
public:
  explicit Caller(const std::vector<std::string> &arguments);
  void Type(std::string_view keys) { process.Write(keys); }
  bool SeeRow(int row, const std::string &part); // waits until the row holds `part`
  bool See(const std::function<bool(const term::Screen &)> &condition);
  int FindRow(const std::string &part) const; // 0 when no row holds it

  term::Screen screen{25, 80};
  pty::Process process;
};

} // namespace boardtest
