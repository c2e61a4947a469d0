// One caller's use of a module: what the host hands the module (the user record, the
// configuration record, the node number, the system directory) and the services behind
// the slots, over the caller's link. The slot functions (slots.cpp) are a few lines each
// over the Session whose module is running.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board/common/board_log.h"
#include "board/terminal/caller_link.h"
#include "board/terminal/key_reader.h"
#include "board/plugin/ini_value.h"
#include "board/data/area_access.h"
#include "board/data/area_cache.h"
#include "board/data/store.h"
#include "board/terminal/shadow_screen.h"
#include "board/terminal/terminal_output.h"
#include "host/binding.h"
#include "host/records.h"

namespace board {

// The bits of a user's sets the caller changed that board.db has not taken yet (a full
// disk, a store gone away): kept, in the node across module runs, until it takes them.
struct PendingSets {
  SetChange mailCheck; // before: the sets the changes were made on; after: as the caller left them
  SetChange combined;
  bool Any() const { return mailCheck.Changed() || combined.Changed(); }
  // Folds a further change in: its bits as it left them, every other bit as before.
  void Add(const SetChange &mail, const SetChange &comb);
  // `row` as the caller left it: the pending bits over what board.db holds.
  UserRow Over(UserRow row) const;
  // "mail check +3 -5, combined +7": the areas turned on and off, for the log.
  std::string Describe() const;
};

struct SessionSetup {
  int node = 1;
  int nodeCount = 1;
  std::string systemDirectory; // with its trailing "/"
  UserRow user;
  std::vector<AreaRow> areas;
  // The areas with their names converted already (a node's AreaCache); when null, made
  // from `areas`.
  std::shared_ptr<const AreaTable> areaTable;
  TerminalSettings terminal; // ansi false: the caller's terminal takes no cursor positioning or colour
  // Where the caller's flips are stored as they happen (null: nowhere, as in the tests of
  // the slots alone).
  Store *store = nullptr;
  // The caller's key reader, when it outlives the run (a node's, which reads the menu's
  // keys too, so a byte read past a lone ESC is not lost); null: the session's own.
  KeyReader *keys = nullptr;
  // Only what changed on the caller's screen goes out (where the terminal takes cursor
  // positioning and the link knows the window's size); false: the direct stream always.
  bool shadowScreen = true;
  // The clock of slot 118 and of the idle poll's wait; the system's when empty.
  std::function<std::chrono::system_clock::time_point()> clock;
  // The caller's bytes that go out with the module's first output (the menu's echo of the
  // key that chose it), so the two take one write.
  std::string ahead;
  // Where the changes board.db has not taken yet are kept (a node's, which outlives the
  // run); null: the session's own. `user` is the row with them over it already.
  PendingSets *pending = nullptr;
};

class Session {
public:
  Session(CallerLink &link, BoardLog &log, SessionSetup setup);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // The session whose module is running; set for the length of a module run.
  static Session *Current();
  class Running {
  public:
    explicit Running(Session &session);
    ~Running();
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

  private:
    Session *previous_;
  };

  // --- What the module is handed ---------------------------------------------------------
  uint8_t *UserRecord() { return user_.data(); }
  uint8_t *ConfigRecord() { return config_.data(); }
  const char *SystemDirectory() const { return systemDirectory_.c_str(); }
  int Node() const { return node_; }
  AreaSetBytes MailCheckSet() const;
  AreaSetBytes CombinedSet() const;
  const UserRow &User() const { return row_; }
  BoardLog &Log() { return log_; }

  // --- Output (slots 23, 27, 188, 189) -----------------------------------------------------
  void Print(std::string_view cp437); // the module's text, and the host's own (its yes/no prompt)
  void PutCharacter(int character);
  void MoveCursor(int column, int row);
  void SetColour(int attribute);
  void Flush();                          // what was printed, out to the caller
  void Finish();                         // the module is done: the terminal's colours reset, all sent
  // The bits of either set changed since the last store, merged into the user's row in
  // board.db (Store::StoreChangedSets). Runs before any output that follows a change, so
  // a flip whose mark the caller saw is stored, and once more when the module returns.
  // Throws when board.db refuses the write; the changes stay pending.
  void StoreChanges();
  // StoreChanges, a refusal logged once (until a store succeeds again); true when nothing
  // is left pending. Runs at each flush and, while a store is failing, every few seconds.
  bool TryStore() noexcept;
  const PendingSets &Pending() const { return pending_; }
  // What this run changed in each set: the sets as it found them against the sets now,
  // with other writers' changes it took in (TakeStoredSets) on both sides.
  SetChange OwnMailCheckChange() const { return {startMailCheck_, MailCheckSet()}; }
  SetChange OwnCombinedChange() const { return {startCombined_, CombinedSet()}; }

