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
  ::stat(path.c_str(), &loaded_); // before the checks, so a change made during them shows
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

bool ModuleFile::Unchanged() const {
  struct stat now {};
  if (::stat(path_.c_str(), &now) != 0) return false;
  auto same = [](const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  return now.st_dev == loaded_.st_dev && now.st_ino == loaded_.st_ino && now.st_size == loaded_.st_size &&
         now.st_mode == loaded_.st_mode && now.st_uid == loaded_.st_uid && same(now.st_mtim, loaded_.st_mtim) &&
         same(now.st_ctim, loaded_.st_ctim);
}

void ReadyModules::Prepare(const std::filesystem::path &path) {
  if (ready_.contains(path.native())) return;
  try {
    ready_.emplace(path.native(), std::make_unique<ModuleFile>(path));
  } catch (const BoardError &) {
    // Take loads it again, and the caller who chose it hears why it is not there.
  }
}

std::unique_ptr<ModuleFile> ReadyModules::Take(const std::filesystem::path &path) {
  auto found = ready_.find(path.native());
  if (found != ready_.end()) {
    std::unique_ptr<ModuleFile> module = std::move(found->second);
    ready_.erase(found);
    if (module->Unchanged()) return module;
  }
  return std::make_unique<ModuleFile>(path);
}

} // namespace board
