#include "board/plugin/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "board/common/error.h"
#include "board/common/strict_modes.h"
#include "board/plugin/module_exports.h"

namespace board {

ModuleFile::ModuleFile(const std::filesystem::path &path) : path_(path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    throw BoardError(std::filesystem::exists(path, error) ? path.string() + " is not a module file"
                                                          : "no module file " + path.string());
  // A file others may change could hold any code by the time it runs.
  if (const std::string why = UntrustedBecause(path, ::geteuid()); !why.empty()) throw BoardError(why);
  // Read as a file first: a file refused here never runs a constructor of its own.
  CheckModuleFile(path);
  dlerror();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char *why = dlerror();
    throw BoardError(path.string() +
                     " is not a module (not a shared object: " + (why != nullptr ? why : "dlopen refused it") + ")");
  }
  auto symbol = [&](const char *name) {
    dlerror();
    void *address = dlsym(handle_, name);
    if (address == nullptr) {
      dlclose(handle_);
      throw BoardError(path.string() + " is not a module (it exports no " + name + ")");
    }
    return address;
  };
  variableBlock_ = static_cast<uintptr_t *>(symbol(MODULE_SYMBOL_VARIABLE_BLOCK));
  serviceSlots_ = static_cast<void **>(symbol(MODULE_SYMBOL_SERVICE_SLOTS));
  main_ = reinterpret_cast<ModuleMainFunction>(symbol(MODULE_SYMBOL_MAIN));
}

ModuleFile::~ModuleFile() { dlclose(handle_); }

} // namespace board
