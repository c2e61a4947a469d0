// A module file loaded for one run: dlopen'ed afresh (RTLD_NOW | RTLD_LOCAL), its three
// exports checked, dlclose'd when the object goes.
#pragma once

#include <cstdint>
#include <filesystem>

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

private:
  std::filesystem::path path_;
  void *handle_ = nullptr;
  uintptr_t *variableBlock_ = nullptr;
  void **serviceSlots_ = nullptr;
  ModuleMainFunction main_ = nullptr;
};

} // namespace board