  // --- Input (slots 52, 132, 146, 178, 179, 186, 187) ---------------------------------------
  int PollCharacter();
  int WaitCharacter();
  int LastRemote() const { return lastRemote_ ? 1 : 0; }
  int YesNo(int value);
  void InstallHook(int type, KeyFilter filter, void *context);
  void RemoveHook(int type, KeyFilter filter, void *context);
  bool HookInstalled() const { return hook_ != nullptr; }
  void DropHook(); // the module returned with its hook still installed
  void Interrupt(int number, const Registers *in, Registers *out);

  // --- The clock (slot 118) -----------------------------------------------------------------
  uint32_t Time() const;

  // --- Board data (slots 135, 138, 143, 193, 195) --------------------------------------------
  int ReadArea(int area, void *record) const;
  int AccessAllowed(uint16_t first, uint16_t second, uint16_t third) const;
  int AreaCount() const;
  int ReadIni(const char *path, const char *key, char *buffer, int capacity);
  void ModuleLog(int level, std::string_view cp437);

  // --- Files (slots 9, 11, 16, 26) and the tokenizer's place (slot 103) ----------------------
  void *OpenFile(const char *path, const char *mode);
  int Seek(void *file, int32_t position);
  int CloseFile(void *file);
  size_t WriteFile(const void *buffer, size_t size, size_t count, void *file);
  char *NextToken(char *text, const char *delimiters);
  int OpenFiles() const { return static_cast<int>(files_.size()); }

private:
  struct Input {
    enum class Kind { Character, HookKey } kind;
    uint16_t value;
    bool remote;
    bool stuffed; // put there through INT 16h, AH = 05h
  };

  void Pump(std::chrono::milliseconds timeout);
  std::chrono::milliseconds PollWait() const; // how long an empty poll waits for the caller
  bool Deliver(uint16_t key);           // to the installed hook; true when taken
  int NextCharacter(bool wait);
  bool StuffKey(uint16_t cx);
  // Takes the sets as board.db holds them when it changed since the last look, keeping
  // this run's own flips, so the module's next screen shows a sysop's change made meanwhile.
  void TakeStoredSets();

  CallerLink &link_;
  BoardLog &log_;
  UserRow row_;
  int node_;
  std::string systemDirectory_;
  std::function<std::chrono::system_clock::time_point()> clock_;
  std::array<uint8_t, USER_RECORD_SIZE> user_{};
  std::array<uint8_t, CONFIG_RECORD_SIZE> config_{};
  std::shared_ptr<const AreaTable> areas_;
  TerminalOutput output_;
  std::optional<ShadowScreen> shadow_;
  // The window's size when the module started, which its screen keeps; when the caller's
  // window differs, the caller gets the module's screen cut to the window (clipped_ tells
  // what they were sent).
  int moduleRows_ = 0, moduleColumns_ = 0;
  std::optional<ShadowScreen> clipped_;
  int flushedRows_ = 0, flushedColumns_ = 0; // the window at the last flush
  bool Resized() const {
    return shadow_ && (link_.WindowRows() != flushedRows_ || link_.WindowColumns() != flushedColumns_);
  }
  std::string ToCaller(std::string_view bytes, size_t clearAt); // the shadow's part of a flush
  std::string ahead_; // SessionSetup::ahead, until the first write

  std::deque<Input> input_;
  KeyReader ownKeys_;
  KeyReader &keys_;
  bool lastRemote_ = false;
  // After a remote Esc key the module polls for the rest of a sequence that the reader
  // already knows is not coming: those polls answer 0 at once and read nothing.
  int sequencePolls_ = 0;
  KeyFilter hook_ = nullptr;
  void *hookContext_ = nullptr;

  Store *store_;
  AreaSetBytes storedMailCheck_{}; // the sets as board.db holds them for this run
  AreaSetBytes storedCombined_{};
  PendingSets ownPending_;
  PendingSets &pending_;
  bool storeFailing_ = false;
  std::chrono::steady_clock::time_point lastStoreTry_{};
  AreaSetBytes startMailCheck_{}; // the sets as the run found them, others' later changes merged
  AreaSetBytes startCombined_{};
  int64_t seenChanges_ = -1; // the user row's change mark as this run last read the row whole

  std::set<FILE *> files_;
  char *tokenPlace_ = nullptr;
};

} // namespace board
