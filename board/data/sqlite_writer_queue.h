// A fair queue for board.db's writers across the board's processes, taken before BEGIN
// IMMEDIATE. SQLite's own busy handler sleeps and retries, so under a crowd the write lock
// goes to whoever asks the moment it frees and a writer may sleep on while it is free; here
// every writer waits, in the order it asked, for the one before it alone, and the kernel
// wakes it as that one finishes.
//
// The queue is a small file beside board.db (board.db-writers) and open-file-description
// locks on its bytes, which die with their holder's descriptor: a writer killed while it
// holds its turn or waits for it never wedges the ones behind it.
//
//   OFFSET  SIZE  MEANING
//   0       8     the next ticket (host byte order; the file is this machine's alone)
//   8       8     the floor: every ticket below it has finished
//   byte 0        the gate: held for the few calls that take a ticket or raise the floor
//   4096 + t % 2^20          ticket t's place: held by its writer from asking until it is done
//   4096 + 2^20 + t % 2^20   ticket t's wait: held by its writer from asking until its turn
//
// A writer with ticket t waits on t - 1's place; when it frees, either t - 1 finished (the
// floor is then t) or it died on the way, and the writer goes on to t - 2, down to the floor.
// Before that it sleeps on t - 1's wait, and once t - 1 has its turn it watches the floor a
// moment, since a flip's transaction is shorter than a wake-up on a busy machine.
// Readers never touch the queue; a writer outside it (an older binary) meets SQLite's busy
// handler, which stays the backstop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace board::sql {

class WriterQueue {
public:
  // Nothing is opened until the first Enter, so a reading command makes no file.
  explicit WriterQueue(std::filesystem::path file) : file_(std::move(file)) {}
  ~WriterQueue();
  WriterQueue(WriterQueue &&other) noexcept;
  WriterQueue &operator=(WriterQueue &&) = delete;
  WriterQueue(const WriterQueue &) = delete;
  WriterQueue &operator=(const WriterQueue &) = delete;

  // Waits until every writer that asked before is done. False when the queue cannot be
  // used here (a read-only directory, a full disk): the writer then goes on without it.
  bool Enter();
  void Leave() noexcept; // nothing when not entered
  bool Entered() const { return ticket_.has_value(); }
  std::optional<uint64_t> Ticket() const { return ticket_; }

  static std::filesystem::path FileFor(const std::filesystem::path &database) {
    return database.string() + "-writers";
  }

private:
  bool Open();
  void Close() noexcept;
  bool Lock(off_t at, bool wait) const;
  void Unlock(off_t at) const noexcept;
  bool Read(off_t at, uint64_t &value) const;
  bool Write(off_t at, uint64_t value) const;

  std::filesystem::path file_;
  int fd_ = -1;
  pid_t owner_ = 0; // the process that opened fd_: a forked child opens its own
  std::optional<uint64_t> ticket_;
};

} // namespace board::sql
