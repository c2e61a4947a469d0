/*
 * Looks up one key in an .ini file and hands the value to a module's buffer. FindIniValue reads
 * the file into one string, then walks it line by line through views, so nothing is copied until a
 * line matches. ReadIniValueInto wraps it for C callers and turns the outcome into an IniCopy
 * code.
 */
#include "board/plugin/ini_value.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace board {
namespace {

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

} // namespace

std::optional<std::string> FindIniValue(const std::filesystem::path &file, const std::string &key,
                                        std::string *unreadable) {
  // Read in one go: a module asks at every entry, and the file is a few lines.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A path that does not exist is the ordinary "no value" case and leaves `unreadable` alone.
    if (unreadable != nullptr && errno != ENOENT && errno != ENOTDIR) *unreadable = std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  std::array<char, 4096> chunk;
  ssize_t got = 0;
  // A read may return fewer bytes than asked for, so the loop runs on to 0 (end of file) or a real
  // error; a call interrupted by a signal is tried again.
  while ((got = ::read(fd, chunk.data(), chunk.size())) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(chunk.data(), static_cast<size_t>(got));
  }
  // Kept now, because close may overwrite errno.
  const int readError = got < 0 ? errno : 0;
  ::close(fd);

  const std::string_view wanted = Trim(std::string_view(key).substr(0, key.find('\0')));
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    const size_t equals = line.find('=');
    // The first "=" divides the line, so "a = b=c" gives key "a" and value "b=c".
    if (equals == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, equals));
    // Keys compare as the C texts a module passes: up to a NUL.
    const std::string_view key = name.substr(0, name.find('\0'));
    // Sizes are compared first, so a key that is only a prefix does not match. Two empty keys skip
    // strncasecmp, since Trim gives an empty view with a null pointer.
    if (!name.empty() && key.size() == wanted.size() &&
        (key.empty() || strncasecmp(key.data(), wanted.data(), key.size()) == 0))
      return std::string(Trim(line.substr(equals + 1)));
  }
  // A read that failed (a directory, an I/O error) is not the end of the file.
  if (readError != 0 && unreadable != nullptr) *unreadable = std::strerror(readError);
  return std::nullopt;
}

IniCopy ReadIniValueInto(const char *path, const char *key, char *buffer, int capacity, std::string *why) {
  if (path == nullptr || key == nullptr || buffer == nullptr || capacity <= 0) return IniCopy::NotFound;
  std::string unreadable;
  std::optional<std::string> value = FindIniValue(path, key, &unreadable);
  // Asked before `value`, because a missing key and an unreadable file both come back as nullopt.
  if (!unreadable.empty()) {
    if (why != nullptr) *why = unreadable;
    return IniCopy::Unreadable;
  }
  if (!value) return IniCopy::NotFound;
  // The terminator counts: "12,15" needs a capacity of 6.
  if (value->size() + 1 > static_cast<size_t>(capacity)) return IniCopy::TooLong;
  std::memcpy(buffer, value->c_str(), value->size() + 1);
  return IniCopy::Found;
}

} // namespace board
