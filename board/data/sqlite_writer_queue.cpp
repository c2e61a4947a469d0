#include "board/data/sqlite_writer_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "board/common/board_file.h"

namespace board::sql {
namespace {

constexpr off_t kNext = 0;
constexpr off_t kFloor = 8;
constexpr off_t kHeader = 16;
constexpr off_t kGate = 0;
constexpr off_t kPlaces = 4096;
constexpr uint64_t kPlaceCount = uint64_t{1} << 20;
constexpr off_t kWaits = kPlaces + static_cast<off_t>(kPlaceCount);
// How long the next writer watches the floor before it sleeps: a transaction of a flip's
// size is done well within it, and a wake-up from sleep on a busy machine costs as much again.
constexpr auto kWatch = std::chrono::microseconds(200);

off_t Place(uint64_t ticket) { return kPlaces + static_cast<off_t>(ticket % kPlaceCount); }
off_t Waiting(uint64_t ticket) { return kWaits + static_cast<off_t>(ticket % kPlaceCount); }

} // namespace

WriterQueue::~WriterQueue() {
  Leave();
  Close();
}

WriterQueue::WriterQueue(WriterQueue &&other) noexcept
    : file_(std::move(other.file_)), fd_(other.fd_), owner_(other.owner_), ticket_(other.ticket_) {
  other.fd_ = -1;
  other.ticket_.reset();
}

bool WriterQueue::Lock(off_t at, bool wait) const {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = at;
  range.l_len = 1;
  for (;;) {
    if (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void WriterQueue::Unlock(off_t at) const noexcept {
  struct flock range {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = at;
  range.l_len = 1;
  ::fcntl(fd_, F_OFD_SETLK, &range);
}

bool WriterQueue::Read(off_t at, uint64_t &value) const {
  return ::pread(fd_, &value, sizeof value, at) == static_cast<ssize_t>(sizeof value);
}

bool WriterQueue::Write(off_t at, uint64_t value) const {
  return ::pwrite(fd_, &value, sizeof value, at) == static_cast<ssize_t>(sizeof value);
}

bool WriterQueue::Open() {
  fd_ = OpenBoardFile(file_, O_RDWR | O_CREAT);
  if (fd_ < 0) return false;
  owner_ = ::getpid();
  // Written out at once, so the header's later writes never need a block of a full disk.
  bool ready = Lock(kGate, true);
  struct stat status {};
  if (ready && ::fstat(fd_, &status) == 0 && status.st_size < kHeader) ready = Write(kNext, 0) && Write(kFloor, 0);
  if (ready) Unlock(kGate);
  if (!ready) Close();
  return ready;
}

void WriterQueue::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool WriterQueue::Enter() {
  if (ticket_) return true;
  if (fd_ >= 0 && owner_ != ::getpid()) Close(); // the parent's description, which keeps its locks
  if (fd_ < 0 && !Open()) return false;
  if (!Lock(kGate, true)) return false;
  uint64_t ticket = 0;
  // The own place is taken under the gate, so whoever comes next finds it held.
  bool taken = Read(kNext, ticket) && Write(kNext, ticket + 1);
  if (taken) taken = Lock(Place(ticket), false) || Lock(Place(ticket), true);
  const bool waiting = taken && (Lock(Waiting(ticket), false) || Lock(Waiting(ticket), true));
  Unlock(kGate);
  if (!taken) return false;
  ticket_ = ticket;
  uint64_t floor = 0;
  if (ticket > 0 && Read(kFloor, floor) && floor < ticket) {
    // Asleep until the writer ahead has its turn (or dies), then the floor watched while it
    // writes, so the turn passes without a wake-up when it is quick.
    Lock(Waiting(ticket - 1), true);
    Unlock(Waiting(ticket - 1));
    const auto until = std::chrono::steady_clock::now() + kWatch;
    while (Read(kFloor, floor) && floor < ticket && std::chrono::steady_clock::now() < until) {
    }
  }
  uint64_t below = ticket;
  // Down the line to the floor: one wait while the writer ahead lives, and a step past each
  // place a writer died in.
  for (uint64_t steps = 0; steps < kPlaceCount && Read(kFloor, floor) && below > floor; ++steps, --below) {
    Lock(Place(below - 1), true);
    Unlock(Place(below - 1));
  }
  if (waiting) Unlock(Waiting(ticket)); // the writer behind may start watching
  return true;
}

void WriterQueue::Leave() noexcept {
  if (!ticket_) return;
  const uint64_t ticket = *ticket_;
  ticket_.reset();
  if (fd_ < 0 || owner_ != ::getpid()) return;
  if (Lock(kGate, true)) {
    uint64_t floor = 0;
    if (Read(kFloor, floor) && floor < ticket + 1) Write(kFloor, ticket + 1);
    Unlock(kGate);
  }
  Unlock(Place(ticket));
}

} // namespace board::sql
