/*
 * Runs a ZMODEM program as a child process on two pipes and carries bytes between it and the
 * caller until one side ends. RunZmodem puts the link in transfer mode, forks, gives the parent's
 * pipe ends to a Relay and afterwards drains stray input before the link leaves that mode. Relay
 * works in short rounds and writes its verdict and byte counts into the outcome it holds by
 * reference; the child has been reaped by the time Run returns. The directories for transfer files
 * begin with the owner's process id, by which a later sweep tells those in use from those left
 * behind.
 */
#include "board/screens/zmodem_transfer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace board {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCancelCount = 5;                          // CANs in a row that stop ZMODEM
constexpr auto kCancelGrace = std::chrono::seconds(1);   // for the child to stop on its own
constexpr auto kAfterwards = std::chrono::milliseconds(300); // quiet that ends the stray input
constexpr auto kAfterwardsLimit = std::chrono::seconds(2);
constexpr size_t kChildBacklog = 64 * 1024;

// Owns both ends of a pipe, -1 standing for an end that is closed or was never opened.
// Close-on-exec keeps the ends out of programs started elsewhere in the process; the copies dup2
// makes for the child do not carry that flag.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read = ends[0];
    write = ends[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void CloseRead() { ::close(std::exchange(read, -1)); }
  void CloseWrite() { ::close(std::exchange(write, -1)); }
};

// In the child: the node's blocked stop signals and ignored SIGPIPE would be inherited.
// `argv` is made before the fork: a child of a threaded process must not allocate.
[[noreturn]] void StartChild(const ZmodemJob &job, const std::vector<char *> &argv, Pipe &toChild, Pipe &fromChild,
                             pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before prctl took effect, and then no death signal would ever come; a
  // changed parent id shows that case.
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  // sz and rz talk on standard input and output, and must hold nothing else of the node's.
  if (::dup2(toChild.read, STDIN_FILENO) < 0 || ::dup2(fromChild.write, STDOUT_FILENO) < 0) ::_exit(127);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0 && ::dup2(null, STDERR_FILENO) < 0) ::_exit(127);
  if (::close_range(3, ~0U, 0) != 0) { // a kernel before 5.9: one by one
    const long open = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (open > 0 ? open : 1024); ++fd) ::close(static_cast<int>(fd));
  }
  // A failure up to and including the exec leaves with 127, which ChildExited reports as
  // CannotStart.
  if (::chdir(job.directory.c_str()) != 0) ::_exit(127);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// Does not block: waitpid gives 0 while the child runs. A true result has reaped the child, so its
// pid must not be signalled or waited for again.
bool Exited(pid_t pid, int &status) { return ::waitpid(pid, &status, WNOHANG) == pid; }

// Kills and then waits, so no zombie stays behind. The child must not have been reaped yet.
void Stop(pid_t pid, int &status) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The bytes between a started child and the caller, until the child exits or is stopped.
class Relay {
public:
  Relay(CallerLink &link, const ZmodemJob &job, ZmodemOutcome &outcome, Pipe &toChild, Pipe &fromChild, pid_t pid,
        Clock::time_point start)
      : link_(link), job_(job), outcome_(outcome), toChild_(toChild), fromChild_(fromChild), pid_(pid), start_(start) {}

