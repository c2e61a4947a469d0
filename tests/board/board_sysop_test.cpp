// Running a board day to day from the command line: the command list and the version,
// new users' defaults, renaming and removing users, the log of the sysop's changes and
// `board log`, and the one-line errors of a file system or a database that fails.
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "tests/board/board_test_support.h"

namespace {

using boardtest::Lines;
using boardtest::ReadFile;
using boardtest::WriteText;
namespace fs = std::filesystem;

// Each test gets a demo board of its own, deleted afterwards, so it may spoil board.ini, the
// database or the log without disturbing the next. On aims a command at that board; Board runs its
// arguments as given, which init and --version need.
class SysopCommands : public boardtest::DemoBoard {
protected:
  pty::Captured On(std::vector<std::string> arguments, std::string_view input = {}) {
    arguments.push_back("--board");
    arguments.push_back(board.string());
    return Board(arguments, input);
  }
  // Append mode keeps the settings that init wrote, and the stream closes at the end of the
  // statement, so the text is in the file before the next command starts.
  void AppendToIni(const std::string &text) {
    std::ofstream(board / "board.ini", std::ios::app) << "\n" << text;
  }
  static std::string OsUser() { return getpwuid(getuid())->pw_name; }
};

TEST_F(SysopCommands, BareBoardPrintsTheCommandListAndExitsTwo) {
  pty::Captured bare = Board({});
  EXPECT_EQ(bare.status.code, 2);
  EXPECT_EQ(bare.out, "");
  // The line break, the two spaces and the trailing space match a command as an entry of the list;
  // the same word inside a description does not count.
  for (const char *command : {"init", "run", "user", "area", "nodes", "serve", "log"})
    EXPECT_NE(bare.err.find("\n  " + std::string(command) + " "), std::string::npos) << command << "\n" << bare.err;

  pty::Captured version = Board({"--version"});
  EXPECT_EQ(version.status.code, 0);
  // "board " and a line break make 7 characters, so a longer output has to carry some version
  // text.
  EXPECT_TRUE(version.out.starts_with("board ") && version.out.size() > 7) << version.out;
  EXPECT_EQ(Board({"user", "--help"}).status.code, 0) << "asking for help is no error";
}

TEST_F(SysopCommands, UserAddStartsFromNewUsersAndTakesEverySettingOfUserSet) {
  // Ranges and single areas mix, so 2-4,9 must come back as [2,3,4,9], and an empty combined as
  // []. Settings left out here, such as key, show their defaults in Plain's JSON.
  AppendToIni("[new users]\nlevel = 3\nlines = 40\nmail check = 2-4,9\ncombined =\n");
  ASSERT_EQ(On({"user", "add", "Plain"}).status.code, 0);
  EXPECT_EQ(UserJson("Plain"), R"({"name":"Plain","level":3,"key":0,"lines":40,"ansi":true,"currentArea":1,)"
                               R"("mailCheck":[2,3,4,9],"combined":[],"flags":0,"charset":"utf8","backspace":"auto","password":false})"
                               "\n");
  pty::Captured add = On({"user", "add", "Full", "--level", "50", "--flags", "0x5", "--key", "7", "--lines", "30",
                          "--area", "12", "--mail-check", "1", "--combined", "5-6", "--no-ansi", "--charset", "cp437",
                          "--password-stdin"},
                         "pw\n");
  ASSERT_EQ(add.status.code, 0) << add.err;
  EXPECT_EQ(UserJson("Full"), R"({"name":"Full","level":50,"key":7,"lines":30,"ansi":false,"currentArea":12,)"
                              R"("mailCheck":[1],"combined":[5,6],"flags":5,"charset":"cp437","backspace":"auto","password":true})"
                              "\n");
  // user show prints what --json carries.
  EXPECT_EQ(On({"user", "show", "Full"}).out, "name:          Full\n"
                                              "level:         50\n"
                                              "flags:         0x00000005\n"
                                              "key:           7\n"
                                              "lines:         30\n"
                                              "ansi:          no\n"
                                              "charset:       cp437\n"
                                              "backspace:     auto (by the terminal type)\n"
                                              "current area:  12\n"
                                              "mail check:    1\n"
                                              "combined:      5-6\n"
                                              "password:      set\n");
}

TEST_F(SysopCommands, ANewBoardWritesNewUsersDefaultsAndABadOneStopsUserAdd) {
  const std::string ini = ReadFile(board / "board.ini");
  EXPECT_NE(ini.find("[new users]\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\nmail check = 1\n"), std::string::npos) << ini;
  struct Case {
    const char *setting;
    const char *message;
  } cases[] = {{"level = 70000", "[new users] level: not a security level"},
               {"lines = 0", "[new users] lines: not a number of screen lines"},
               {"combined = 1-2000", "[new users] combined: \"1-2000\" is not a list of areas"}};
  const std::string original = ReadFile(board / "board.ini");
  for (const Case &c : cases) {
    // Each case starts again from the untouched text; adding to the file instead would leave the
    // earlier bad setting in place, and its message could hide the one expected.
    WriteText(board / "board.ini", original + "\n[new users]\n" + c.setting + "\n");
    pty::Captured add = On({"user", "add", "Kim"});
    EXPECT_EQ(add.status.code, 2) << c.setting;
    EXPECT_EQ(Lines(add.err).size(), 1u) << add.err;
    EXPECT_NE(add.err.find(c.message), std::string::npos) << add.err;
  }
  EXPECT_EQ(On({"user", "show", "Kim"}).status.code, 2) << "no user was added";
}

TEST_F(SysopCommands, RenameKeepsTheUserAndRemoveTakesThem) {
  // With a password set first, the comparison below also proves that a rename keeps it.
  ASSERT_EQ(On({"user", "set", "Demo", "--password-stdin"}, "pw\n").status.code, 0);
  const std::string before = UserJson("Demo");
  pty::Captured rename = On({"user", "rename", "demo", "Dee Moe"});
  ASSERT_EQ(rename.status.code, 0) << rename.err;
  EXPECT_EQ(rename.out, "renamed user Demo to Dee Moe\n");
  EXPECT_EQ(On({"user", "show", "Demo"}).status.code, 2);
  std::string after = UserJson("dee moe");
  // The name is the first JSON field, so cutting at the first comma drops it and leaves the level,
  // the key and the rest to compare.
  EXPECT_EQ(after.substr(after.find(",")), before.substr(before.find(","))) << "everything but the name stays";
  // Names match without regard to case, so the new name finds the very user being renamed, which
  // must not count as a name already taken.
  EXPECT_EQ(On({"user", "rename", "Dee Moe", "DEE MOE"}).status.code, 0) << "a change of case only";

  pty::Captured remove = On({"user", "remove", "dee moe"});
  ASSERT_EQ(remove.status.code, 0) << remove.err;
  EXPECT_EQ(remove.out, "removed user DEE MOE\n");
  EXPECT_EQ(On({"user", "list"}).out, "level   255  key      0  Sysop\n");
}

TEST_F(SysopCommands, TheSysopsChangesAreLoggedWithTheOsUserAndLookupsAreNot) {
  ASSERT_EQ(On({"user", "add", "Rita Ray", "--level", "30"}).status.code, 0);
  ASSERT_EQ(On({"area", "set", "2", "--name", "General"}).status.code, 0);
  ASSERT_EQ(On({"user", "show", "Rita Ray"}).status.code, 0);
  ASSERT_EQ(On({"area", "list"}).status.code, 0);
  ASSERT_NE(On({"user", "set", "Rita Ray"}).status.code, 0) << "refused, so not logged";
  ASSERT_EQ(On({"user", "set", "Rita Ray", "--password-stdin"}, "Sekrit-99\n").status.code, 0);
  std::vector<std::string> lines = LogLines();
  // Of the six commands above, the two lookups and the refused set leave no line, and neither does
  // the init that made the board.
  ASSERT_EQ(lines.size(), 3u) << ReadFile(board / "logs" / "board.log");
  const std::string mark = " node 0 [sysop " + OsUser() + "] ";
  // The time stamp, as in 2025-03-14 21:07:51, takes 19 characters and is cut off because it
  // differs from run to run. An argument with a space is logged in quotes, and the --board option
  // that On adds is left out.
  EXPECT_EQ(lines[0].substr(19), mark + "user add \"Rita Ray\" --level 30");
  EXPECT_EQ(lines[1].substr(19), mark + "area set 2 --name General");
  EXPECT_EQ(lines[2].substr(19), mark + "user set \"Rita Ray\" --password-stdin");
  EXPECT_EQ(ReadFile(board / "logs" / "board.log").find("Sekrit"), std::string::npos);
}

TEST_F(SysopCommands, AnAreaNameLongerThanThePickerShowsIsTakenWithAWarning) {
  const std::string name = "The Very Long Name Of An Area For Testing";
  pty::Captured add = On({"area", "add", "61", name});
  EXPECT_EQ(add.status.code, 0);
  // The name has 41 characters and the 30th is the space after Area, so the quoted text ends in a
  // space before its closing quote. The list below still prints the name in full.
  EXPECT_EQ(add.err, "board: warning: the area picker shows the first 30 characters only: \"" + name.substr(0, 30) +
                         "\"\n");
  EXPECT_EQ(Lines(On({"area", "list"}).out).back(), "  61  0,0,0        " + name);
  EXPECT_EQ(On({"area", "set", "61", "--name", "Short"}).err, "");
}

TEST_F(SysopCommands, FileSystemAndDatabaseFaultsAreOneLineWithThePathAndWhatToDo) {
  // The path looked for in InitBelowAFile is that of the plain file in the way, not of the
  // directory asked for. The 4096 bytes of x lack the header SQLite expects, so they cannot be
  // opened as a database.
  struct Case {
    const char *name;
    std::function<void()> damage;
    std::vector<std::string> arguments;
    std::string path;
    const char *advice;
  } cases[] = {
      {"InitWhereNoDirectoryCanBe", [] {}, {"init", "/proc/board-test/b"}, "/proc/board-test/b", "check the path"},
      {"InitBelowAFile", [&] { WriteText(directory / "plain", "x"); }, {"init", (directory / "plain" / "b").string()},
       (directory / "plain").string(), "check the path"},
      {"NotADatabase", [&] { WriteText(board / "board.db", std::string(4096, 'x')); },
       {"user", "list", "--board", board.string()}, (board / "board.db").string(), "restore it from a backup"},
  };
  for (const Case &c : cases) {
    // Damage is done when its case is reached, not when the table is built. The ruined database
    // comes last, and the init cases before it do not use the fixture's board.
    c.damage();
    pty::Captured run = Board(c.arguments);
    EXPECT_EQ(run.status.code, 2) << c.name;
    ASSERT_EQ(Lines(run.err).size(), 1u) << c.name << ": " << run.err;
    EXPECT_TRUE(run.err.starts_with("board: ")) << run.err;
    EXPECT_NE(run.err.find(c.path), std::string::npos) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.advice), std::string::npos) << c.name << ": " << run.err;
  }
}

