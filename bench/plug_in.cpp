#include "bench/plug_in.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "host/host.h"

namespace bench {
namespace {
PlugIn *running = nullptr; // the file whose ModuleMain the fake host is entering
} // namespace

PlugIn::PlugIn(const std::string &file) {
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error("cannot load " + file + ": " + dlerror());
  main_ = reinterpret_cast<ModuleMainFunction>(dlsym(handle_, MODULE_SYMBOL_MAIN));
  variableBlock_ = static_cast<uintptr_t *>(dlsym(handle_, MODULE_SYMBOL_VARIABLE_BLOCK));
  serviceSlots_ = static_cast<void **>(dlsym(handle_, MODULE_SYMBOL_SERVICE_SLOTS));
  if (main_ == nullptr || variableBlock_ == nullptr || serviceSlots_ == nullptr) {
    dlclose(handle_);
    throw std::runtime_error(file + " lacks the module exports");
  }
}

PlugIn::~PlugIn() { dlclose(handle_); }

int PlugIn::Run(fake::FakeHost &host, const std::vector<std::string> &arguments) {
  running = this;
  int result = host.Run(&PlugIn::Enter, arguments);
  running = nullptr;
  return result;
}

// The fake host has filled the tables linked into this program; the module reads its own.
int PlugIn::Enter(int argc, char **argv) {
  std::memcpy(running->variableBlock_, hostVariableBlock, sizeof hostVariableBlock);
  std::memcpy(running->serviceSlots_, hostServiceSlots, sizeof hostServiceSlots);
  return running->main_(argc, argv);
}

} // namespace bench
