/*
 * Plays the host for a module under test. The constructor makes the object current and fills the
 * global slot table with static functions; each records its slot number through H, then answers by
 * itself or passes the call to a FakeHost method. Run sets the variable cells and enters the
 * module's main. Input, areas, ini values and answers are scripted before the module asks for
 * them, and output, log and calls are read back from the records afterwards. Because the table,
 * the variable cells and the current pointer are global, only one host can serve a module at a
 * time.
 */
#include "tests/support/fake_host.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

extern "C" {
extern uintptr_t hostVariableBlock[HOST_VARIABLE_CELLS];
extern void *hostServiceSlots[HOST_SERVICE_SLOTS];
}

namespace fake {
namespace {

// Slot functions are static and get no host argument, so this pointer is how they reach the object
// holding the script and records.
FakeHost *current = nullptr;
constexpr int kEmptyPollsBeforeExhausted = 10000;

// Called once in each service, since every call adds an entry to slotCalls. A FakeHost must be
// alive, as the pointer is used directly.
FakeHost &H(int slot) {
  current->slotCalls.push_back(slot);
  return *current;
}

std::string FormatV(const char *format, va_list args) {
  va_list copy;
  // Measuring the text consumes an argument list, so the first pass works on a copy and the second
  // on the original.
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  // One byte more than the text, because vsnprintf also writes a terminator; the resize below
  // drops it again.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

// Each service as the slot list names it; FillSlotTable checks each against its slot's type.
struct Services {
  static void *OpenFile(const char *path, const char *mode) { return H(SLOT_OPEN_FILE).Open(path, mode); }
  static int Seek(void *file, int32_t position) {
    H(SLOT_SEEK);
    return std::fseek(static_cast<FILE *>(file), position, SEEK_SET);
  }
  static int Close(void *file) {
    H(SLOT_CLOSE).openFiles--;
    return std::fclose(static_cast<FILE *>(file));
  }
  static void PutCharacter(int character) {
    H(SLOT_PUT_CHARACTER).AddOutput({OutputEvent::Kind::Character, std::string(1, static_cast<char>(character))});
  }
  static size_t Write(const void *buffer, size_t size, size_t count, void *file) {
    return H(SLOT_WRITE).Write(buffer, size, count, file);
  }
  static void Print(const char *format, ...) {
    FakeHost &host = H(SLOT_PRINT);
    va_list args;
    va_start(args, format);
    host.AddOutput({OutputEvent::Kind::Text, FormatV(format, args)});
    va_end(args);
  }
  static int Format(char *buffer, size_t capacity, const char *format, ...) {
    H(SLOT_FORMAT);
    va_list args;
    va_start(args, format);
    // As with vsnprintf, the result is the length of the full text, even when the buffer held only
    // part of it.
    int length = std::vsnprintf(buffer, capacity, format, args);
    va_end(args);
    return length;
  }
  // The text and byte services answer as board's do (board/plugin/slots.cpp); the slot
  // case table in tests/board runs the same cases against both.
  static int UpperCase(int character) {
    H(SLOT_UPPER_CASE);
    // Only a to z change, whatever the locale; other values come back as they were.
    return character >= 'a' && character <= 'z' ? character - 'a' + 'A' : character;
  }
  static void Interrupt(int number, Registers *in, Registers *out) { H(SLOT_INTERRUPT).Interrupt(number, in, out); }
  static int FileTest(const char *path, int mode) {
    H(SLOT_FILE_TEST);
    if (path == nullptr) return -1;
    // Bits other than read and write are masked off. A mode with neither becomes 0, which asks
    // only whether the path exists.
    return ::access(path, mode & (R_OK | W_OK)) == 0 ? 0 : -1;
  }
  static int Decimal(const char *text) {
    H(SLOT_DECIMAL);
    if (text == nullptr) return 0;
    const long value = std::strtol(text, nullptr, 10);
    // Numbers beyond the range of int stop at its limits: "5000000000" gives INT_MAX instead of
    // wrapping.
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
  }
  static void *CopyBytes(void *destination, const void *source, size_t count) {
    H(SLOT_COPY_BYTES);
    // memmove allows the two ranges to overlap, and a count of 0 returns before either pointer is
    // used.
    return count == 0 ? destination : std::memmove(destination, source, count);
  }
  static char *CopyText(char *destination, size_t capacity, const char *source) {
    H(SLOT_COPY_TEXT);
    if (destination == nullptr || capacity == 0) return destination;
    // The scan stops at capacity - 1, which leaves room for the terminator: capacity 4 and
    // "abcdef" store "abc". A null source stores an empty text.
    const size_t length = source == nullptr ? 0 : strnlen(source, capacity - 1);
    if (length > 0) std::memmove(destination, source, length);
    destination[length] = '\0';
    return destination;
  }
  static char *CopyAtMost(char *destination, const char *source, size_t n) {
    H(SLOT_COPY_AT_MOST);
    if (destination == nullptr || source == nullptr) return destination;
    // strncpy fills the rest of n with zeros when the source is shorter, and writes no terminator
    // when the source has n characters or more.
    return std::strncpy(destination, source, n);
  }
  static char *FindCharacter(const char *text, int character) {
    H(SLOT_FIND_CHARACTER);
    return text == nullptr ? nullptr : const_cast<char *>(std::strchr(text, character));
  }
  static char *FindLastCharacter(const char *text, int character) {
    H(SLOT_FIND_LAST_CHARACTER);
    return text == nullptr ? nullptr : const_cast<char *>(std::strrchr(text, character));
  }
  static char *FindText(const char *text, const char *part) {
    H(SLOT_FIND_TEXT);
    return text == nullptr || part == nullptr ? nullptr : const_cast<char *>(std::strstr(text, part));
  }
  static char *NextToken(char *text, const char *delimiters) {
    FakeHost &host = H(SLOT_NEXT_TOKEN);
    if (delimiters == nullptr) return nullptr;
    // A null text means go on with the previous one, so with no place remembered there is nothing
    // to split. The place is kept in the host rather than in a static.
    if (text == nullptr && host.tokenPlace == nullptr) return nullptr;
    return strtok_r(text, delimiters, &host.tokenPlace);
  }
  static void *FillBytes(void *buffer, int value, size_t count) {
    H(SLOT_FILL_BYTES);
    return count == 0 ? buffer : std::memset(buffer, value, count);
  }
  static size_t TextLength(const char *text) {
    H(SLOT_TEXT_LENGTH);
    return text == nullptr ? 0 : std::strlen(text);
  }
  static int CompareTexts(const char *a, const char *b) {
    FakeHost &host = H(SLOT_COMPARE_TEXTS);
    // Two nulls are equal, and a null sorts before any text.
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    return host.caseInsensitiveCompare ? strcasecmp(a, b) : std::strcmp(a, b);
  }
  static uint32_t Time(void *) { return H(SLOT_TIME).Time(); }
  static int WaitCharacter() { return H(SLOT_WAIT_CHARACTER).WaitCharacter(); }
  static void Log(int level, const char *format, ...) {
    FakeHost &host = H(SLOT_LOG);
    va_list args;
    va_start(args, format);
    host.log.push_back({level, FormatV(format, args)});
    va_end(args);
  }
  static int ReadArea(int area, void *record) { return H(SLOT_READ_AREA).ReadArea(area, record); }
  static int AccessTest(uint16_t first, uint16_t second, uint16_t third) {
    return H(SLOT_ACCESS_TEST).Access(first, second, third) ? 1 : 0;
  }
  static void InstallHook(int type, KeyFilter filter, void *context) {
    H(SLOT_INSTALL_HOOK).Hook(true, type, filter, context);
  }
  static int YesNo(int value) { return H(SLOT_YES_NO).YesNo(value); }
  static int PollCharacter() { return H(SLOT_POLL_CHARACTER).Poll(); }
  static void RemoveHook(int type, KeyFilter filter, void *context) {
    H(SLOT_REMOVE_HOOK).Hook(false, type, filter, context);
  }
  static int LastRemote() { return H(SLOT_LAST_REMOTE).LastRemote(); }
  static void MoveCursor(int column, int row) {
    H(SLOT_MOVE_CURSOR).AddOutput({OutputEvent::Kind::Move, {}, column, row});
  }
  static void SetColour(int attribute) { H(SLOT_SET_COLOUR).AddOutput({OutputEvent::Kind::Colour, {}, attribute, 0}); }
  static int ReadIni(const char *path, const char *key, char *buffer, int capacity) {
    return H(SLOT_READ_INI).ReadIni(path, key, buffer, capacity);
  }
  static int AreaCount() { return H(SLOT_AREA_COUNT).AreaCount(); }
};

} // namespace

FakeHost::FakeHost() {
  current = this;
  char pattern[] = "/tmp/fakehost-XXXXXX";
  const char *made = ::mkdtemp(pattern);
  // If no directory could be made, the shared /tmp is used, and the destructor tests for that name
  // so that it never deletes it.
  directory = made != nullptr ? made : "/tmp";
  systemDirectory = directory.string() + "/";
  modulePath = (directory / "marklist.so").string();
  SetScreenLines(25);
  SetFlags(USER_FLAGS_CURSOR_POSITIONING);
  SetNodeCount(4);

  std::memset(hostVariableBlock, 0, sizeof(uintptr_t) * HOST_VARIABLE_CELLS);
  binding::FillSlotTable<Services>(hostServiceSlots);
}

FakeHost::~FakeHost() {
  std::memset(hostVariableBlock, 0, sizeof(uintptr_t) * HOST_VARIABLE_CELLS);
  std::memset(hostServiceSlots, 0, sizeof(void *) * HOST_SERVICE_SLOTS);
  // remove_all reports failure through this error code instead of throwing out of the destructor.
  std::error_code ignored;
  if (directory != "/tmp") std::filesystem::remove_all(directory, ignored);
  if (current == this) current = nullptr;
}

FakeHost &FakeHost::Current() { return *current; }

int FakeHost::Run(ModuleMainFunction main, const std::vector<std::string> &arguments) {
  std::vector<std::string> storage;
  storage.push_back(modulePath);
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  // Pointers are taken only after storage is complete, because a growing vector can move its
  // strings. The closing null is not counted in the argument count passed to main.
  for (auto &text : storage) argv.push_back(text.data());
  argv.push_back(nullptr);
  // The cells are set at each Run, so a node number or system directory changed between runs takes
  // effect in the next one.
  hostVariableBlock[CELL_USER_RECORD] = reinterpret_cast<uintptr_t>(user.data());
  hostVariableBlock[CELL_NODE_NUMBER] = node;
  hostVariableBlock[CELL_SYSTEM_DIRECTORY] = reinterpret_cast<uintptr_t>(systemDirectory.c_str());
  hostVariableBlock[CELL_CONFIG_RECORD] = reinterpret_cast<uintptr_t>(config.data());
  return main(static_cast<int>(storage.size()), argv.data());
}

void FakeHost::SetIniKey(int16_t key) { User().SetIniKey(key); }
void FakeHost::SetScreenLines(int lines) { User().SetScreenLines(static_cast<int16_t>(lines)); }
void FakeHost::SetFlags(uint32_t flags) { User().SetFlags(flags); }
void FakeHost::SetCurrentArea(int area) { User().SetCurrentArea(static_cast<int16_t>(area)); }
void FakeHost::SetNodeCount(int16_t count) { record::ConfigRecord(config.data()).SetNodeCount(count); }

void FakeHost::AddArea(int number, std::string name, bool accessible) {
  Area area;
  area.name = std::move(name);
  // A closed area asks for level 0xFFFF in its first word, the one the default Access test
  // compares with securityLevel. Adding a number again replaces the earlier area.
  area.access = {static_cast<uint16_t>(accessible ? 0 : 0xFFFF), 0, 0};
  areas[number] = std::move(area);
}

bool FakeHost::InSet(const uint8_t *set, int area) const {
  return record::ConstAreaSet(set).Has(area);
}

// Swaps the module's extension, so a path ending in marklist.so gives one ending in marklist.ini.
std::string FakeHost::IniPath() const {
  std::string path = modulePath;
  auto dot = path.rfind('.');
  if (dot != std::string::npos) path.resize(dot);
  return path + ".ini";
}

void FakeHost::Type(std::string_view bytes, bool remote) {
  // Going through uint8_t keeps bytes above 127 positive: 0xE9 is later returned as 233, not as a
  // negative number.
  for (char c : bytes) input_.push_back({InputEvent::Kind::Character, static_cast<uint8_t>(c), remote, 0});
}
void FakeHost::Idle(int polls) { input_.push_back({InputEvent::Kind::Idle, 0, false, polls}); }
void FakeHost::HookKey(uint16_t key) { input_.push_back({InputEvent::Kind::HookKey, key, false, 0}); }

void FakeHost::FailOpens(std::string mode, int count, int skip) { openFaults_.push_back({std::move(mode), count, skip}); }
void FakeHost::ShortWrites(int count) { shortWrites_ = count; }

void FakeHost::DeliverHookKey(uint16_t key) {
  // A hook key that comes while no filter is installed is counted, so a test can tell it from one
  // that was delivered.
  if (installedFilter != nullptr) {
    installedFilter(installedContext, key);
  } else {
    droppedHookKeys++;
  }
}

int FakeHost::Poll() {
  while (!input_.empty()) {
    InputEvent &event = input_.front();
    switch (event.kind) {
    case InputEvent::Kind::Idle:
      // Idle(2) makes two polls return 0; the third finds the count used up, removes the event and
      // goes on to the next one within the same call.
      if (event.polls-- <= 0) {
        input_.pop_front();
        continue;
      }
      lastRemote_ = false;
      return 0;
    case InputEvent::Kind::HookKey: {
      // The key is copied out before the pop, since event refers to the queue's front. The pop
      // comes before delivery because the filter is module code and may itself change the queue.
      uint16_t key = event.value;
      input_.pop_front();
      DeliverHookKey(key);
      lastRemote_ = false;
      return 0;
    }
    case InputEvent::Kind::Character: {
      lastRemote_ = event.remote;
      int character = event.value;
      input_.pop_front();
      return character;
    }
    }
  }
  lastRemote_ = false;
  // A module that keeps polling after the script has ended gets 10000 empty answers, then 27 with
  // exhausted set, so the test can end. Input arriving in between does not restart the count here.
  if (++emptyPolls_ <= kEmptyPollsBeforeExhausted) return 0;
  exhausted = true;
  return 27;
}

int FakeHost::WaitCharacter() {
  // A wait has no empty answer to give, so idle events are dropped, hook keys are delivered on the
  // way, and an empty queue sets exhausted at once. Unlike Poll, it leaves lastRemote_ alone.
  while (!input_.empty()) {
    InputEvent event = input_.front();
    input_.pop_front();
    if (event.kind == InputEvent::Kind::Character) return event.value;
    if (event.kind == InputEvent::Kind::HookKey) DeliverHookKey(event.value);
  }
  exhausted = true;
  return 27;
}

int FakeHost::LastRemote() { return lastRemote_ ? 1 : 0; }

void *FakeHost::Open(const char *path, const char *mode) {
  for (auto &fault : openFaults_) {
    // The mode must match exactly, so a fault for "r" does not touch "rb". With count 1 and skip
    // 2, the first two matching opens pass this fault and the third fails.
    if (fault.mode != mode || fault.count <= 0) continue;
    if (fault.skip > 0) {
      fault.skip--;
      continue;
    }
    fault.count--;
    opens.push_back({path, mode, false});
    return nullptr;
  }
  FILE *file = std::fopen(path, mode);
  opens.push_back({path, mode, file != nullptr});
  if (file != nullptr) openFiles++;
  return file;
}

size_t FakeHost::Write(const void *buffer, size_t size, size_t count, void *file) {
  if (shortWrites_ > 0) {
    shortWrites_--;
    // Half the bytes do reach the file although the call reports 0 items: size 10 and count 3
    // write 15 bytes. This leaves the partial record a failed write can leave behind.
    std::fwrite(buffer, 1, size * count / 2, static_cast<FILE *>(file));
    return 0;
  }
  return std::fwrite(buffer, size, count, static_cast<FILE *>(file));
}

int FakeHost::ReadArea(int number, void *record) {
  auto found = areas.find(number);
  // An unknown or unreadable area returns before the record is touched, so the module's buffer
  // keeps its old contents.
  if (found == areas.end() || !found->second.readable) return 0;
  const record::AreaRecord view(static_cast<uint8_t *>(record));
  std::memset(view.Bytes(), 0, view.kSize);
  const Area &area = found->second;
  if (area.raw) {
    // Raw bytes replace the name and access words entirely; a short block leaves the rest zero and
    // a long one is cut to the record size.
    std::memcpy(view.Bytes(), area.raw->data(), std::min<size_t>(area.raw->size(), view.kSize));
    return 1;
  }
  // The last byte of the name field stays zero from the memset above, so even a cut name is
  // terminated.
  std::strncpy(view.NameBytes(), area.name.c_str(), view.kNameRoom - 1);
  view.SetAccess(area.access[0], area.access[1], area.access[2]);
  return 1;
}

int FakeHost::ReadIni(const char *path, const char *key, char *buffer, int capacity) {
  iniCapacities.push_back(capacity);
  auto found = ini.find({path, key});
  // The capacity is recorded even when the lookup fails, and the buffer is then left unchanged.
  // Path and key must both match exactly.
  if (found == ini.end() || capacity <= 0) return 0;
  size_t length = std::min(found->second.size(), static_cast<size_t>(capacity - 1));
  std::memcpy(buffer, found->second.data(), length);
  buffer[length] = '\0';
  return 1;
}

void FakeHost::Interrupt(int number, Registers *in, Registers *out) {
  interrupts.push_back({number, *in});
  // Working on a copy keeps the caller's input registers and the record above unchanged by the
  // handler, and lets in and out be the same object.
  Registers registers = *in;
  if (interruptHandler) {
    interruptHandler(number, registers);
  } else {
    registers.ax = static_cast<uint16_t>(registers.ax & 0xFF00); // AL = 0: stored
  }
  *out = registers;
}

void FakeHost::Hook(bool install, int type, KeyFilter filter, void *context) {
  // Every call is recorded, even one without effect: removing a filter other than the installed
  // one leaves the installed one in place.
  hookCalls.push_back({install, type, filter, context});
  if (install) {
    installedFilter = filter;
    installedContext = context;
  } else if (installedFilter == filter) {
    installedFilter = nullptr;
    installedContext = nullptr;
  }
}

int FakeHost::YesNo(int) {
  if (answers.empty()) {
    // Running out of scripted answers counts as no, and the flag shows that the module asked more
    // often than the test expected.
    exhausted = true;
    return 0;
  }
  bool answer = answers.front();
  answers.pop_front();
  return answer ? 1 : 0;
}

uint32_t FakeHost::Time() {
  uint32_t now = clock;
  // The step is added after reading, so the first call sees the starting clock: from 100 with step
  // 5, calls give 100, 105, 110.
  clock += clockStep;
  return now;
}

int FakeHost::AreaCount() const {
  if (areaCount) return *areaCount;
  // Without an override this is the highest area number, not how many exist: areas 1 and 5 give 5.
  return areas.empty() ? 0 : areas.rbegin()->first;
}

bool FakeHost::Access(uint16_t first, uint16_t second, uint16_t third) const {
  if (accessTest) return accessTest(first, second, third);
  // Without a test function only the first word counts; the second and third are ignored.
  return first <= securityLevel;
}

void FakeHost::AddOutput(OutputEvent event) { output.push_back(std::move(event)); }

// Joins printed text and single characters in order and leaves out cursor moves and colours, for
// tests that care only about wording.
std::string FakeHost::Text() const {
  std::string text;
  for (const auto &event : output)
    if (event.kind == OutputEvent::Kind::Text || event.kind == OutputEvent::Kind::Character) text += event.text;
  return text;
}

std::string FakeHost::Transcript() const {
  std::string text;
  // Large enough for the longest marker: two 11-character integers with the fixed text and
  // terminator take 31 bytes. A move to 5,10 reads "{move 5,10}" and attribute 30 reads "{attr
  // 1E}".
  char buffer[32];
  for (const auto &event : output) {
    switch (event.kind) {
    case OutputEvent::Kind::Text:
    case OutputEvent::Kind::Character:
      text += event.text;
      break;
    case OutputEvent::Kind::Move:
      std::snprintf(buffer, sizeof buffer, "{move %d,%d}", event.first, event.second);
      text += buffer;
      break;
    case OutputEvent::Kind::Colour:
      std::snprintf(buffer, sizeof buffer, "{attr %02X}", event.first);
      text += buffer;
      break;
    }
  }
  return text;
}

int FakeHost::Calls(int slot) const {
  int count = 0;
  for (int call : slotCalls) count += call == slot ? 1 : 0;
  return count;
}

// Clears only what was recorded, so a test can look at one stage by itself. Queued input, areas,
// ini values, the exhausted flag and the open file count carry over.
void FakeHost::ClearRecords() {
  output.clear();
  log.clear();
  hookCalls.clear();
  interrupts.clear();
  opens.clear();
  slotCalls.clear();
  iniCapacities.clear();
}

} // namespace fake