  // One round moves what is ready in both directions and then tests the reasons to stop. A reason
  // found here goes through Finish, which kills the child; a child that ended by itself goes
  // through ChildExited.
  void Run() {
    while (!exited_) {
      if (link_.Closed()) return Finish(ZmodemOutcome::End::HungUp);
      // poll skips a negative descriptor. An ended output or a writable pipe with nothing to send
      // would otherwise make it return at once and the loop spin. The caller's link is not among
      // the descriptors, so the 2 ms timeout bounds how long its input waits.
      pollfd wanted[2] = {{outputEnded_ ? -1 : fromChild_.read, POLLIN, 0},
                          {backlog_.empty() || toChild_.write < 0 ? -1 : toChild_.write, POLLOUT, 0}};
      ::poll(wanted, 2, 2);
      if (!outputEnded_) FromChild();
      FromCaller();
      // Tested before ToChild, so the child is never handed more than inputLimit bytes.
      if (outcome_.received > job_.inputLimit) return Finish(ZmodemOutcome::End::TooLarge);
      ToChild();
      // Relaying goes on during the grace time, so the child can read the CANs and stop by itself
      // before it is killed.
      if (cancelled_ && Clock::now() - cancelledAt_ > kCancelGrace) return Finish(ZmodemOutcome::End::Cancelled);
      // The first byte from the caller, whatever it is, switches this limit off for good.
      if (outcome_.received == 0 && Clock::now() - start_ > job_.startLimit) return Finish(ZmodemOutcome::End::NoAnswer);
      if (Exited(pid_, status_)) ChildExited();
    }
  }

private:
  void Finish(ZmodemOutcome::End end) {
    Stop(pid_, status_);
    exited_ = true;
    outcome_.end = end;
  }

  void FromChild() {
    const ssize_t got = ::read(fromChild_.read, buffer_.data(), buffer_.size());
    if (got > 0) {
      link_.Write({buffer_.data(), static_cast<size_t>(got)});
      outcome_.sent += static_cast<uint64_t>(got);
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      // End of file or a real error. EAGAIN just means that the child has written nothing new.
      outputEnded_ = true;
    }
  }

  void FromCaller() {
    // The cap bounds memory when the child reads slowly: once 64 KiB wait here, further bytes are
    // left in the link.
    while (backlog_.size() < kChildBacklog) {
      const auto byte = link_.ReadByte(std::chrono::milliseconds(0));
      if (!byte) break;
      backlog_ += static_cast<char>(*byte);
      ++outcome_.received;
      // Another byte in between starts the count afresh: four CANs, a letter and one CAN leave it
      // at 1.
      cans_ = *byte == 0x18 ? cans_ + 1 : 0;
      // The time is taken once, so more CANs do not lengthen the grace time.
      if (cans_ >= kCancelCount && !cancelled_) {
        cancelled_ = true;
        cancelledAt_ = Clock::now();
      }
    }
  }

  void ToChild() {
    if (backlog_.empty() || toChild_.write < 0) return;
    const ssize_t put = ::write(toChild_.write, backlog_.data(), backlog_.size());
    // The pipe may take just part of the backlog; the rest stays at the front for the next round,
    // in order.
    if (put > 0) backlog_.erase(0, static_cast<size_t>(put));
    else if (put < 0 && errno != EAGAIN && errno != EINTR) toChild_.CloseWrite(); // the child closed its input
  }

  void ChildExited() {
    exited_ = true;
    // What the child wrote last (its closing "OO") still goes to the caller.
    ssize_t got = 0;
    // The pipe does not block, so this ends at end of file or as soon as it is empty.
    while (!outputEnded_ && (got = ::read(fromChild_.read, buffer_.data(), buffer_.size())) > 0) {
      link_.Write({buffer_.data(), static_cast<size_t>(got)});
      outcome_.sent += static_cast<uint64_t>(got);
    }
    // The cancel is tested before the exit status, so a child that stops on the CANs counts as
    // Cancelled whatever code it leaves with.
    if (cancelled_) outcome_.end = ZmodemOutcome::End::Cancelled;
    else if (WIFEXITED(status_) && WEXITSTATUS(status_) == 0) outcome_.end = ZmodemOutcome::End::Completed;
    else if (WIFEXITED(status_) && WEXITSTATUS(status_) == 127) outcome_.end = ZmodemOutcome::End::CannotStart;
    else outcome_.end = ZmodemOutcome::End::Failed;
  }

  CallerLink &link_;
  const ZmodemJob &job_;
  ZmodemOutcome &outcome_;
  Pipe &toChild_;
  Pipe &fromChild_;
  const pid_t pid_;
  const Clock::time_point start_;
  std::string backlog_; // caller's bytes the child has not taken yet
  int cans_ = 0;
  bool cancelled_ = false, outputEnded_ = false, exited_ = false;
  Clock::time_point cancelledAt_{};
  int status_ = 0;
  std::array<char, 16384> buffer_;
};

} // namespace

