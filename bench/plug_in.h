// A built module file, loaded with dlopen and run on the tests' fake host: the real
// plug-in's code, with the fake host's variable block and slot table copied into the
// file's own exports before each entry.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fake_host.h"

namespace bench {

class PlugIn {
public:
  explicit PlugIn(const std::string &file); // throws std::runtime_error when it cannot load
  ~PlugIn();
  PlugIn(const PlugIn &) = delete;
  PlugIn &operator=(const PlugIn &) = delete;

  int Run(fake::FakeHost &host, const std::vector<std::string> &arguments = {});

private:
  static int Enter(int argc, char **argv);

  void *handle_ = nullptr;
  ModuleMainFunction main_ = nullptr;
  uintptr_t *variableBlock_ = nullptr;
  void **serviceSlots_ = nullptr;
};

} // namespace bench
