/*
 * Runs the caller's link over a pair of file descriptors, with input switched to raw mode while
 * the object lives. Signal handlers and the object meet in a few file-level variables: a closing
 * signal only records itself and starts an alarm, and the interrupted poll or write then finds the
 * link closed. Reads wait in poll and fill a small buffer that later reads empty first. The
 * destructor undoes the constructor's work on the alarm, terminal mode and saved signal actions,
 * but leaves the recorded signal readable.
 */
#include "board/terminal/local_terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace board {
namespace {

constexpr unsigned kGraceSeconds = 3; // for the module to see the closed link and return
constexpr int kClosingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1}; // SIGUSR1: the sysop's end

// The state the signal handlers need; one local terminal per process.
volatile sig_atomic_t pendingSignal = 0;
volatile sig_atomic_t restoreInput = -1; // the fd whose mode is saved, -1 = none
struct termios savedMode;
struct sigaction savedActions[std::size(kClosingSignals)];
struct sigaction savedAlarm;

void RestoreMode() {
  if (restoreInput >= 0) tcsetattr(restoreInput, TCSAFLUSH, &savedMode);
}

// Restores the terminal first, since nothing runs after the raise if the default action ends the
// process. A signal raised inside its own handler stays blocked, so `_exit` ends the run instead:
// a second SIGINT (2) gives status 130.
[[noreturn]] void EndNow(int signal) {
  RestoreMode();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  _exit(128 + signal);
}

void OnClosingSignal(int signal) {
  if (pendingSignal != 0) EndNow(pendingSignal);
  pendingSignal = signal;
  alarm(kGraceSeconds);
}

void OnAlarm(int) { EndNow(pendingSignal != 0 ? pendingSignal : SIGTERM); }

void Install(int signal, void (*handler)(int), struct sigaction *saved) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: a waiting poll returns and sees the link closed
  sigaction(signal, &action, saved);
}

} // namespace

LocalTerminal::LocalTerminal(int input, int output, bool remote) : input_(input), output_(output), remote_(remote) {
  // A signal recorded for an earlier terminal in this process would make this one start closed.
  pendingSignal = 0;
  for (size_t i = 0; i < std::size(kClosingSignals); ++i)
    Install(kClosingSignals[i], OnClosingSignal, &savedActions[i]);
  Install(SIGALRM, OnAlarm, &savedAlarm);
  std::signal(SIGPIPE, SIG_IGN);
  if (isatty(input_) && tcgetattr(input_, &savedMode) == 0) {
    struct termios raw = savedMode;
    cfmakeraw(&raw);
    // Ctrl-C still raises SIGINT, which ends the run as the README says (the flips stored,
    // the terminal restored); Ctrl-\ and Ctrl-Z, which would leave it raw, stay keys.
    raw.c_lflag |= ISIG;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Set before the switch to raw mode, so a signal arriving in between still finds a mode to
    // restore; `savedMode` is already filled.
    restoreInput = input_;
    raw_ = tcsetattr(input_, TCSAFLUSH, &raw) == 0;
    if (!raw_) restoreInput = -1;
  }
}

LocalTerminal::~LocalTerminal() {
  // Cancelled before SIGALRM gets its old action back, or a grace period still running could end
  // the process later.
  alarm(0);
  RestoreMode();
  restoreInput = -1;
  for (size_t i = 0; i < std::size(kClosingSignals); ++i) sigaction(kClosingSignals[i], &savedActions[i], nullptr);
  sigaction(SIGALRM, &savedAlarm, nullptr);
}

int LocalTerminal::PendingSignal() { return pendingSignal; }

bool LocalTerminal::Closed() const { return pendingSignal != 0 || endOfInput_ || writeFailed_; }

std::optional<uint8_t> LocalTerminal::ReadByte(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  if (next_ < buffer_.size()) return static_cast<uint8_t>(buffer_[next_++]);
  auto deadline = Clock::now() + timeout;
  while (!Closed()) {
    int wait = -1;
    if (timeout.count() >= 0) {
      // Rounded up, so 0.4 ms left waits 1 ms rather than spinning on zero waits. Interrupted
      // polls recompute from the deadline and don't extend it.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    struct pollfd ready {
      input_, POLLIN, 0
    };
    int result = poll(&ready, 1, wait);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) {
      endOfInput_ = true;
      break;
    }
    if (result == 0) return std::nullopt;
    char bytes[256];
    ssize_t got = read(input_, bytes, sizeof bytes);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      endOfInput_ = true;
      break;
    }
    buffer_.assign(bytes, static_cast<size_t>(got));
    // Byte 0 is returned right here, so the next read starts at 1.
    next_ = 1;
    return static_cast<uint8_t>(buffer_[0]);
  }
  return std::nullopt;
}

void LocalTerminal::Write(std::string_view bytes) {
  while (!bytes.empty() && !writeFailed_) {
    ssize_t written = write(output_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      // The rest of the output is dropped once a closing signal came; other interruptions retry.
      if (pendingSignal != 0) return;
      continue;
    }
    if (written <= 0) {
      writeFailed_ = true;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

int LocalTerminal::WindowRows() const {
  struct winsize size {};
  if (ioctl(output_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  if (ioctl(input_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return 0;
}

} // namespace board