ZmodemOutcome RunZmodem(CallerLink &link, const ZmodemJob &job) {
  ZmodemOutcome outcome;
  const auto start = Clock::now();
  Pipe toChild, fromChild;
  if (job.command.empty() || toChild.read < 0 || fromChild.read < 0) {
    outcome.end = ZmodemOutcome::End::CannotStart;
    return outcome;
  }
  std::vector<char *> argv;
  // The pointers lead into job.command, which must stay unchanged until the child has called exec.
  for (const std::string &word : job.command) argv.push_back(const_cast<char *>(word.c_str()));
  argv.push_back(nullptr);
  link.SetTransferMode(true);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) StartChild(job, argv, toChild, fromChild, parent);
  // The parent gives up the child's ends. If it kept the write end of fromChild, reading would
  // never reach end of file after the child is gone.
  toChild.CloseRead();
  fromChild.CloseWrite();
  if (pid < 0) {
    link.SetTransferMode(false);
    outcome.end = ZmodemOutcome::End::CannotStart;
    return outcome;
  }
  ::fcntl(fromChild.read, F_SETFL, O_NONBLOCK);
  ::fcntl(toChild.write, F_SETFL, O_NONBLOCK);
  Relay(link, job, outcome, toChild, fromChild, pid, start).Run();

  // Without this the caller's ZMODEM program could go on waiting for a partner that has stopped.
  if (!outcome.Completed() && !link.Closed()) link.Write(kZmodemCancel);
  // The other end's last frames and the caller's own ZMODEM retries are not keys.
  const auto quietUntil = Clock::now() + kAfterwardsLimit;
  // Reads and drops bytes until 300 ms pass without one, or about 2 s in all. The link is still in
  // transfer mode, which fits the bytes being dropped.
  while (!link.Closed() && Clock::now() < quietUntil && link.ReadByte(std::chrono::duration_cast<std::chrono::milliseconds>(kAfterwards))) {
  }
  link.SetTransferMode(false);
  outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return outcome;
}

std::string TransferSummary(uint64_t bytes, std::chrono::milliseconds took) {
  // At least 1 ms is assumed, which avoids a division by zero: 1024 bytes in 0 ms give "1024 bytes
  // in 0.0 s (1000.0 KB/s)".
  const double seconds = std::max(took.count(), static_cast<decltype(took.count())>(1)) / 1000.0;
  char text[96];
  std::snprintf(text, sizeof text, "%llu bytes in %.1f s (%.1f KB/s)", static_cast<unsigned long long>(bytes), seconds,
                static_cast<double>(bytes) / 1024.0 / seconds);
  return text;
}

// Each early return leaves path_ empty, the sign of failure. lstat looks at the entry itself, so a
// symbolic link named transfers is refused rather than followed.
TransferDirectory::TransferDirectory(const std::filesystem::path &board) {
  const std::filesystem::path transfers = board / kTransfersDirectory;
  if (::mkdir(transfers.c_str(), 0700) != 0 && errno != EEXIST) return;
  struct stat status {};
  // Only a directory of our own, which no one else may enter, holds a caller's packet.
  if (::lstat(transfers.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return;
  if ((status.st_mode & 077) != 0 && ::chmod(transfers.c_str(), 0700) != 0) return;
  std::string pattern = (transfers / (std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkdtemp fills in the X's and creates the directory for its owner alone. The process id in
  // front is what RemoveStaleTransfers reads.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TransferDirectory::~TransferDirectory() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void RemoveStaleTransfers(const std::filesystem::path &board) {
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(board / kTransfersDirectory, error)) {
    const std::string name = entry.path().filename().string();
    // atol stops at the dash, so "4711-Ab3xYz" gives 4711. A name without a leading number gives 0
    // and is removed.
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str()));
    // Signal 0 delivers nothing and just tests for the process; EPERM means it exists under
    // another user. A directory whose id has been taken by a new process is therefore kept.
    if (owner > 0 && (::kill(owner, 0) == 0 || errno == EPERM)) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

} // namespace board
