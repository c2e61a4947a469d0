#include "board/plugin/ini_value.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace board {
namespace {

std::string Trim(const std::string &text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

} // namespace

std::optional<std::string> FindIniValue(const std::filesystem::path &file, const std::string &key,
                                        std::string *unreadable) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) {
    if (unreadable != nullptr && errno != 0 && errno != ENOENT && errno != ENOTDIR) *unreadable = std::strerror(errno);
    return std::nullopt;
  }
  std::string line;
  std::string wanted = Trim(key);
  while (std::getline(in, line)) {
    std::string text = Trim(line);
    if (text.empty() || text[0] == ';' || text[0] == '#' || text[0] == '[') continue;
    size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    std::string name = Trim(text.substr(0, equals));
    if (!name.empty() && strcasecmp(name.c_str(), wanted.c_str()) == 0) return Trim(text.substr(equals + 1));
  }
  // A read that failed (a directory, an I/O error) is not the end of the file.
  if (in.bad() && unreadable != nullptr) *unreadable = std::strerror(errno != 0 ? errno : EIO);
  return std::nullopt;
}

IniCopy ReadIniValueInto(const char *path, const char *key, char *buffer, int capacity, std::string *why) {
  if (path == nullptr || key == nullptr || buffer == nullptr || capacity <= 0) return IniCopy::NotFound;
  std::string unreadable;
  std::optional<std::string> value = FindIniValue(path, key, &unreadable);
  if (!unreadable.empty()) {
    if (why != nullptr) *why = unreadable;
    return IniCopy::Unreadable;
  }
  if (!value) return IniCopy::NotFound;
  if (value->size() + 1 > static_cast<size_t>(capacity)) return IniCopy::TooLong;
  std::memcpy(buffer, value->c_str(), value->size() + 1);
  return IniCopy::Found;
}

} // namespace board
