/*
 * Runs programs as child processes and collects what they print, either on a pseudo-terminal that
 * stays open for typing or through three pipes in a single call. Both ways build the argument
 * array before forking, gather output with poll, and then reap the child for its exit status. A
 * terminal read appends to the stored output and feeds the sink, and a condition under test is
 * checked again between reads. One end time is shared by the reading and the reaping, so time
 * spent on output shortens the wait for the exit.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace pty {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1 and not a busy loop of zero waits. Never negative, because
// poll takes a negative timeout as no limit.
int Left(Clock::time_point deadline) {
  auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Made before the fork: the child of a threaded process may not allocate (another thread
// can hold the allocator's lock at the fork, and the sanitizer's allocator is not reset in
// the child), so it only calls exec.
std::vector<char *> Pointers(const std::vector<std::string> &argv) {
  // The pointers borrow the strings of argv, which must outlive them; execv needs the closing
  // null.
  std::vector<char *> pointers;
  for (const std::string &argument : argv) pointers.push_back(const_cast<char *>(argument.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void Exec(const std::vector<char *> &pointers) {
  execv(pointers[0], pointers.data());
  // Skips the exit handlers and stdio buffers copied from the parent, which exit would run and
  // flush a second time.
  _exit(127);
}

ExitStatus StatusOf(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Waits for the child to end, at most until the deadline: a pidfd turns its end into
// something poll can wait for.
std::optional<ExitStatus> Reap(pid_t pid, Clock::time_point deadline) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    struct pollfd ended {
      pidfd, POLLIN, 0
    };
    while (poll(&ended, 1, Left(deadline)) < 0 && errno == EINTR) {
    }
    close(pidfd);
  }
  int status = 0;
  // With a pidfd the waiting is already done, so WNOHANG only asks: 0 means still running at the
  // deadline and yields nullopt.
  pid_t done = waitpid(pid, &status, pidfd >= 0 ? WNOHANG : 0);
  if (done != pid) return std::nullopt;
  return StatusOf(status);
}

} // namespace

Process::Process(const std::vector<std::string> &argv, int rows, int columns, Orphaned orphaned) {
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  const std::vector<char *> pointers = Pointers(argv);
  const pid_t maker = getpid();
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    if (orphaned == Orphaned::Stops) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != maker) _exit(127); // the maker ended before the signal was asked for
    }
    Exec(pointers);
  }
  // Keeps children started later from inheriting the master side and holding this terminal open.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
}

Process::~Process() {
  // A reaped pid may already belong to another process, so it must not be signalled.
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) close(master_);
}

void Process::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(master_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::runtime_error("cannot write to the program's terminal");
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

bool Process::ReadSome(milliseconds wait) {
  if (ended_) return false;
  struct pollfd ready {
    master_, POLLIN, 0
  };
  int result = poll(&ready, 1, static_cast<int>(wait.count()));
  if (result < 0) return errno == EINTR;
  // A timeout is not the end of the output: true only means that reading may go on.
  if (result == 0) return true;
  char buffer[4096];
  ssize_t got = read(master_, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) { // EIO: every slave side is closed
    ended_ = true;
    return false;
  }
  std::string_view piece(buffer, static_cast<size_t>(got));
  output_.append(piece);
  if (sink_) sink_(piece);
  return true;
}

bool Process::ReadUntil(const std::function<bool()> &done, milliseconds deadline) {
  auto end = Clock::now() + deadline;
  while (!done()) {
    if (Clock::now() >= end) return false;
    if (!ReadSome(milliseconds(Left(end)))) return done();
  }
  return true;
}

void Process::ReadAvailable() {
  struct pollfd ready {
    master_, POLLIN, 0
  };
  // The poll ends the loop once nothing is waiting; ReadSome alone returns true then and would
  // spin.
  while (!ended_ && poll(&ready, 1, 0) > 0 && ReadSome(milliseconds(0))) {
  }
}

ExitStatus Process::Wait(milliseconds deadline) {
  auto end = Clock::now() + deadline;
  // Output is drained first, since a program blocked on a full terminal would never exit.
  while (Clock::now() < end && ReadSome(milliseconds(Left(end)))) {
  }
  std::optional<ExitStatus> status = Reap(pid_, end);
  // reaped_ stays false here, so the destructor still kills and collects the child.
  if (!status) return {};
  reaped_ = true;
  return *status;
}

Captured Run(const std::vector<std::string> &argv, std::string_view input, milliseconds deadline) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const std::vector<char *> pointers = Pointers(argv);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The copies made by dup2 lose O_CLOEXEC and survive the exec, while the original pipe ends
    // close.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    Exec(pointers);
  }
  // While the parent held these write ends, its reads would never report end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child that exits without reading its input then causes a failed write instead of killing the
  // caller. The setting is process-wide and stays.
  signal(SIGPIPE, SIG_IGN);
  ssize_t written = input.empty() ? 0 : write(in[1], input.data(), input.size());
  (void)written;
  close(in[1]);

  Captured captured;
  auto end = Clock::now() + deadline;
  struct pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *texts[2] = {&captured.out, &captured.err};
  int open = 2;
  while (open > 0 && Clock::now() < end) {
    int result = poll(streams, 2, Left(end));
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, since a closed pipe may report POLLHUP without POLLIN. poll skips an
      // entry whose fd is -1.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open;
      }
    }
  }
  for (auto &stream : streams)
    if (stream.fd >= 0) close(stream.fd);
  std::optional<ExitStatus> status = Reap(pid, end);
  // Still running at the deadline: the child is killed, the output so far is kept and the status
  // keeps its defaults.
  if (!status) {
    kill(pid, SIGKILL);
    int ignored = 0;
    waitpid(pid, &ignored, 0);
  } else {
    captured.status = *status;
  }
  return captured;
}

} // namespace pty
