// The built plug-in files keep the binding: three exports, no imports beyond write and
// _exit (and the compiler's byte helpers), and the standalone run.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct CommandResult {
  std::string output;
  int exitCode;
};

// Gives the command's standard output together with its exit code; standard error isn't captured.
// The command goes through the shell, so spaces in it split arguments. An exit code of -1 means
// that popen failed or that the shell didn't end normally.
CommandResult RunCommand(const std::string &command) {
  CommandResult result{{}, -1};
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 256> buffer{};
  size_t got;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), got);
  int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// `which` is the nm option that picks defined or undefined symbols. The exit code of nm is not
// looked at: if nm fails without output the set is empty, and both symbol tests then fail on it.
std::set<std::string> DynamicSymbols(const std::string &file, const char *which) {
  std::set<std::string> names;
  std::istringstream lines(RunCommand("nm -D " + std::string(which) + " --format=posix " + file).output);
  std::string line;
  while (std::getline(lines, line)) {
    std::string name = line.substr(0, line.find(' '));
    name = name.substr(0, name.find('@'));
    if (!name.empty()) names.insert(name);
  }
  return names;
}

class ModuleFileTest : public testing::TestWithParam<const char *> {};

TEST_P(ModuleFileTest, ExportsExactlyTheThreeBindingSymbols) {
  EXPECT_EQ(DynamicSymbols(GetParam(), "--defined-only"),
            (std::set<std::string>{"ModuleMain", "hostServiceSlots", "hostVariableBlock"}));
}

TEST_P(ModuleFileTest, ImportsOnlyWriteExitAndByteHelpers) {
  const std::set<std::string> allowed{"write", "_exit", "memcpy", "memmove", "memset", "memcmp"};
  std::set<std::string> imports = DynamicSymbols(GetParam(), "--undefined-only");
  // The loop below passes on an empty set, so this is what catches a listing that came back empty.
  EXPECT_TRUE(imports.count("write") && imports.count("_exit"));
  for (const auto &name : imports) EXPECT_TRUE(allowed.count(name)) << "unexpected import " << name;
}

TEST_P(ModuleFileTest, RunOnItsOwnPrintsTheSdkLineAndExitsOne) {
  CommandResult run = RunCommand(GetParam());
  EXPECT_EQ(run.output, "ProBoard SDK 2.10\n");
  EXPECT_EQ(run.exitCode, 1);
}

// Every module the build lists (the top-level CMakeLists.txt), each named by its file.
constexpr const char *kModuleFiles[] = {MODULE_FILES};
// The file's stem becomes the test name, "dir/foo.so" giving "foo". Stems must therefore differ
// and hold only characters that GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(EveryModule, ModuleFileTest, testing::ValuesIn(kModuleFiles),
                         [](const auto &info) { return std::filesystem::path(info.param).stem().string(); });

} // namespace
