// The sysop's commands on a demo board: what they print, what they store, and that every
// bad argument is one line, exit code 2 and no change.
#include "tests/board/board_test_support.h"

namespace {

using boardtest::Snapshot;
namespace fs = std::filesystem;

// Runs the commands of these tests against the fixture's demo board. `On` names that board for a
// command, while `init` goes through `Board` directly, because it takes the directory as its own
// argument.
class BoardCommands : public boardtest::DemoBoard {
protected:
  // `arguments` is taken by value so that the board option can be appended without touching the
  // caller's list; a `BadArgument` row stays as written. The option goes last, so the subcommand
  // and its positional arguments keep their places: `{"user", "list"}` runs as `user list --board
  // <dir>`. `input` is what the command can read from standard input, as `--password-stdin` does.
  pty::Captured On(std::vector<std::string> arguments, std::string_view input = {}) {
    arguments.push_back("--board");
    arguments.push_back(board.string());
    return Board(arguments, input);
  }
};

TEST_F(BoardCommands, InitMakesTheBoardDirectoryWithTheBuiltModules) {
  for (const char *path : {"board.ini", "board.db", "system/ZEPHYR.ON", "modules/marklist.so", "modules/tagalong.so",
                           "modules/marklist.ini", "logs/board.log"})
    EXPECT_TRUE(fs::is_regular_file(board / path)) << path;
  // The demo board has four nodes, and its activity file starts as one zeroed record for each, so
  // no node shows a text before a module writes one.
  EXPECT_EQ(boardtest::ReadFile(board / "system" / "ZEPHYR.ON"), std::string(4 * NODE_RECORD_SIZE, '\0'));
  // Compared byte for byte with the built module, so a stale or cut copy fails here even though
  // the file exists.
  EXPECT_EQ(boardtest::ReadFile(board / "modules" / "marklist.so"), boardtest::ReadFile(MARKLIST_MODULE_FILE));

  // A second board beside the demo one, made without `--demo`, shows that the node count follows
  // `--nodes` and that the users come only with the demo.
  fs::path small = directory / "small";
  pty::Captured init = Board({"init", small.string(), "--nodes", "2"});
  ASSERT_EQ(init.status.code, 0) << init.err;
  // Two records of 31 bytes. The literal pins the size on disk, which an expression in
  // `NODE_RECORD_SIZE` would not do if the constant changed.
  EXPECT_EQ(boardtest::ReadFile(small / "system" / "ZEPHYR.ON").size(), 62u);
  EXPECT_NE(boardtest::ReadFile(small / "board.ini").find("nodes = 2\n"), std::string::npos);
  EXPECT_EQ(Board({"user", "list", "--board", small.string()}).out, "") << "no users but on the demo board";
}

TEST_F(BoardCommands, InitRefusesADirectoryThatHoldsABoard) {
  // Taken before the refused command and compared after it: an exit code of 2 alone would not show
  // that `init` had left the existing board as it was.
  auto before = Snapshot(board);
  pty::Captured init = Board({"init", board.string(), "--demo"});
  EXPECT_EQ(init.status.code, 2);
  EXPECT_EQ(init.err, "board: " + board.string() + " already holds a board\n");
  EXPECT_EQ(Snapshot(board), before);
}

TEST_F(BoardCommands, UserSetStoresWhatShowPrints) {
  // The name is stored as "Demo" but given here as "demo" and below as "DEMO", so the lookup has
  // to ignore case. `--key -2` also checks that a value with a leading minus is not taken for an
  // option.
  pty::Captured set = On({"user", "set", "demo", "--level", "5", "--key", "-2", "--lines", "30", "--area", "7",
                          "--mail-check", "1-4,9", "--combined", "", "--no-ansi"});
  ASSERT_EQ(set.status.code, 0) << set.err;
  // The JSON form spells the areas out, so the argument `1-4,9` comes back as 1,2,3,4,9. The whole
  // line is compared: a field added, renamed or moved in the output has to be changed here too.
  EXPECT_EQ(UserJson("DEMO"), R"({"name":"Demo","level":5,"key":-2,"lines":30,"ansi":false,"currentArea":7,)"
                              R"("mailCheck":[1,2,3,4,9],"combined":[],"flags":0,"charset":"utf8","backspace":"auto","password":false})"
                              "\n");
  // Names only two fields. `--ansi` reverses the `--no-ansi` stored before, and the hexadecimal
  // flags value must come back padded to eight digits.
  ASSERT_EQ(On({"user", "set", "Demo", "--ansi", "--flags", "0x10001"}).status.code, 0);
  pty::Captured show = On({"user", "show", "Demo"});
  EXPECT_NE(show.out.find("flags:         0x00010001\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("ansi:          yes\n"), std::string::npos);
  // The set comes from the first command, so this line checks two things: the second `user set`
  // left unnamed fields alone, and `show` folds 1,2,3,4,9 back into a range.
  EXPECT_NE(show.out.find("mail check:    1-4,9\n"), std::string::npos);
}

TEST_F(BoardCommands, AnAreaAboveTheUsersLevelIsTakenWithAWarningAndBackspaceIsKept) {
  // An area that exists but is above the user's level is only warned about: the exit code is 0 and
  // the number is stored. An area the board does not have is an error instead, as the
  // `CurrentAreaNotThere` row below checks.
  pty::Captured set = On({"user", "set", "Demo", "--area", "58", "--backspace", "bs"}); // 58: above level 20
  ASSERT_EQ(set.status.code, 0) << set.err;
  EXPECT_NE(set.err.find("warning: Demo may not read area 58"), std::string::npos) << set.err;
  EXPECT_NE(UserJson("Demo").find("\"currentArea\":58,"), std::string::npos);
  EXPECT_NE(On({"user", "show", "Demo"}).out.find("backspace:     bs\n"), std::string::npos);
  // All of standard error must be empty, so a warning printed for an area the user may read fails
  // here.
  ASSERT_EQ(On({"user", "set", "Demo", "--area", "12", "--backspace", "auto"}).err, "");
  EXPECT_NE(On({"user", "show", "Demo"}).out.find("backspace:     auto"), std::string::npos);
  pty::Captured add = On({"user", "add", "Kim", "--area", "3", "--backspace", "del"});
  ASSERT_EQ(add.status.code, 0) << add.err;
  EXPECT_NE(On({"user", "show", "Kim"}).out.find("backspace:     del\n"), std::string::npos);
}

TEST_F(BoardCommands, UserAddAndList) {
  ASSERT_EQ(On({"user", "add", "Rita Ray", "--level", "30", "--key", "4"}).status.code, 0);
  // Rita Ray was added last but is listed before Sysop, so the list is not in order of adding.
  // Names and levels happen to sort the same way here, so this output does not tell which of them
  // decides.
  EXPECT_EQ(On({"user", "list"}).out, "level    20  key      1  Demo\n"
                                      "level    30  key      4  Rita Ray\n"
                                      "level   255  key      0  Sysop\n");
  // Only the level and key were given. The rest of the line pins what a new user starts with: 24
  // lines, ANSI on, area 1 current and in the mail check, areas 1 to 10 combined, and no password.
  EXPECT_EQ(UserJson("rita ray"), R"({"name":"Rita Ray","level":30,"key":4,"lines":24,"ansi":true,"currentArea":1,)"
                                  R"("mailCheck":[1],"combined":[1,2,3,4,5,6,7,8,9,10],"flags":0,"charset":"utf8",)"
                                  R"("backspace":"auto","password":false})"
                                  "\n");
}

// A name from before the check (or put in board.db by hand) reaches the sysop's terminal
// with its control bytes, C1 codes, bidi overrides and stray bytes shown, never acted on,
// and --json stays valid.
TEST_F(BoardCommands, AUserNameTheLoginCannotTakeIsShownEscapedEverywhere) {
  // In order: ESC with a clear-screen sequence, U+009B as two UTF-8 bytes, the right-to-left
  // override U+202E as three, a byte 0xFF that no UTF-8 text contains, and a quote for the JSON
  // form. The `X` also ends the escape before it, since a hex escape takes in every hex digit that
  // follows.
  const std::string name = "Ev\x1b[2Jil\xc2\x9b\xe2\x80\xaeX\xff\"";
  std::string hex;
  // `unsigned char` matters: where plain `char` is signed, 0x9B would widen to FFFFFF9B and the
  // three-byte buffer would keep "FF" instead of "9B".
  for (unsigned char c : name) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", c);
    hex += two;
  }
  // Written with the `sqlite3` program because `user add` refuses such a name. The blob literal
  // needs no quoting inside the SQL, and the cast to TEXT keeps the bytes without checking them.
  // Columns not named take the table's defaults, hence the key 0 in the list below.
  const pty::Captured put = pty::Run(
      {"/usr/bin/sqlite3", (board / "board.db").string(), "INSERT INTO users(name) VALUES (CAST(X'" + hex + "' AS TEXT))"});
  ASSERT_EQ(put.status.code, 0) << put.err;
  const std::string shown = "Ev^[[2Jil<U+009B><U+202E>X<0xFF>\"";
  EXPECT_NE(On({"user", "list"}).out.find("key      0  " + shown + "\n"), std::string::npos);
  const pty::Captured show = On({"user", "show", name});
  EXPECT_NE(show.out.find("name:          " + shown + "\n"), std::string::npos) << show.out;
  EXPECT_NE(On({"user", "show", name, "--json"}).out.find(R"({"name":"Ev\u001b[2Jil\u009b\u202eX<0xFF>\"",)"),
            std::string::npos);
  // The last two runs are ones that fail, an unknown name and a refused one: error messages quote
  // the name as well, so both streams of every run are searched for the raw bytes.
  for (const pty::Captured &run : {show, On({"user", "list"}), On({"user", "show", name, "--json"}),
                                   On({"user", "show", name + "x"}), On({"user", "add", name})}) {
    for (const std::string &raw : {std::string("\x1b"), std::string("\xc2\x9b"), std::string("\xe2\x80\xae"), std::string("\xff")}) {
      EXPECT_EQ(run.out.find(raw), std::string::npos) << run.out;
      EXPECT_EQ(run.err.find(raw), std::string::npos) << run.err;
    }
  }
}

TEST_F(BoardCommands, APasswordIsStoredOnlyAsAHash) {
  const std::string password = "Tr0ub4dor&3-zephyr";
  // The newline only ends the input line; the searches below look for the password without it.
  pty::Captured add = On({"user", "add", "Ann", "--password-stdin"}, password + "\n");
  ASSERT_EQ(add.status.code, 0) << add.err;
  EXPECT_NE(On({"user", "show", "Ann"}).out.find("password:      set\n"), std::string::npos);
  std::string stored;
  for (const auto &[name, bytes] : Snapshot(board)) stored += bytes;
  // SQLite in write-ahead mode can hold committed rows in the `-wal` file until a checkpoint
  // copies them to `board.db`, so a search that left it out could miss a password in the clear.
  for (const char *wal : {"board.db-wal", "board.db-shm"}) stored += boardtest::ReadFile(board / wal);
  EXPECT_EQ(stored.find(password), std::string::npos);
  // Without this check the test would also pass if the password had been dropped altogether.
  // `$argon2id$` is how an encoded Argon2id hash begins.
  EXPECT_NE(stored.find("$argon2id$"), std::string::npos);
  EXPECT_EQ(add.out.find(password), std::string::npos);
  EXPECT_EQ(add.err.find(password), std::string::npos);
  EXPECT_EQ(On({"user", "add", "Bob", "--password-stdin"}, "\n").status.code, 2) << "an empty password";
}

TEST_F(BoardCommands, AreasAreAddedListedAndRemoved) {
  ASSERT_EQ(On({"area", "add", "61", "Café Society", "--access", "30,0x0001,0"}).status.code, 0);
  std::vector<std::string> list = boardtest::Lines(On({"area", "list"}).out);
  // One heading, the demo board's 60 areas and the new one; after the removal at the end 61 lines
  // are left.
  ASSERT_EQ(list.size(), 62u);
  EXPECT_EQ(list[0], "area  access       name");
  EXPECT_EQ(list[1], "   1  0,0,0        Local Announcements");
  EXPECT_EQ(list.back(), "  61  30,1,0       Café Society");
  // Access words are taken in decimal or hexadecimal and printed in decimal. 0x8000 has the top
  // bit of a 16-bit word set and must come out as 32768, not as a negative number.
  ASSERT_EQ(On({"area", "set", "61", "--name", "Tea Room", "--access", "0,0,0x8000"}).status.code, 0);
  EXPECT_EQ(boardtest::Lines(On({"area", "list"}).out).back(), "  61  0,0,32768    Tea Room");
  ASSERT_EQ(On({"area", "set", "61", "--access", "5,0,0"}).status.code, 0);
  EXPECT_EQ(boardtest::Lines(On({"area", "list"}).out).back(), "  61  5,0,0        Tea Room") << "the name stays";
  ASSERT_EQ(On({"area", "remove", "61"}).status.code, 0);
  EXPECT_EQ(boardtest::Lines(On({"area", "list"}).out).size(), 61u);
}

TEST_F(BoardCommands, NodesShowEachNodesActivityText) {
  std::string file(4 * NODE_RECORD_SIZE, '\0');
  // Node 2's record starts at (2 - 1) * 31 = 31. The text is 16 characters long and replaces 16
  // zero bytes, so the file keeps its length and the zeros after the text end it.
  file.replace(31, 16, "Tagalonging Area");
  boardtest::WriteText(board / "system" / "ZEPHYR.ON", file);
  EXPECT_EQ(On({"nodes"}).out, "node 1: idle\nnode 2: Tagalonging Area\nnode 3: idle\nnode 4: idle\n");
  // The tail that every node's object shares here, since nobody is connected: an activity text in
  // the file does not make a node count as taken.
  const char *free = R"("user":null,"transport":null,"peer":null,"since":null})";
  EXPECT_EQ(On({"nodes", "--json"}).out,
            std::string(R"([{"node":1,"activity":"idle",)") + free + R"(,{"node":2,"activity":"Tagalonging Area",)" +
                free + R"(,{"node":3,"activity":"idle",)" + free + R"(,{"node":4,"activity":"idle",)" + free + "]\n");
  // A missing activity file reads as four idle nodes, not as an error; the number of nodes
  // therefore cannot come from the file's size.
  fs::remove(board / "system" / "ZEPHYR.ON");
  EXPECT_EQ(On({"nodes"}).out, "node 1: idle\nnode 2: idle\nnode 3: idle\nnode 4: idle\n");
}

struct BadArgument {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores, as GoogleTest requires.
  const char *name;
  std::vector<std::string> arguments;
  // A part of the expected line, not all of it; the test checks the "board: " prefix separately.
  const char *message;
};

// `BoardCommands` is already a GoogleTest fixture, so only the parameter interface is added;
// `TestWithParam` would bring in a second `testing::Test` base.
class BadArguments : public BoardCommands, public testing::WithParamInterface<BadArgument> {};

TEST_P(BadArguments, AreOneLineExitTwoAndNoChange) {
  auto before = Snapshot(board);
  pty::Captured run = On(GetParam().arguments);
  EXPECT_EQ(run.status.code, 2);
  // A usage text or a second message after the error would fail here, so an explanation has to fit
  // on the one line.
  ASSERT_EQ(boardtest::Lines(run.err).size(), 1u) << run.err;
  EXPECT_TRUE(run.err.starts_with("board: ")) << run.err;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(Snapshot(board), before);
}

// Many rows sit just past a limit: area 1001 of 1000, a name of 36 characters where 35 fit, area
// 61 on a board that ends at 60. A new row needs arguments that fail on an untouched demo board,
// since each row gets its own fixture. "Red\x04" and "Alert" are separate literals because the `A`
// would otherwise be read as part of the hex escape, giving 0x4A.
INSTANTIATE_TEST_SUITE_P(
    Commands, BadArguments,
    testing::Values(
        BadArgument{"AreaZero", {"user", "set", "Demo", "--mail-check", "0"}, "not a list of areas"},
        BadArgument{"AreaPastTheSet", {"user", "set", "Demo", "--combined", "1-1001"}, "not a list of areas"},
        BadArgument{"BackwardsRange", {"user", "set", "Demo", "--mail-check", "9-4"}, "runs backwards"},
        BadArgument{"ListWithBlank", {"user", "set", "Demo", "--mail-check", "1, 2"}, "not a list of areas"},
        BadArgument{"LevelTooHigh", {"user", "set", "Demo", "--level", "70000"}, "--level"},
        BadArgument{"KeyTooBig", {"user", "add", "Kim", "--key", "40000"}, "--key"},
        BadArgument{"FlagsNotANumber", {"user", "set", "Demo", "--flags", "AB"}, "--flags"},
        BadArgument{"AnsiAndNoAnsi", {"user", "set", "Demo", "--ansi", "--no-ansi"}, "excludes"},
        BadArgument{"NothingToSet", {"user", "set", "Demo"}, "nothing to set"},
        BadArgument{"CurrentAreaNotThere", {"user", "set", "Demo", "--area", "999"}, "the board has no area 999"},
        BadArgument{"NewUsersAreaNotThere", {"user", "add", "Kim", "--area", "61"}, "the board has no area 61"},
        BadArgument{"BackspaceNeitherDelNorBs", {"user", "set", "Demo", "--backspace", "ctrl-h"}, "--backspace"},
        BadArgument{"UnknownUser", {"user", "show", "Nobody"}, "no user \"Nobody\""},
        BadArgument{"UserTwice", {"user", "add", "SYSOP"}, "already there"},
        BadArgument{"EmptyUserName", {"user", "add", ""}, "not a user name"},
        // What the login prompt cannot take: a user made so could never log in.
        BadArgument{"UserNameOutsideAscii", {"user", "add", "J\xc3\xbcrgen"}, "\"J\xc3\xbcrgen\" is not a user name"},
        BadArgument{"UserNameWithEscape", {"user", "add", "Kim\x1b[2J"}, "\"Kim^[[2J\" is not a user name"},
        BadArgument{"UserNameWithTab", {"user", "add", "Kim\tRay"}, "not a user name"},
        BadArgument{"UserNameWithDel", {"user", "add", "Kim\x7f"}, "not a user name"},
        BadArgument{"UserNamePastTheLimit", {"user", "add", std::string(36, 'k')}, "1 to 35 printable ASCII characters"},
        BadArgument{"RenameOutsideAscii", {"user", "rename", "Demo", "D\xc3\xa9mo"}, "not a user name"},
        BadArgument{"BansClearNotAnAddress", {"bans", "--clear", "example.org"}, "is not an IPv4 or IPv6 address"},
        BadArgument{"BansClearNothingThere", {"bans", "--clear", "192.0.2.7"}, "192.0.2.7 has no ban"},
        BadArgument{"AreaTwice", {"area", "add", "1", "Again"}, "area 1 is already there"},
        BadArgument{"AreaNumberPast1000", {"area", "add", "1001", "Far"}, "NUMBER"},
        BadArgument{"AreaNameWithColourByte",
                    {"area", "add", "61",
                     "Red\x04"
                     "Alert"},
                    "not an area name"},
        BadArgument{"AreaNameOutsideCp437", {"area", "add", "61", "Tokyo \xe6\x9d\xb1"}, "not an area name"},
        BadArgument{"AccessWordsTwo", {"area", "add", "61", "X", "--access", "1,2"}, "--access"},
        BadArgument{"AreaNotThere", {"area", "remove", "999"}, "no area 999"},
        BadArgument{"UnknownOption", {"nodes", "--color"}, "--color"},
        BadArgument{"NoSubcommand", {"user"}, "\"user\" needs a command: add, set, show, list, remove, rename"},
        BadArgument{"UnknownCommand", {"frobnicate"}, "unknown command \"frobnicate\"; the commands are init, run, user"},
        BadArgument{"UnknownUserCommand", {"user", "delete", "Demo"},
                    "unknown command \"user delete\"; the commands of \"user\" are add, set, show, list, remove, rename"},
        BadArgument{"UnknownOptionListsThem", {"area", "set", "1", "--title", "X"},
                    "unknown option \"--title\" of \"area set\"; the options are --help, --board, --name, --access"},
        BadArgument{"AreaNameOfBlanks", {"area", "add", "61", "   "}, "not an area name"},
        BadArgument{"AreaNameBlankAtTheEnd", {"area", "set", "1", "--name", "News "}, "not an area name"},
        BadArgument{"AreaSetNothing", {"area", "set", "1"}, "nothing to set"},
        BadArgument{"AreaSetNotThere", {"area", "set", "999", "--name", "Far"}, "no area 999"},
        BadArgument{"AreaSetBadAccess", {"area", "set", "1", "--access", "1,2,x"}, "--access"},
        BadArgument{"AddWithBadList", {"user", "add", "Kim", "--combined", "1-"}, "not a list of areas"},
        BadArgument{"AddWithBadCharset", {"user", "add", "Kim", "--charset", "latin1"}, "--charset"},
        BadArgument{"RemoveNobody", {"user", "remove", "Nobody"}, "no user \"Nobody\""},
        BadArgument{"RenameToTaken", {"user", "rename", "Demo", "sysop"}, "a user named \"sysop\" is already there"},
        BadArgument{"RenameToBlank", {"user", "rename", "Demo", " "}, "not a user name"},
        BadArgument{"AddTheSignUpWord", {"user", "add", "NEW"}, "callers type it at the login prompt to sign up"},
        BadArgument{"RenameNobody", {"user", "rename", "Nobody", "Somebody"}, "no user \"Nobody\""},
        BadArgument{"EndAFreeNode", {"nodes", "--end", "2"}, "node 2 has no caller"},
        BadArgument{"EndPastTheNodes", {"nodes", "--end", "9"}, "the board has nodes 1 to 4"},
        BadArgument{"MessageWithoutEnd", {"nodes", "--message", "Bye"}, "--message goes with --end N"},
        BadArgument{"EndNotANode", {"nodes", "--end", "two"}, "--end: a node number N, or MACHINE/N"},
        BadArgument{"EndNoMachine", {"nodes", "--end", "/2"}, "--end: a node number N, or MACHINE/N"},
        BadArgument{"EndNodeZero", {"nodes", "--end", "0"}, "--end: a node number N, or MACHINE/N"},
        BadArgument{"EndOnAnotherMachine", {"nodes", "--end", "elsewhere/2"}, "no machine elsewhere serves this board"},
        BadArgument{"LogSinceNotATime", {"log", "--since", "yesterday"}, "--since: \"yesterday\" is not a time"},
        BadArgument{"LogNodeNotANode", {"log", "--node", "x"}, "--node"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
