// A module file loaded for one run: dlopen'ed afresh (RTLD_NOW | RTLD_LOCAL), its three
// exports checked, dlclose'd when the object goes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "host/binding.h"

namespace board {

class ModuleFile {
public:
  // Throws BoardError naming the way loading failed: no file, not a shared object, an
  // export missing.
  explicit ModuleFile(const std::filesystem::path &path);
  ~ModuleFile();
  ModuleFile(const ModuleFile &) = delete;
  ModuleFile &operator=(const ModuleFile &) = delete;

  const std::filesystem::path &Path() const { return path_; }
  uintptr_t *VariableBlock() const { return variableBlock_; } // HOST_VARIABLE_CELLS cells
  void **ServiceSlots() const { return serviceSlots_; }       // HOST_SERVICE_SLOTS slots
  ModuleMainFunction Main() const { return main_; }
  // The file at the path is still the one loaded: same file, size, times, owner and mode.
  bool Unchanged() const;

private:
  std::filesystem::path path_;
  struct stat loaded_ {};
  void *handle_ = nullptr;
  uintptr_t *variableBlock_ = nullptr;
  void **serviceSlots_ = nullptr;
  ModuleMainFunction main_ = nullptr;
};

// Modules loaded ahead of their use, so a caller's menu key does not wait for the load.
// Each is still loaded afresh for one use (its statics zero) and unloaded after it; a file
// changed since it was loaded ahead is loaded again.
class ReadyModules {
public:
  // Loads the module unless it is ready; one that does not load is left for Take to report.
  void Prepare(const std::filesystem::path &path);
  // The module for one use. Throws BoardError as ModuleFile does.
  std::unique_ptr<ModuleFile> Take(const std::filesystem::path &path);

private:
  std::map<std::string, std::unique_ptr<ModuleFile>, std::less<>> ready_; // by path
};

} // namespace board
