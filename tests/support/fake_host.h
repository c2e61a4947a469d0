// A scripted host for running module code in-process. A test fills the records, the area
// table, the .ini values and the input script, runs the module, and reads back what the
// module did: output, log lines, hook calls, file opens, interrupts and slot order.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/binding.h"
#include "host/records.h"

namespace fake {

struct Area {
  std::string name;
  bool readable = true;
  std::array<uint16_t, 3> access{};
  // When set, SLOT_READ_AREA copies these bytes (up to AREA_RECORD_SIZE) instead of building the record.
  std::optional<std::vector<uint8_t>> raw;
};

struct OutputEvent {
  enum class Kind { Text, Character, Move, Colour };
  Kind kind;
  std::string text; // Text: the formatted bytes; Character: one byte
  int first = 0;    // Move: column; Colour: attribute
  int second = 0;   // Move: row
};

struct LogLine {
  int level;
  std::string text;
};

struct HookCall {
  bool install;
  int type;
  KeyFilter filter;
  void *context;
};

struct InterruptCall {
  int number;
  Registers in;
};

struct FileOpen {
  std::string path;
  std::string mode;
  bool succeeded;
};

class FakeHost {
public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost &) = delete;
  FakeHost &operator=(const FakeHost &) = delete;

  static FakeHost &Current();

  // Runs a module's main routine with argument 0 = modulePath and the given arguments.
  int Run(ModuleMainFunction main, const std::vector<std::string> &arguments = {});

  // --- What the module reads -------------------------------------------------------
  std::array<uint8_t, USER_RECORD_SIZE> user{};
  std::array<uint8_t, CONFIG_RECORD_SIZE> config{};
  uintptr_t node = 1;                 // cell 9
  std::filesystem::path directory;    // a fresh temporary directory, removed at the end
  std::string systemDirectory;        // cell 14: directory with a trailing "/"
  std::string modulePath;             // argument 0: directory/marklist.so
  std::map<int, Area> areas;          // SLOT_READ_AREA
  std::optional<int> areaCount;       // SLOT_AREA_COUNT; unset = the highest area number
  int securityLevel = 10;             // the default access test: first word <= level
  std::function<bool(uint16_t, uint16_t, uint16_t)> accessTest;
  std::map<std::pair<std::string, std::string>, std::string> ini; // (path, key) -> value
  bool caseInsensitiveCompare = true; // the text compare, as board's; false: as strcmp
  uint32_t clock = 0;      // SLOT_TIME
  uint32_t clockStep = 0;  // added to the clock after each read
  std::deque<bool> answers; // SLOT_YES_NO, in order; empty = "no" and exhausted
  std::function<void(int number, Registers &registers)> interruptHandler; // default: AL = 0

  // Convenience setters for user and configuration record fields.
  void SetIniKey(int16_t key);
  void SetScreenLines(int lines);
  void SetFlags(uint32_t flags);
  void SetCurrentArea(int area);
  void SetNodeCount(int16_t count);
  void AddArea(int number, std::string name, bool accessible = true);
  record::UserRecord User() { return record::UserRecord(user.data()); }
  uint8_t *MailCheckSet() { return User().MailCheck().Bytes(); }
  uint8_t *CombinedSet() { return User().Combined().Bytes(); }
  bool InSet(const uint8_t *set, int area) const;
  std::string IniPath() const; // modulePath with its extension replaced by ".ini"

  // --- Input script ------------------------------------------------------------------
  void Type(std::string_view bytes, bool remote = true); // characters for SLOT_POLL_CHARACTER/SLOT_WAIT_CHARACTER
  void TypeLocal(std::string_view bytes) { Type(bytes, false); }
  void Idle(int polls);          // that many polls that return 0
  void HookKey(uint16_t key);    // handed to the installed filter at the next poll
  bool InputLeft() const { return !input_.empty(); }
  // Set when the script ran dry and the host started answering with a local ESC (polls,
  // after 10000 empty ones) or ESC (SLOT_WAIT_CHARACTER), or "no" (SLOT_YES_NO): a test that needed more
  // input than it gave fails on this instead of hanging.
  bool exhausted = false;

  // --- Faults --------------------------------------------------------------------------
  // The next `count` opens with this mode fail (after `skip` successful ones).
  void FailOpens(std::string mode, int count = 1 << 30, int skip = 0);
  void ShortWrites(int count = 1 << 30); // the next `count` writes write half and report 0

  // --- What the module did -----------------------------------------------------------
  std::vector<OutputEvent> output;
  std::vector<LogLine> log;
  std::vector<HookCall> hookCalls;
  std::vector<InterruptCall> interrupts;
  std::vector<FileOpen> opens;
  std::vector<int> slotCalls; // every slot call, in order
  std::vector<int> iniCapacities;
  char *tokenPlace = nullptr; // where the next-token service stands in the text it cuts
  KeyFilter installedFilter = nullptr;
  void *installedContext = nullptr;
  int openFiles = 0;          // currently open
  int droppedHookKeys = 0;    // hook keys with no filter installed

  std::string Text() const;       // printed bytes (SLOT_PRINT and SLOT_PUT_CHARACTER) in order
  std::string Transcript() const; // the same with moves and colours as {move c,r} {attr XX}
  int Calls(int slot) const;
  void ClearRecords();            // forget output, log, calls (not the state)

  // --- Slot implementations (used by the C callbacks) ------------------------------------
  int Poll();
  int WaitCharacter();
  int LastRemote();
  void *Open(const char *path, const char *mode);
  size_t Write(const void *buffer, size_t size, size_t count, void *file);
  int ReadArea(int number, void *record);
  int ReadIni(const char *path, const char *key, char *buffer, int capacity);
  void Interrupt(int number, Registers *in, Registers *out);
  void Hook(bool install, int type, KeyFilter filter, void *context);
  int YesNo(int value);
  uint32_t Time();
  int AreaCount() const;
  bool Access(uint16_t first, uint16_t second, uint16_t third) const;
  void AddOutput(OutputEvent event);

private:
  struct InputEvent {
    enum class Kind { Character, Idle, HookKey } kind;
    uint16_t value;
    bool remote;
    int polls;
  };
  void DeliverHookKey(uint16_t key);

  std::deque<InputEvent> input_;
  bool lastRemote_ = false;
  int emptyPolls_ = 0;
  struct OpenFault {
    std::string mode;
    int count;
    int skip;
  };
  std::vector<OpenFault> openFaults_;
  int shortWrites_ = 0;
};

} // namespace fake