TEST_F(SysopCommands, LogShowsANodesLinesOrThoseSinceATimeWithControlBytesEscaped) {
  // Printed raw, ESC ]0; up to the BEL would set a terminal's window title. The byte 0xFF cannot
  // occur in UTF-8, while C2 9B is the UTF-8 form of the control character U+009B, so the two are
  // escaped differently.
  WriteText(board / "logs" / "board.log", "2025-03-14 21:07:51 node 1 [board] connect (peer 127.0.0.1:4000)\n"
                                          "2025-03-14 21:07:55 node 2 [level 0] TAGALONG: \x1b]0;owned\x07 added\n"
                                          "2025-03-15 08:00:00 node 0 [sysop root] user set Demo --level 5\n"
                                          "2025-03-15 09:30:00 node 1 [board] bad \xff byte and \xc2\x9b C1\n");
  // A date alone counts from its midnight, so --since 2025-03-15 keeps the line of 08:00:00. Given
  // both options, a line must pass both. 2h reaches back two hours from now, long after these
  // lines, and an empty result still exits with 0.
  struct Case {
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {{"--node", "1"},
       "2025-03-14 21:07:51 node 1 [board] connect (peer 127.0.0.1:4000)\n"
       "2025-03-15 09:30:00 node 1 [board] bad <0xFF> byte and <U+009B> C1\n"},
      {{"--node", "2"}, "2025-03-14 21:07:55 node 2 [level 0] TAGALONG: ^[]0;owned^G added\n"},
      {{"--since", "2025-03-15"},
       "2025-03-15 08:00:00 node 0 [sysop root] user set Demo --level 5\n"
       "2025-03-15 09:30:00 node 1 [board] bad <0xFF> byte and <U+009B> C1\n"},
      {{"--since", "2025-03-15 08:00:01", "--node", "1"},
       "2025-03-15 09:30:00 node 1 [board] bad <0xFF> byte and <U+009B> C1\n"},
      {{"--since", "2h"}, ""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> arguments{"log"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    pty::Captured log = On(arguments);
    EXPECT_EQ(log.status.code, 0) << log.err;
    EXPECT_EQ(log.out, c.out) << c.options[0] << " " << c.options[1];
  }
  EXPECT_EQ(Lines(On({"log"}).out).size(), 4u);
}

TEST_F(SysopCommands, LogFollowShowsNewLinesAndGoesOnAfterARotation) {
  WriteText(board / "logs" / "board.log", "2025-03-14 21:07:51 node 1 [board] first\n");
  pty::Process follow({boardtest::kBoard, "log", "--follow", "--board", board.string()});
  // Seeing the first line proves that the follower has read the file, so the second reaches it as
  // an addition and not as part of its initial output.
  ASSERT_TRUE(follow.ReadUntil([&] { return follow.Output().find("first") != std::string::npos; })) << follow.Output();
  std::ofstream(board / "logs" / "board.log", std::ios::app) << "2025-03-14 21:08:00 node 1 [board] second\n";
  ASSERT_TRUE(follow.ReadUntil([&] { return follow.Output().find("second") != std::string::npos; }))
      << follow.Output();
  fs::rename(board / "logs" / "board.log", board / "logs" / "board.log.1");
  // A writer that still holds the log open goes on writing to the renamed file. This line stands
  // for such a late write, which the follower must show before it turns to the new board.log.
  std::ofstream(board / "logs" / "board.log.1", std::ios::app) << "2025-03-14 21:08:01 node 1 [board] third\n";
  WriteText(board / "logs" / "board.log", "2025-03-14 21:08:02 node 1 [board] fourth\n");
  ASSERT_TRUE(follow.ReadUntil([&] { return follow.Output().find("fourth") != std::string::npos; }))
      << follow.Output();
  const std::string out = follow.Output();
  // For a missing line find gives npos, the largest value: a lost "third" would pass this check
  // but fail the next.
  EXPECT_LT(out.find("second"), out.find("third")) << out;
  EXPECT_LT(out.find("third"), out.find("fourth")) << "the old file's last line before the new file's" << out;
}

} // namespace
