// Slot 193's .ini reader: `key = value` lines; blanks around the key and the value are
// ignored, the key is matched without regard to case, the first match wins. "[section]"
// lines and lines that start with ";" or "#" are skipped (sections do not scope the keys).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace board {

// A file that is missing holds no value; one that is there but cannot be read holds none
// either, and `unreadable` (when given) says why.
std::optional<std::string> FindIniValue(const std::filesystem::path &file, const std::string &key,
                                        std::string *unreadable = nullptr);

enum class IniCopy { Found, NotFound, TooLong, Unreadable };

// Copies the value with its terminator into `buffer`, never more than `capacity` bytes in
// all. A value that does not fit is not copied at all: a cut list of area numbers would
// name other areas. For Unreadable, `why` (when given) says why.
IniCopy ReadIniValueInto(const char *path, const char *key, char *buffer, int capacity, std::string *why = nullptr);

} // namespace board
