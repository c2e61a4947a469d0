/*
 * Implements the services a module calls through its slot table. Those that touch the caller, open
 * files or board data forward to the Session whose module is running; the others work only on
 * their arguments and keep no state. EnterModule fills the table before it starts the module, and
 * the forwarding services may be called only while a Session::Running is in force.
 */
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

// Looked up on each call, because slot functions receive no session argument. Outside a run
// Current() may be null, and this must not be called then.
Session &S() { return *Session::Current(); }

// The module's format with its arguments, formatted here; the result is data from then on.
std::string FormatArguments(const char *format, va_list arguments) {
  if (format == nullptr) return {};
  // Most texts are a line or less: one pass into a buffer here, a second only for more.
  char line[512];
  // vsnprintf uses up the list it is given, so the first pass takes a copy and leaves the original
  // for a possible second pass.
  va_list copy;
  va_copy(copy, arguments);
  int length = std::vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  // The length excludes the terminator: 511 characters still fit in line, while 512 would have
  // been cut and need the second pass.
  if (static_cast<size_t>(length) < sizeof line) return std::string(line, static_cast<size_t>(length));
  // One byte more than the text, for the terminator vsnprintf writes; the resize below drops it
  // again.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<size_t>(length));
  return text;
}

// Each service as the slot list names it; FillSlotTable checks each against its slot's type.
struct Services {
  static void *OpenFile(const char *path, const char *mode) { return S().OpenFile(path, mode); }
  static int Seek(void *file, int32_t position) { return S().Seek(file, position); }
  static int Close(void *file) { return S().CloseFile(file); }
  static void PutCharacter(int character) { S().PutCharacter(character); }
  static size_t Write(const void *buffer, size_t size, size_t count, void *file) {
    return S().WriteFile(buffer, size, count, file);
  }

  static void Print(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatArguments(format, arguments);
    va_end(arguments);
    S().Print(text);
  }

  static int Format(char *buffer, size_t capacity, const char *format, ...) {
    // A null buffer is accepted with capacity 0, which lets a module measure a text first. The
    // result is the full length even when the text is cut: "hello" into 4 bytes stores "hel" and
    // returns 5.
    if (format == nullptr || (buffer == nullptr && capacity > 0)) return 0;
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(buffer, capacity, format, arguments);
    va_end(arguments);
    return length;
  }

  // Changes ASCII letters only, whatever the locale, so character codes above 127 come back as
  // they are.
  static int UpperCase(int character) { return character >= 'a' && character <= 'z' ? character - 'a' + 'A' : character; }

  static void Interrupt(int number, Registers *in, Registers *out) { S().Interrupt(number, in, out); }

  // DOS modes 0 (exists), 2 (write), 4 (read), 6 (both) are POSIX's F_OK, W_OK, R_OK.
  static int FileTest(const char *path, int mode) {
    if (path == nullptr) return -1;
    // The mask drops all other bits, so mode 1 tests only that the path exists.
    return ::access(path, mode & (R_OK | W_OK)) == 0 ? 0 : -1;
  }

  static int Decimal(const char *text) {
    if (text == nullptr) return 0;
    errno = 0;
    long value = std::strtol(text, nullptr, 10);
    // Where long is wider than int, the value is clamped instead of losing its high bits:
    // "3000000000" gives 2147483647. Text that starts with no number gives 0.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
  }

  static void *CopyBytes(void *destination, const void *source, size_t count) {
    // With count 0 neither pointer is touched. memmove lets the two ranges overlap.
    return count == 0 ? destination : std::memmove(destination, source, count);
  }

  static char *CopyText(char *destination, size_t capacity, const char *source) {
    if (destination == nullptr || capacity == 0) return destination;
    // Reads at most capacity - 1 bytes of the source and leaves room for the terminator: "hello"
    // with capacity 4 becomes "hel".
    size_t length = source == nullptr ? 0 : strnlen(source, capacity - 1);
    std::memmove(destination, source, length);
    destination[length] = '\0';
    return destination;
  }

  static char *CopyAtMost(char *destination, const char *source, size_t n) {
    if (destination == nullptr || source == nullptr) return destination;
    // Keeps strncpy's rule: "abc" with n 5 is padded with two zeros, but with n 3 it gets no
    // terminator.
    return std::strncpy(destination, source, n);
  }

  static char *FindCharacter(const char *text, int character) {
    // Searching for character 0 finds the terminator, not null. The cast is needed because the
    // slot returns a writable pointer.
    return text == nullptr ? nullptr : const_cast<char *>(std::strchr(text, character));
  }

  static char *FindLastCharacter(const char *text, int character) {
    return text == nullptr ? nullptr : const_cast<char *>(std::strrchr(text, character));
  }

  static char *FindText(const char *text, const char *part) {
    return text == nullptr || part == nullptr ? nullptr : const_cast<char *>(std::strstr(text, part));
  }

  // The place reached is kept in the session, so a null text continues the last one within the
  // same run. Delimiters in the text are overwritten with zeros.
  static char *NextToken(char *text, const char *delimiters) { return S().NextToken(text, delimiters); }

  static void *FillBytes(void *buffer, int value, size_t count) {
    return count == 0 ? buffer : std::memset(buffer, value, count);
  }

  static size_t TextLength(const char *text) { return text == nullptr ? 0 : std::strlen(text); }

  // Without regard to case, as a sysop expects of "/m".
  static int CompareTexts(const char *a, const char *b) {
    // Null sorts before any text, and two nulls are equal.
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    return strcasecmp(a, b);
  }

  // The pointer argument is ignored; the time comes back only as the result.
  static uint32_t Time(void *) { return S().Time(); }
  static int WaitCharacter() { return S().WaitCharacter(); }

  static void Log(int level, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatArguments(format, arguments);
    va_end(arguments);
    S().ModuleLog(level, text);
  }

  static int ReadArea(int area, void *record) { return S().ReadArea(area, record); }
  static int AccessTest(uint16_t first, uint16_t second, uint16_t third) { return S().AccessAllowed(first, second, third); }
  static void InstallHook(int type, KeyFilter filter, void *context) { S().InstallHook(type, filter, context); }
  static int YesNo(int value) { return S().YesNo(value); }
  // Returns 0 when no key is waiting and also when the installed hook took the key.
  static int PollCharacter() { return S().PollCharacter(); }
  static void RemoveHook(int type, KeyFilter filter, void *context) { S().RemoveHook(type, filter, context); }
  // Tells whether the character last returned by a poll or wait came from a remote caller; a poll
  // that found nothing resets it to 0.
  static int LastRemote() { return S().LastRemote(); }
  static void MoveCursor(int column, int row) { S().MoveCursor(column, row); }
  static void SetColour(int attribute) { S().SetColour(attribute); }
  static int ReadIni(const char *path, const char *key, char *buffer, int capacity) {
    return S().ReadIni(path, key, buffer, capacity);
  }
  static int AreaCount() { return S().AreaCount(); }
};

} // namespace

void FillServiceSlots(void **slots) { binding::FillSlotTable<Services>(slots); }

} // namespace board
