// What makes a module file of the shared object: the three exports, and the entry point
// that runs when the file is executed on its own instead of loaded by a host.
#include <unistd.h>

#include "host/host.h"

extern "C" {
__attribute__((visibility("default"))) uintptr_t hostVariableBlock[HOST_VARIABLE_CELLS];
__attribute__((visibility("default"))) void *hostServiceSlots[HOST_SERVICE_SLOTS];
}

#ifdef MODULE_STANDALONE_ENTRY
#if defined(__x86_64__)
#define MODULE_INTERPRETER "/lib64/ld-linux-x86-64.so.2"
#elif defined(__aarch64__)
#define MODULE_INTERPRETER "/lib/ld-linux-aarch64.so.1"
#else
#error "no program interpreter known for this machine"
#endif

// The interpreter entry makes the kernel load the file as a program, as glibc's libc.so.
extern "C" const char moduleInterpreter[] __attribute__((section(".interp"), used)) = MODULE_INTERPRETER;

// Entered by the program loader with the stack as the kernel left it, not by a call.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, used)) void ModuleStandaloneEntry() {
  static const char text[] = MODULE_STANDALONE_TEXT;
  // A short write goes on with the rest; a failed one has nowhere left to be told.
  for (size_t done = 0; done < sizeof text - 1;) {
    const ssize_t written = write(1, text + done, sizeof text - 1 - done);
    if (written <= 0) _exit(2); // no errno here: a module imports nothing to read it with
    done += static_cast<size_t>(written);
  }
  _exit(1);
}
#endif
