// TAGALONG: offers to add the caller's current area to the mail-check set.
#include "host/host.h"

// The prompt arrives with its own change; until then the module only returns.
extern "C" __attribute__((visibility("default"))) int ModuleMain(int, char **) { return 0; }
