// A shared object that is not a module: without HALF_MODULE it exports none of the three
// symbols, with it the two tables but no ModuleMain. Either way it has a constructor that
// says so if it runs.
#include <unistd.h>

#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) int SomethingElse() { return 1; }
#ifdef HALF_MODULE
__attribute__((visibility("default"))) uintptr_t hostVariableBlock[36];
__attribute__((visibility("default"))) void *hostServiceSlots[256];
#endif
}

// A refused file must never run: were this ever called, the refusal would have a second line.
__attribute__((constructor)) static void RunsOnlyWhenLoaded() {
  static const char kRan[] = "not_a_module: its constructor ran\n";
  [[maybe_unused]] long written = write(2, kRan, sizeof kRan - 1);
}
