/*
 * Checks how the module prepares a launch: the ini path derived from its own path, the forced list
 * read from that ini, and the mode picked from the arguments. The path and list tests call
 * PrepareLaunch directly, but only after a host run with an empty module body, because that run
 * fills the variable block. Mode choice is tested inside a run, where the arguments arrive as argc
 * and argv.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "marklist/launch.h"
#include "tests/support/fake_host.h"

namespace {

using marklist::Launch;
using marklist::Mode;

struct IniPathCase {
  std::string modulePath;
  std::string iniPath; // "" = no path (no forced areas)
};

class IniPathTest : public testing::TestWithParam<IniPathCase> {};

TEST_P(IniPathTest, ReplacesTheTextFromTheLastDot) {
  fake::FakeHost host;
  host.Run([](int, char **) { return 0; }); // fills the variable block
  Launch launch;
  marklist::PrepareLaunch(GetParam().modulePath.c_str(), launch);
  // An empty expected path stands for the flag being false, so each row checks flag and text
  // together.
  EXPECT_EQ(launch.iniPathValid, !GetParam().iniPath.empty());
  EXPECT_EQ(std::string(launch.iniPath), GetParam().iniPath);
}

// The length rows sit on either side of the limit of 255 characters plus the terminator. A slash,
// 250 letters and ".ini" make 255 and fit; a slash, 251 letters and ".ini" make 256 and do not.
INSTANTIATE_TEST_SUITE_P(
    Paths, IniPathTest,
    testing::Values(IniPathCase{"/bbs/modules/marklist.so", "/bbs/modules/marklist.ini"},
                    IniPathCase{"/bbs/v1.2/marklist", "/bbs/v1.ini"},           // the last "." wins
                    IniPathCase{"/bbs/modules/marklist", "/bbs/modules/marklist.ini"}, // no "." at all
                    IniPathCase{"/" + std::string(250, 'm') + ".so", "/" + std::string(250, 'm') + ".ini"},
                    IniPathCase{"/" + std::string(251, 'm'), ""},   // no room for ".ini"
                    IniPathCase{"/" + std::string(300, 'm') + ".so", ""})); // longer than the buffer

class LaunchTest : public testing::Test {
protected:
  fake::FakeHost host;
  Launch launch{};

  // The key is set before the run that fills the variable block, and PrepareLaunch comes last. A
  // test may call this again to refill the same launch.
  void Prepare(int16_t key) {
    host.SetIniKey(key);
    host.Run([](int, char **) { return 0; });
    marklist::PrepareLaunch(host.modulePath.c_str(), launch);
  }
};

// The outer commas bound the first and last entries like the middle ones, so 3 appears as ",3,".
// One ini read is expected, with a capacity of 254: 253 characters and the terminator.
TEST_F(LaunchTest, ForcedListIsTheValueForTheKeyWithCommasAround) {
  host.ini[{host.IniPath(), "-5"}] = "3,7,12";
  Prepare(-5);
  EXPECT_STREQ(launch.iniKey, "-5");
  EXPECT_STREQ(launch.forcedList, ",3,7,12,");
  EXPECT_EQ(host.iniCapacities, std::vector<int>{254});
}

// The second Prepare reuses the launch, so it also shows that the list is rebuilt.
TEST_F(LaunchTest, MissingValueGivesAnEmptyListAndAnEmptyValueTwoCommas) {
  Prepare(1);
  EXPECT_STREQ(launch.forcedList, "");
  host.ini[{host.IniPath(), "1"}] = "";
  Prepare(1);
  EXPECT_STREQ(launch.forcedList, ",,");
}

// The 400 digits are cut to 253; two commas and the terminator bring that to 256 bytes, exactly
// the buffer.
TEST_F(LaunchTest, ValueFillingTheCapacityStaysInsideTheBuffer) {
  host.ini[{host.IniPath(), "0"}] = std::string(400, '9');
  Prepare(0);
  std::string list = launch.forcedList;
  EXPECT_EQ(list, "," + std::string(253, '9') + ",");
  EXPECT_EQ(list.size() + 1, sizeof launch.forcedList);
}

struct ModeCase {
  std::vector<std::string> arguments;
  bool caseInsensitive;
  Mode mode;
};

class ModeChoiceTest : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeChoiceTest, ChoosesTheModeFromTheArguments) {
  fake::FakeHost host;
  host.caseInsensitiveCompare = GetParam().caseInsensitive;
  // Static so that the lambda can assign it without a capture.
  static Mode chosen;
  host.Run(
      [](int argc, char **argv) {
        chosen = marklist::ChooseMode(argc, argv);
        return 0;
      },
      GetParam().arguments);
  EXPECT_EQ(chosen, GetParam().mode);
}

// The mail-check picker needs /M as the sole argument, and "/m" counts only when the host's
// compare ignores case. Any other argument list here gives the command line, even one that starts
// with /M.
INSTANTIATE_TEST_SUITE_P(Arguments, ModeChoiceTest,
                         testing::Values(ModeCase{{}, false, Mode::CombinedPicker},
                                         ModeCase{{"/M"}, false, Mode::MailCheckPicker},
                                         ModeCase{{"/m"}, false, Mode::CommandLine},
                                         ModeCase{{"/m"}, true, Mode::MailCheckPicker},
                                         ModeCase{{"/M", "on"}, false, Mode::CommandLine},
                                         ModeCase{{"on"}, false, Mode::CommandLine},
                                         ModeCase{{"on", "/M", "x"}, false, Mode::CommandLine}));

} // namespace
