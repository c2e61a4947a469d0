// Module files that are not modules: empty, text, a module cut short, a program, a
// folder, a shared object without one of the three exports or with a symbol nothing
// defines. `board run` refuses each with one line and changes nothing; on the telnet
// menu the caller hears the entry is not available, the log says why, and the call goes on.
#include <fstream>

#include "tests/board/board_test_support.h"
#include "tests/board/serve_harness.h"

namespace {

namespace fs = std::filesystem;

struct BadModule {
  const char *name;
  const char *message; // in `board run`'s refusal and the log
};

const BadModule kBadModules[] = {
    {"empty.so", "is not a module (not a shared object"},
    {"cut.so", "is not a module (cut short: 6000 bytes"},
    {"program.so", "is not a module (not a shared object"},
    {"folder.so", "is not a module file"},
    {WITHOUT_VARIABLE_BLOCK_FILE, "is not a module (it exports no hostVariableBlock)"},
    {WITHOUT_SERVICE_SLOTS_FILE, "is not a module (it exports no hostServiceSlots)"},
    {WITHOUT_MAIN_FILE, "is not a module (it exports no ModuleMain)"},
    {UNRESOLVED_SYMBOL_FILE, "NoSuchHostFunction"},
};

// The made-up files in `folder`; the built ones are where the build put them.
fs::path MakeBadModule(const fs::path &folder, const std::string &name) {
  const fs::path path = folder / name;
  if (name == "empty.so") {
    std::ofstream(path, std::ios::binary);
  } else if (name == "cut.so") {
    // Past its headers, inside its code: dlopen alone would map the missing pages.
    boardtest::WriteText(path, boardtest::ReadFile(MARKLIST_MODULE_FILE).substr(0, 6000));
  } else if (name == "program.so") {
    fs::copy_file(boardtest::kBoard, path);
  } else if (name == "folder.so") {
    fs::create_directory(path);
  } else {
    return name;
  }
  return path;
}

class BadModuleRun : public boardtest::DemoBoard {};

TEST_F(BadModuleRun, EachIsRefusedWithOneLineAndNothingChanges) {
  for (const BadModule &bad : kBadModules) {
    const fs::path path = MakeBadModule(directory, bad.name);
    const auto before = boardtest::Snapshot(board);
    pty::Captured run = Board({"run", "--board", board.string(), path.string()});
    EXPECT_EQ(run.status.code, 2) << bad.name << ": " << run.err;
    ASSERT_EQ(boardtest::Lines(run.err).size(), 1u) << bad.name << ": " << run.err;
    EXPECT_TRUE(run.err.starts_with("board: ")) << run.err;
    EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
    EXPECT_EQ(boardtest::Snapshot(board), before) << bad.name;
  }
}

class BadModuleOnTheMenu : public servetest::ServedBoard {};

TEST_F(BadModuleOnTheMenu, TheCallerHearsItIsNotAvailableAndTheCallGoesOn) {
  // One menu entry per bad file, on keys the default menu leaves free.
  const std::string keys = "BCDEFHIJ";
  std::string entries = "[menu]\n";
  for (size_t i = 0; i < std::size(kBadModules); ++i) {
    entries += keys.substr(i, 1) + " = Broken module " + keys[i] + " | " +
               MakeBadModule(directory, kBadModules[i].name).string() + "\n";
  }
  std::string ini = boardtest::ReadFile(board / "board.ini");
  ini.replace(ini.find("[menu]\n"), 7, entries);
  boardtest::WriteText(board / "board.ini", ini);
  StartServer();

  servetest::TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  for (size_t i = 0; i < std::size(kBadModules); ++i) {
    const char chosen = keys[i];
    caller.Type(std::string(1, chosen));
    EXPECT_TRUE(caller.Expect("That is not available just now.")) << chosen;
    ASSERT_TRUE(caller.Expect(servetest::kMenuPrompt)) << chosen;
  }
  caller.Type("Gy");
  EXPECT_TRUE(caller.Expect("Goodbye"));
  EXPECT_TRUE(caller.SeeClosed());
  ASSERT_TRUE(WaitUntil([&] { return AllIdle(); }));

  const std::string log = Log();
  for (size_t i = 0; i < std::size(kBadModules); ++i) {
    const BadModule &bad = kBadModules[i];
    const std::string line = std::string("[board] menu ") + keys[i] + ": ";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(bad.message), std::string::npos) << log;
  }
  EXPECT_NE(log.find("logoff \"Demo\""), std::string::npos);
}

} // namespace
