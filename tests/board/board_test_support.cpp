/*
 * Runs the board executable against a throwaway demo board and reads back what it leaves behind. A
 * DemoBoard makes the board in its constructor and deletes it in its destructor; in between,
 * commands run to their end through Board, which also serves UserJson. The log and the node file
 * are read straight from disk. A Caller instead keeps one process running on a terminal and feeds
 * its output to a screen, which See, SeeRow and FindRow look at.
 */
#include "tests/board/board_test_support.h"

#include "host/records.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace boardtest {

// A file that is missing or can't be opened gives an empty string, the same as an empty file.
std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// A newline ends a line and does not start another: "a\n" gives one line, "a\nb" two and an empty
// text none.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::map<std::string, std::string> Snapshot(const fs::path &board) {
  std::map<std::string, std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(board)) {
    std::string name = fs::relative(entry.path(), board).string();
    if (name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-writers")) continue;
    // Directories get an entry too, so a new empty one shows up as a difference.
    files[name] = entry.is_regular_file() ? ReadFile(entry.path()) : "(directory)";
  }
  return files;
}

DemoBoard::DemoBoard() {
  // mkdtemp writes the name it chose over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/board-test-XXXXXX";
  directory = mkdtemp(pattern);
  board = directory / "board";
  pty::Captured init = Board({"init", board.string(), "--demo"});
  // EXPECT, because GoogleTest's ASSERT macros return and can't be used in a constructor.
  EXPECT_EQ(init.status.code, 0) << init.err;
}

DemoBoard::~DemoBoard() { fs::remove_all(directory); }

pty::Captured DemoBoard::Board(std::vector<std::string> arguments, std::string_view input) {
  arguments.insert(arguments.begin(), kBoard);
  return pty::Run(arguments, input);
}

std::string DemoBoard::UserJson(const std::string &name) {
  pty::Captured show = Board({"user", "show", name, "--json", "--board", board.string()});
  EXPECT_EQ(show.status.code, 0) << show.err;
  return show.out;
}

std::string DemoBoard::NodeRecord(int node) {
  std::string file = ReadFile(board / "system" / "ZEPHYR.ON");
  const auto at = static_cast<size_t>(record::NodeRecordOffset(node));
  // A file too short for the whole record gives a text that can't be mistaken for a record of zero
  // bytes.
  return at + NODE_RECORD_SIZE <= file.size() ? file.substr(at, NODE_RECORD_SIZE) : "(no record)";
}

// The argument list is built in a lambda because the process starts in the initializer list. The
// output callback keeps this, so a Caller must stay where it was made.
Caller::Caller(const std::vector<std::string> &arguments)
    : process([&] {
        std::vector<std::string> argv{kBoard};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
      }()) {
  process.OnOutput([this](std::string_view bytes) { screen.Feed(bytes); });
}

bool Caller::See(const std::function<bool(const term::Screen &)> &condition) {
  return process.ReadUntil([&] { return condition(screen); });
}

bool Caller::SeeRow(int row, const std::string &part) {
  return See([&](const term::Screen &s) { return s.Row(row).find(part) != std::string::npos; });
}

// Looks at the screen as it is now, without waiting. Rows count from 1, which leaves 0 free for
// "not found".
int Caller::FindRow(const std::string &part) const {
  for (int row = 1; row <= screen.Rows(); ++row)
    if (screen.Row(row).find(part) != std::string::npos) return row;
  return 0;
}

} // namespace boardtest
