// `board log`: logs/board.log for the sysop's terminal, a node's lines or the lines since
// a time, and with --follow the lines as they come (across a rotation of the file).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <thread>

#include "board/cli/command_support.h"
#include "board/common/error.h"
#include "board/common/text.h"
#include "board/common/visible_text.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

constexpr auto kFollowPoll = std::chrono::milliseconds(200);
constexpr size_t kStampLength = 19; // "2025-03-14 21:07:55"

struct LogCommand {
  std::string board = ".";
  bool follow = false;
  std::optional<int> node;
  std::optional<std::string> since;
};

bool Digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// TIME as the log writes it: "2025-03-14", "2025-03-14 21:07[:55]", "21:07[:55]" (today),
// or a time ago: "30m", "2h", "7d". The answer compares with the lines' stamps as text.
std::string SinceStamp(const std::string &text) {
  auto bad = [&] {
    return BoardError("--since: \"" + text +
                      "\" is not a time such as 2025-03-14, \"2025-03-14 21:07\", 21:07, 30m, 2h or 7d");
  };
  if (text.size() >= 2 && Digits(std::string_view(text).substr(0, text.size() - 1))) {
    char unit = text.back();
    long long count = std::stoll(text.substr(0, text.size() - 1));
    long long seconds = unit == 'm' ? 60 : unit == 'h' ? 3600 : unit == 'd' ? 86400 : 0;
    if (seconds == 0 || count > 100000) throw bad();
    return LocalTimeText(std::time(nullptr) - static_cast<std::time_t>(count * seconds));
  }
  auto isTime = [](std::string_view t) {
    return (t.size() == 5 || t.size() == 8) && Digits(t.substr(0, 2)) && t[2] == ':' && Digits(t.substr(3, 2)) &&
           (t.size() == 5 || (t[5] == ':' && Digits(t.substr(6, 2))));
  };
  auto isDate = [](std::string_view d) {
    return d.size() == 10 && Digits(d.substr(0, 4)) && d[4] == '-' && Digits(d.substr(5, 2)) && d[7] == '-' &&
           Digits(d.substr(8, 2));
  };
  std::string_view view = text;
  if (isDate(view)) return text + " 00:00:00";
  if (view.size() > 11 && isDate(view.substr(0, 10)) && (view[10] == ' ' || view[10] == 'T') &&
      isTime(view.substr(11)))
    return text.substr(0, 10) + " " + text.substr(11) + (view.size() == 16 ? ":00" : "");
  if (isTime(view)) return LocalTimeText(std::time(nullptr)).substr(0, 11) + text + (view.size() == 5 ? ":00" : "");
  throw bad();
}

// The node of a line ("... node 3 [board] ..."); nullopt for a line not of that form.
std::optional<int> NodeOf(std::string_view line) {
  if (line.size() < kStampLength + 7 || line.substr(kStampLength, 6) != " node ") return std::nullopt;
  size_t end = line.find(' ', kStampLength + 6);
  std::string_view number = line.substr(kStampLength + 6, end == std::string_view::npos ? end : end - kStampLength - 6);
  if (!Digits(number) || number.size() > 4) return std::nullopt;
  return std::stoi(std::string(number));
}

class LogPrinter {
public:
  LogPrinter(const LogCommand &command, std::optional<std::string> since) : command_(command), since_(since) {}

  void Line(const std::string &line) {
    if (command_.node && NodeOf(line) != command_.node) return;
    if (since_ && line.compare(0, kStampLength, *since_) < 0) return;
    std::cout << VisibleText(line) << "\n";
  }

private:
  const LogCommand &command_;
  std::optional<std::string> since_;
};

void Log(const LogCommand &command) {
  std::optional<std::string> since;
  if (command.since) since = SinceStamp(*command.since);
  Board board = Board::Open(command.board);
  const fs::path file = board.LogFile();
  LogPrinter printer(command, since);

  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && !command.follow)
    throw BoardError("cannot read " + file.string() + ": " + std::strerror(errno) +
                     "; check that it is there and readable");
  std::string pending;
  // Prints the whole lines read so far from `fd`; false at the end of what is there.
  auto readSome = [&] {
    char chunk[65536];
    ssize_t got = fd < 0 ? 0 : read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    pending.append(chunk, static_cast<size_t>(got));
    size_t start = 0;
    for (size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1)
      printer.Line(pending.substr(start, newline - start));
    pending.erase(0, start);
    return true;
  };
  while (readSome()) {
  }
  if (!command.follow) {
    if (!pending.empty()) printer.Line(pending); // a last line without its end
    if (fd >= 0) close(fd);
    return;
  }
  std::cout << std::flush;
  while (true) {
    std::this_thread::sleep_for(kFollowPoll);
    // Rotated: what was written to the old file is read first, then the new file from its start.
    struct stat held {}, named {};
    bool rotated = stat(file.c_str(), &named) == 0 &&
                   (fd < 0 || fstat(fd, &held) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev);
    while (readSome()) {
    }
    if (rotated) {
      if (fd >= 0) close(fd);
      fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      pending.clear();
      while (readSome()) {
      }
    }
    std::cout << std::flush;
  }
}

} // namespace

void AddLogCommands(CLI::App &app) {
  static LogCommand log;
  CLI::App *logCommand = app.add_subcommand("log", "show the board's log (logs/board.log)");
  BoardOption(logCommand, log.board);
  logCommand->add_flag("--follow", log.follow, "go on showing lines as they are written (Ctrl-C ends)");
  logCommand->add_option("--node", log.node, "only the lines of node N (0: the server and the sysop)")
      ->check(CLI::Range(0, kMaxNodes));
  logCommand->add_option("--since", log.since, "only the lines from TIME on: 2025-03-14, \"2025-03-14 21:07\", 21:07, 30m, 2h, 7d");
  logCommand->callback([&] { Log(log); });
}

} // namespace board::cli
