#include "board/plugin/slots.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "board/plugin/session.h"
#include "host/binding.h"

namespace board {
namespace {

Session &S() { return *Session::Current(); }

// The module's format with its arguments, formatted here; the result is data from then on.
std::string FormatArguments(const char *format, va_list arguments) {
  if (format == nullptr) return {};
  va_list copy;
  va_copy(copy, arguments);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<size_t>(length));
  return text;
}

void *OpenFileSlot(const char *path, const char *mode) { return S().OpenFile(path, mode); }
int SeekSlot(void *file, int32_t position) { return S().Seek(file, position); }
int CloseSlot(void *file) { return S().CloseFile(file); }
void PutCharacterSlot(int character) { S().PutCharacter(character); }
size_t WriteSlot(const void *buffer, size_t size, size_t count, void *file) {
  return S().WriteFile(buffer, size, count, file);
}

void PrintSlot(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatArguments(format, arguments);
  va_end(arguments);
  S().Print(text);
}

int FormatSlot(char *buffer, size_t capacity, const char *format, ...) {
  if (format == nullptr || (buffer == nullptr && capacity > 0)) return 0;
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(buffer, capacity, format, arguments);
  va_end(arguments);
  return length;
}

int UpperCaseSlot(int character) { return character >= 'a' && character <= 'z' ? character - 'a' + 'A' : character; }

void InterruptSlot(int number, Registers *in, Registers *out) { S().Interrupt(number, in, out); }

// DOS modes 0 (exists), 2 (write), 4 (read), 6 (both) are POSIX's F_OK, W_OK, R_OK.
int FileTestSlot(const char *path, int mode) {
  if (path == nullptr) return -1;
  return ::access(path, mode & (R_OK | W_OK)) == 0 ? 0 : -1;
}

int DecimalSlot(const char *text) {
  if (text == nullptr) return 0;
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void *CopyBytesSlot(void *destination, const void *source, size_t count) {
  return count == 0 ? destination : std::memmove(destination, source, count);
}

char *CopyTextSlot(char *destination, size_t capacity, const char *source) {
  if (destination == nullptr || capacity == 0) return destination;
  size_t length = source == nullptr ? 0 : strnlen(source, capacity - 1);
  std::memmove(destination, source, length);
  destination[length] = '\0';
  return destination;
}

char *CopyAtMostSlot(char *destination, const char *source, size_t n) {
  if (destination == nullptr || source == nullptr) return destination;
  return std::strncpy(destination, source, n);
}

char *FindCharacterSlot(const char *text, int character) {
  return text == nullptr ? nullptr : const_cast<char *>(std::strchr(text, character));
}

char *FindLastCharacterSlot(const char *text, int character) {
  return text == nullptr ? nullptr : const_cast<char *>(std::strrchr(text, character));
}

char *FindTextSlot(const char *text, const char *part) {
  return text == nullptr || part == nullptr ? nullptr : const_cast<char *>(std::strstr(text, part));
}

char *NextTokenSlot(char *text, const char *delimiters) { return S().NextToken(text, delimiters); }

void *FillBytesSlot(void *buffer, int value, size_t count) {
  return count == 0 ? buffer : std::memset(buffer, value, count);
}

size_t TextLengthSlot(const char *text) { return text == nullptr ? 0 : std::strlen(text); }

// Without regard to case, as a sysop expects of "/m".
int CompareTextsSlot(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return strcasecmp(a, b);
}

uint32_t TimeSlot(void *) { return S().Time(); }
int WaitCharacterSlot() { return S().WaitCharacter(); }

void LogSlot(int level, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatArguments(format, arguments);
  va_end(arguments);
  S().ModuleLog(level, text);
}

int ReadAreaSlot(int area, void *record) { return S().ReadArea(area, record); }
int AccessTestSlot(uint16_t first, uint16_t second, uint16_t third) { return S().AccessAllowed(first, second, third); }
void InstallHookSlot(int type, KeyFilter filter, void *context) { S().InstallHook(type, filter, context); }
int YesNoSlot(int value) { return S().YesNo(value); }
int PollCharacterSlot() { return S().PollCharacter(); }
void RemoveHookSlot(int type, KeyFilter filter, void *context) { S().RemoveHook(type, filter, context); }
int LastRemoteSlot() { return S().LastRemote(); }
void MoveCursorSlot(int column, int row) { S().MoveCursor(column, row); }
void SetColourSlot(int attribute) { S().SetColour(attribute); }
int ReadIniSlot(const char *path, const char *key, char *buffer, int capacity) {
  return S().ReadIni(path, key, buffer, capacity);
}
int AreaCountSlot() { return S().AreaCount(); }

// The slot type named at each call makes the compiler check the function against the binding.
template <class Slot> void Put(void **slots, int slot, Slot function) {
  slots[slot] = reinterpret_cast<void *>(function);
}

} // namespace

void FillServiceSlots(void **slots) {
  for (int slot = 0; slot < HOST_SERVICE_SLOTS; ++slot) slots[slot] = nullptr;
  Put<SlotOpenFile>(slots, SLOT_OPEN_FILE, OpenFileSlot);
  Put<SlotSeek>(slots, SLOT_SEEK, SeekSlot);
  Put<SlotClose>(slots, SLOT_CLOSE, CloseSlot);
  Put<SlotPutCharacter>(slots, SLOT_PUT_CHARACTER, PutCharacterSlot);
  Put<SlotWrite>(slots, SLOT_WRITE, WriteSlot);
  Put<SlotPrint>(slots, SLOT_PRINT, PrintSlot);
  Put<SlotFormat>(slots, SLOT_FORMAT, FormatSlot);
  Put<SlotUpperCase>(slots, SLOT_UPPER_CASE, UpperCaseSlot);
  Put<SlotInterrupt>(slots, SLOT_INTERRUPT, InterruptSlot);
  Put<SlotFileTest>(slots, SLOT_FILE_TEST, FileTestSlot);
  Put<SlotDecimal>(slots, SLOT_DECIMAL, DecimalSlot);
  Put<SlotCopyBytes>(slots, SLOT_COPY_BYTES, CopyBytesSlot);
  Put<SlotCopyText>(slots, SLOT_COPY_TEXT, CopyTextSlot);
  Put<SlotCopyAtMost>(slots, SLOT_COPY_AT_MOST, CopyAtMostSlot);
  Put<SlotFindCharacter>(slots, SLOT_FIND_CHARACTER, FindCharacterSlot);
  Put<SlotFindCharacter>(slots, SLOT_FIND_LAST_CHARACTER, FindLastCharacterSlot);
  Put<SlotFindText>(slots, SLOT_FIND_TEXT, FindTextSlot);
  Put<SlotNextToken>(slots, SLOT_NEXT_TOKEN, NextTokenSlot);
  Put<SlotFillBytes>(slots, SLOT_FILL_BYTES, FillBytesSlot);
  Put<SlotTextLength>(slots, SLOT_TEXT_LENGTH, TextLengthSlot);
  Put<SlotCompareTexts>(slots, SLOT_COMPARE_TEXTS, CompareTextsSlot);
  Put<SlotTime>(slots, SLOT_TIME, TimeSlot);
  Put<SlotWaitCharacter>(slots, SLOT_WAIT_CHARACTER, WaitCharacterSlot);
  Put<SlotLog>(slots, SLOT_LOG, LogSlot);
  Put<SlotReadArea>(slots, SLOT_READ_AREA, ReadAreaSlot);
  Put<SlotAccessTest>(slots, SLOT_ACCESS_TEST, AccessTestSlot);
  Put<SlotHook>(slots, SLOT_INSTALL_HOOK, InstallHookSlot);
  Put<SlotYesNo>(slots, SLOT_YES_NO, YesNoSlot);
  Put<SlotPollCharacter>(slots, SLOT_POLL_CHARACTER, PollCharacterSlot);
  Put<SlotHook>(slots, SLOT_REMOVE_HOOK, RemoveHookSlot);
  Put<SlotLastRemote>(slots, SLOT_LAST_REMOTE, LastRemoteSlot);
  Put<SlotMoveCursor>(slots, SLOT_MOVE_CURSOR, MoveCursorSlot);
  Put<SlotSetColour>(slots, SLOT_SET_COLOUR, SetColourSlot);
  Put<SlotReadIni>(slots, SLOT_READ_INI, ReadIniSlot);
  Put<SlotAreaCount>(slots, SLOT_AREA_COUNT, AreaCountSlot);
}

} // namespace board
