// logs/board.log: one line per entry, with date, time and node, appended with one write
// so that the nodes' lines never mix:
//
//   2025-03-14 21:07:55 node 1 [level 0] TAGALONG: User added General Chat to their Personal Mail scan
//   2025-03-14 21:07:51 node 1 [board] run tagalong for Demo
//   2025-03-14 21:09:02 node 0 [sysop alice] user set Demo --level 30
//
// A module's text is code page 437; it is written as UTF-8, control bytes as blanks.
// The file is reopened when it is no longer the one at the path (a log rotation renamed
// it) and on Reopen (the server's SIGHUP).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace board {

class BoardLog {
public:
  BoardLog(std::filesystem::path file, int node);
  ~BoardLog();
  BoardLog(const BoardLog &) = delete;
  BoardLog &operator=(const BoardLog &) = delete;

  void Module(int level, std::string_view cp437); // slot 135
  void Host(std::string_view utf8);               // the host's own lines
  // A change the sysop made on the command line, with the operating-system user.
  void Sysop(std::string_view osUser, std::string_view utf8);
  void Reopen(); // the next line opens the file afresh

private:
  void Line(const std::string &mark, std::string_view utf8);

  std::filesystem::path file_;
  int node_;
  int fd_ = -1;
};

} // namespace board
