// MARKLIST: chooses the areas of the caller's mail-check set or combined (QWK) set.
#include "host/host.h"
#include "marklist/bulk_mode.h"
#include "marklist/launch.h"
#include "marklist/picker_run.h"
#include "toolkit/frame.h"
#include "toolkit/keys.h"
#include "toolkit/multitasker.h"

// Resets the toolkit's key, multitasker and number-field state, prepares the launch, then hands
// its forced list to the command-line run or to the picker. PrepareLaunch has to come first
// because both read that list; the result is 0 either way.
extern "C" __attribute__((visibility("default"))) int ModuleMain(int argc, char **argv) {
  toolkit::ResetKeyState();
  toolkit::ResetMultitasker();
  toolkit::AreaNumField[0] = '\0';

  marklist::Launch launch;
  marklist::PrepareLaunch(argc >= 1 ? argv[0] : nullptr, launch);
  marklist::Mode mode = marklist::ChooseMode(argc, argv);
  if (mode == marklist::Mode::CommandLine) {
    marklist::RunBulkMode(argc, argv, launch.forcedList);
  } else {
    marklist::RunPicker(mode, launch.forcedList);
  }
  return 0;
}
