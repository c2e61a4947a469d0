// Programs under test, run for real: under a pseudo-terminal (what a caller's terminal
// sees, with keys typed into it), or with pipes (a command's output and exit code).
// Every wait has a deadline and ends as soon as what it waits for is there; nothing sleeps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pty {

using std::chrono::milliseconds;
inline constexpr milliseconds kDeadline{10000};

struct ExitStatus {
  bool exited = false; // false: ended by a signal (or still running at the deadline)
  int code = -1;
  int signal = 0;
};

// What becomes of a child whose maker ends first (killed outright, say): it runs on, or it
// is sent SIGTERM. Stops counts from the thread that makes the child, so only a thread that
// lasts as long as its process (a driver's main thread) should ask for it.
enum class Orphaned { RunsOn, Stops };

class Process {
public:
  // Starts argv[0] with the arguments on a new terminal of the given size.
  Process(const std::vector<std::string> &argv, int rows = 25, int columns = 80,
          Orphaned orphaned = Orphaned::RunsOn);
  ~Process(); // a process still running is killed
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  // Each piece of output, as it is read, also goes here (a test's screen).
  void OnOutput(std::function<void(std::string_view)> sink) { sink_ = std::move(sink); }
  void Write(std::string_view bytes);

  // Reads until `done` holds (true) or the deadline passes or the program closes its
  // terminal (false unless `done` holds by then).
  bool ReadUntil(const std::function<bool()> &done, milliseconds deadline = kDeadline);
  // Reads to the end of the output, then waits for the process to end.
  ExitStatus Wait(milliseconds deadline = kDeadline);
  // Takes in whatever output is there, without waiting (a terminal nobody reads fills up).
  void ReadAvailable();

  const std::string &Output() const { return output_; }
  pid_t Pid() const { return pid_; }
  int Terminal() const { return master_; } // the terminal's master side (its modes are the program's)
  bool Ended() const { return ended_; }   // the program closed its terminal

private:
  bool ReadSome(milliseconds wait); // false at the end of the output

  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  bool reaped_ = false;
  std::string output_;
  std::function<void(std::string_view)> sink_;
};

struct Captured {
  std::string out;
  std::string err;
  ExitStatus status;
};

// Runs argv with `input` on its standard input and no terminal; the output of both streams.
Captured Run(const std::vector<std::string> &argv, std::string_view input = {}, milliseconds deadline = kDeadline);

} // namespace pty
