// A shared object that is not a module: without HALF_MODULE it exports none of the three
// symbols, with it the two tables but no ModuleMain.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) int SomethingElse() { return 1; }
#ifdef HALF_MODULE
__attribute__((visibility("default"))) uintptr_t hostVariableBlock[36];
__attribute__((visibility("default"))) void *hostServiceSlots[256];
#endif
}
