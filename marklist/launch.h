// MARKLIST's launch: the .ini path, the caller's forced list and the mode choice.
#pragma once

namespace marklist {

enum class Mode { CombinedPicker, MailCheckPicker, CommandLine };

inline constexpr int kPathSize = 256;
inline constexpr int kIniKeySize = 8; // "-32768" and a terminator
inline constexpr int kForcedListSize = 256;
inline constexpr int kIniValueCapacity = 254; // terminator included

struct Launch {
  char iniPath[kPathSize];
  bool iniPathValid; // false when the module path left no room for ".ini"
  char iniKey[kIniKeySize];
  char forcedList[kForcedListSize]; // "" or "," + value + ","
};

// Builds the .ini path from the module path and reads the caller's forced list.
void PrepareLaunch(const char *modulePath, Launch &launch);

Mode ChooseMode(int argc, char **argv);

} // namespace marklist
