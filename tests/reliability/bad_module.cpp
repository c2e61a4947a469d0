// A shared object that is not a module: one of the three exports left out, or a symbol
// that no library defines (so a loader that binds at once refuses it).
#include <cstdint>

#define EXPORT __attribute__((visibility("default")))

extern "C" {
#ifndef WITHOUT_VARIABLE_BLOCK
EXPORT uintptr_t hostVariableBlock[36];
#endif
#ifndef WITHOUT_SERVICE_SLOTS
EXPORT void *hostServiceSlots[256];
#endif
#ifndef WITHOUT_MAIN
EXPORT int ModuleMain(int, char **) { return 0; }
#endif
#ifdef UNRESOLVED_SYMBOL
void NoSuchHostFunction();
EXPORT void CallsNothingThatExists() { NoSuchHostFunction(); }
#endif
}
