#include "board/common/board_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "board/common/fd_io.h"
#include "board/common/board_file.h"
#include "board/common/cp437.h"
#include "board/common/text.h"
#include "board/common/visible_text.h"

namespace board {

BoardLog::BoardLog(std::filesystem::path file, int node) : file_(std::move(file)), node_(node) {}

BoardLog::~BoardLog() {
  if (fd_ >= 0) close(fd_);
}

void BoardLog::Module(int level, std::string_view cp437) {
  std::string text(cp437);
  BlankControls(text);
  Line("[level " + std::to_string(level) + "]", Cp437ToUtf8(text));
}

void BoardLog::Host(std::string_view utf8) { Line("[board]", utf8); }

void BoardLog::Sysop(std::string_view osUser, std::string_view utf8) {
  std::string who;
  // A ] in the name would close the mark early, so ab]c is logged as ab?c.
  for (char c : osUser) who += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ']') ? '?' : c;
  Line("[sysop " + who + "]", utf8);
}

void BoardLog::Reopen() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void BoardLog::Line(const std::string &mark, std::string_view utf8) {
  struct stat held {}, named {};
  if (fd_ >= 0 && (fstat(fd_, &held) != 0 || lstat(file_.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
                   held.st_dev != named.st_dev))
    Reopen();
  if (fd_ < 0) fd_ = OpenBoardFile(file_, O_WRONLY | O_APPEND | O_CREAT, kLogFile);
  if (fd_ < 0) return; // a log that cannot be written does not stop the caller's session
  std::string line = LocalTimeText(std::time(nullptr)) + " node " + std::to_string(node_) + " " + mark + " ";
  for (char c : utf8) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  // O_APPEND keeps a line whole against other writers only if it goes out in one write;
  // a short one is finished rather than left cut.
  if (!WriteAll(fd_, line)) ReportWriteFailure("cannot write to " + file_.string());
}

} // namespace board
