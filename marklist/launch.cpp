#include "marklist/launch.h"

#include "host/host.h"

namespace marklist {
namespace {

constexpr char kIniExtension[] = ".ini";
constexpr int kIniExtensionSize = sizeof kIniExtension; // terminator included

// The path with the text from its last "." on replaced by ".ini" (or ".ini" appended when
// there is no "."). A path that does not fit gives no path at all rather than a cut one
// that would name another file.
bool BuildIniPath(const char *modulePath, char (&iniPath)[kPathSize]) {
  iniPath[0] = '\0';
  if (modulePath == nullptr) return false;
  size_t length = host::TextLength(modulePath);
  if (length >= static_cast<size_t>(kPathSize)) return false;
  host::CopyText(iniPath, kPathSize, modulePath);
  const char *dot = host::FindLastCharacter(iniPath, '.');
  size_t stem = dot != nullptr ? static_cast<size_t>(dot - iniPath) : length;
  if (stem + kIniExtensionSize > static_cast<size_t>(kPathSize)) {
    iniPath[0] = '\0';
    return false;
  }
  host::CopyText(iniPath + stem, kPathSize - stem, kIniExtension);
  return true;
}

} // namespace

void PrepareLaunch(const char *modulePath, Launch &launch) {
  launch.iniPathValid = BuildIniPath(modulePath, launch.iniPath);
  host::Format(launch.iniKey, sizeof launch.iniKey, "%d", static_cast<int>(host::User().IniKey()));
  launch.forcedList[0] = '\0';
  launch.forcedList[kForcedListSize - 1] = '\0';
  if (!launch.iniPathValid) return;
  if (!host::ReadIniValue(launch.iniPath, launch.iniKey, launch.forcedList + 1, kIniValueCapacity)) {
    launch.forcedList[0] = '\0';
    return;
  }
  launch.forcedList[0] = ',';
  launch.forcedList[kIniValueCapacity] = '\0'; // a host that ignored the capacity is cut here
  size_t length = host::TextLength(launch.forcedList);
  launch.forcedList[length] = ',';
  launch.forcedList[length + 1] = '\0';
}

Mode ChooseMode(int argc, char **argv) {
  if (argc <= 1) return Mode::CombinedPicker;
  if (argc == 2 && host::TextsEqual(argv[1], "/M")) return Mode::MailCheckPicker;
  return Mode::CommandLine;
}

} // namespace marklist
