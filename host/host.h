// The module side of the binding: typed calls for every service slot and views of the
// host's records. Nothing outside host/ names a slot number, a cell or a record offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/binding.h"
#include "host/records.h"

extern "C" {
extern uintptr_t hostVariableBlock[HOST_VARIABLE_CELLS];
extern void *hostServiceSlots[HOST_SERVICE_SLOTS];
int ModuleMain(int argc, char **argv);
}

namespace host {

template <int N> using SlotType = binding::Slot<N>;

// The one cast from the slot table. An empty slot answers as a service that did nothing
// (zero, null), so a host that leaves a slot out cannot make a module jump to address 0.
template <int N, class... Args> auto Call(Args... args) {
  auto service = reinterpret_cast<typename SlotType<N>::Type>(hostServiceSlots[N]);
  using Result = decltype(service(args...));
  if (service == nullptr) {
    if constexpr (std::is_void_v<Result>) {
      return;
    } else {
      return Result{};
    }
  }
  return service(args...);
}

// Runtime services.
inline void *OpenFile(const char *path, const char *mode) { return Call<SLOT_OPEN_FILE>(path, mode); }
inline int Seek(void *file, int32_t position) { return Call<SLOT_SEEK>(file, position); }
inline int CloseFile(void *file) { return Call<SLOT_CLOSE>(file); }
inline size_t WriteFile(const void *buffer, size_t size, size_t count, void *file) {
  return Call<SLOT_WRITE>(buffer, size, count, file);
}
inline int FileTest(const char *path) { return Call<SLOT_FILE_TEST>(path, 0); }
template <class... Args> int Format(char *buffer, size_t capacity, const char *format, Args... args) {
  return Call<SLOT_FORMAT>(buffer, capacity, format, args...);
}
inline int UpperCase(int character) { return Call<SLOT_UPPER_CASE>(character); }
inline void Interrupt(int number, Registers *in, Registers *out) { Call<SLOT_INTERRUPT>(number, in, out); }
inline int Decimal(const char *text) { return Call<SLOT_DECIMAL>(text); }
inline void *CopyBytes(void *destination, const void *source, size_t count) {
  return Call<SLOT_COPY_BYTES>(destination, source, count);
}
inline char *CopyText(char *destination, size_t capacity, const char *source) {
  return Call<SLOT_COPY_TEXT>(destination, capacity, source);
}
inline char *CopyAtMost(char *destination, const char *source, size_t n) {
  return Call<SLOT_COPY_AT_MOST>(destination, source, n);
}
inline char *FindCharacter(const char *text, int character) { return Call<SLOT_FIND_CHARACTER>(text, character); }
inline char *FindLastCharacter(const char *text, int character) {
  return Call<SLOT_FIND_LAST_CHARACTER>(text, character);
}
inline char *FindText(const char *text, const char *part) { return Call<SLOT_FIND_TEXT>(text, part); }
inline char *NextToken(char *text, const char *delimiters) { return Call<SLOT_NEXT_TOKEN>(text, delimiters); }
inline void *FillBytes(void *buffer, int value, size_t count) { return Call<SLOT_FILL_BYTES>(buffer, value, count); }
inline size_t TextLength(const char *text) { return Call<SLOT_TEXT_LENGTH>(text); }
inline bool TextsEqual(const char *a, const char *b) { return Call<SLOT_COMPARE_TEXTS>(a, b) == 0; }
inline uint32_t TimeInSeconds() { return Call<SLOT_TIME>(static_cast<void *>(nullptr)); }

// Caller-facing services.
template <class... Args> void Print(const char *format, Args... args) { Call<SLOT_PRINT>(format, args...); }
inline void PutCharacter(int character) { Call<SLOT_PUT_CHARACTER>(character); }
inline void MoveCursor(int column, int row) { Call<SLOT_MOVE_CURSOR>(column, row); }
inline void SetColour(int attribute) { Call<SLOT_SET_COLOUR>(attribute); }
inline int WaitCharacter() { return Call<SLOT_WAIT_CHARACTER>(); }
inline int PollCharacter() { return Call<SLOT_POLL_CHARACTER>(); }
inline bool LastCharacterRemote() { return Call<SLOT_LAST_REMOTE>() != 0; }
inline bool AskYesNo() { return Call<SLOT_YES_NO>(1) != 0; }
template <class... Args> void Log(const char *format, Args... args) { Call<SLOT_LOG>(0, format, args...); }
// The host calls the filter with `context`, the module data the filter works on.
inline void InstallKeyHook(KeyFilter filter, void *context = nullptr) {
  Call<SLOT_INSTALL_HOOK>(static_cast<int>(KEY_HOOK_TYPE), filter, context);
}
inline void RemoveKeyHook(KeyFilter filter, void *context = nullptr) {
  Call<SLOT_REMOVE_HOOK>(static_cast<int>(KEY_HOOK_TYPE), filter, context);
}

// Board data services.
inline bool ReadAreaRecord(int area, void *record) { return Call<SLOT_READ_AREA>(area, record) != 0; }
inline bool AccessAllowed(uint16_t first, uint16_t second, uint16_t third) {
  return Call<SLOT_ACCESS_TEST>(first, second, third) != 0;
}
inline bool ReadIniValue(const char *path, const char *key, char *buffer, int capacity) {
  return Call<SLOT_READ_INI>(path, key, buffer, capacity) != 0;
}
inline int MessageAreaCount() { return Call<SLOT_AREA_COUNT>(); }

using record::AreaSet;
using UserRecord = record::UserRecord;
using ConfigRecord = record::ConstConfigRecord;

// The module's own 500-byte buffer for one area record.
class AreaRecord {
public:
  // Reads the record of the area; the name is cut at the buffer's end even when the host
  // left it unterminated.
  bool Read(int area) {
    bool read = ReadAreaRecord(area, bytes_);
    bytes_[AREA_RECORD_SIZE - 1] = 0;
    return read;
  }
  const char *Name() const { return View().Name(); }
  uint16_t AccessFirst() const { return View().AccessFirst(); }
  uint16_t AccessSecond() const { return View().AccessSecond(); }
  uint16_t AccessThird() const { return View().AccessThird(); }

private:
  record::ConstAreaRecord View() const { return record::ConstAreaRecord(bytes_); }
  uint8_t bytes_[AREA_RECORD_SIZE] = {};
};

// The variable block.
inline UserRecord User() { return UserRecord(reinterpret_cast<uint8_t *>(hostVariableBlock[CELL_USER_RECORD])); }
inline ConfigRecord Config() {
  return ConfigRecord(reinterpret_cast<const uint8_t *>(hostVariableBlock[CELL_CONFIG_RECORD]));
}
inline int NodeNumber() { return static_cast<int16_t>(hostVariableBlock[CELL_NODE_NUMBER] & 0xFFFF); }
inline const char *SystemDirectory() { return reinterpret_cast<const char *>(hostVariableBlock[CELL_SYSTEM_DIRECTORY]); }

} // namespace host
