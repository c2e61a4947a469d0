#pragma once

#include "marklist/launch.h"

namespace marklist {

// The interactive picker on the set the mode names.
void RunPicker(Mode mode, const char *forcedList);

} // namespace marklist
