// `board run` for real: the demo board, the built module files, a caller on a
// pseudo-terminal, and what the caller sees on a libvterm screen; afterwards the stored
// sets, the log and the node file.
#include <signal.h>
#include <termios.h>

#include "board/terminal/caller_link.h"
#include "tests/board/board_test_support.h"

namespace {

using boardtest::Caller;
using boardtest::Snapshot;
namespace fs = std::filesystem;

// Cursor down arrives as the three bytes ESC [ B. The first of them alone is the Esc key, which
// also leaves the picker, so the two differ just by what follows.
constexpr char kDown[] = "\x1b[B";
constexpr char kCheck[] = "\u221a"; // code page 437's 0xFB as the caller's terminal shows it
// Colours are compared as numbers in the PC text attribute order, where blue is 1; in the ANSI
// colour order 1 would be red.
constexpr int kBlue = 1;

const char kMailCheckTitle[] = "Select Areas To Check for New Mail  v1.02";
const char kQuestion[] = "Would you like to include this area in your Personal Mail scan?";

// Each test gets its own demo board from DemoBoard's constructor, so a flipped area or a taken
// node in one test can't show up in another.
class BoardRun : public boardtest::DemoBoard {
protected:
  // Puts the subcommand and the board in front, so that {"marklist", "/M"} becomes run --board DIR
  // marklist /M. The executable's name is left out because both Caller and Board put it in front
  // themselves.
  std::vector<std::string> Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"run", "--board", board.string()});
    return arguments;
  }
  // Asks through a second board process, so it can be called while a caller's run is still going
  // on.
  std::string NodesJson() { return Board({"nodes", "--json", "--board", board.string()}).out; }
};

TEST_F(BoardRun, MailCheckPickerShowsTheFirstPageFlipsAMovesOnAndLeavesWithEsc) {
  Caller caller(Run({"marklist", "/M"}));
  term::Screen &screen = caller.screen;
  // The checks below read the screen as it stands and don't wait, so the page has to be there
  // first; its bottom row is taken as the sign.
  ASSERT_TRUE(caller.SeeRow(25, "Cursor Up/Down")) << caller.process.Output();
  EXPECT_NE(screen.Row(2).find(kMailCheckTitle), std::string::npos);
  // Left column areas 1-20, right column 21-40; 2 and 3 are in the demo user's set, 1, 5
  // and 36 are forced by the demo marklist.ini.
  EXPECT_EQ(screen.Text(4, 1, 26), "   1 ! Local Announcements");
  EXPECT_EQ(screen.Text(4, 41, 24), "  21   Politics & Debate");
  // On the left an area's row is its number plus 3, so area 2 is on row 5. The right column starts
  // again at row 4 with area 21, which puts area 36 on row 19.
  EXPECT_EQ(screen.Cell(5, 6), kCheck);
  EXPECT_EQ(screen.Cell(8, 6), "!");
  EXPECT_EQ(screen.Text(23, 1, 20), "  20   History Buffs");
  EXPECT_EQ(screen.Text(19, 41, 4), "  36");
  EXPECT_EQ(screen.Cell(19, 46), "!");
  EXPECT_EQ(screen.Text(23, 41, 20), "  40   Electronics W");
  EXPECT_NE(screen.Row(24).find("Area Selected"), std::string::npos);
  // Just the start of the JSON is compared, up to the transport; what follows it is left open.
  EXPECT_TRUE(NodesJson().starts_with(
      R"([{"node":1,"activity":"User Selecting New Mail Areas","user":"Demo","transport":"local",)"))
      << NodesJson();

  // The bar starts above the list, so the first key press brings it to area 1. Each press is
  // awaited on the screen before the next one is sent.
  caller.Type(kDown);
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Background(4, 2) == kBlue; })) << "bar on area 1";
  caller.Type(kDown);
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Background(5, 2) == kBlue; })) << "bar on area 2";
  EXPECT_NE(screen.Background(4, 2), kBlue);
  // Space flips the area under the bar. Area 2 was in the user's set, so its check mark turns into
  // a blank.
  caller.Type(" ");
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Cell(5, 6) == " "; })) << "area 2 flipped off";

  // Enter turns the page. The second page starts with area 41 on row 4, so area 54 is on row 17
  // and the next area, if shown, would be on row 18.
  caller.Type("\r");
  ASSERT_TRUE(caller.SeeRow(4, "Adventure Games")) << "the second page";
  EXPECT_EQ(screen.Text(4, 1, 4), "  41");
  EXPECT_EQ(screen.Text(17, 1, 20), "  54   Weather Watch");
  EXPECT_EQ(screen.Row(18).find("Co-Sysop"), std::string::npos) << "areas above the user's level are left out";

  caller.Type("\x1b");
  // The run has to be over before the stored user, the node record and the log are read, as they
  // are expected in their final state.
  pty::ExitStatus status = caller.process.Wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);

  // The mail set was 2 and 3. Flipping 2 off leaves 3, and the forced areas 1, 5 and 36 are stored
  // with it, giving 1, 3, 5, 36. The combined set is not touched by /M.
  EXPECT_EQ(UserJson(), R"({"name":"Demo","level":20,"key":1,"lines":24,"ansi":true,"currentArea":8,)"
                        R"("mailCheck":[1,3,5,36],"combined":[1,2,3,4,5,6,7,8,9,10,11,12],"flags":0,"charset":"utf8",)"
                        R"("backspace":"auto","password":false})"
                        "\n");
  EXPECT_EQ(NodeRecord(1), std::string(31, '\0')) << "the picker emptied its activity text";
  std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 2u);
  // The first 19 characters of a log line are cut off and the rest must match in full. On a
  // shorter line substr would throw, which fails the test too.
  EXPECT_EQ(log[0].substr(19), " node 1 [board] run marklist /M for Demo");
  EXPECT_EQ(log[1].substr(19), " node 1 [board] end of marklist /M");
}

TEST_F(BoardRun, TheConsoleDecodesCursorKeysForTheModulesHook) {
  Caller caller(Run({"--console", "--node", "2", "marklist"}));
  ASSERT_TRUE(caller.SeeRow(25, "Cursor Up/Down"));
  EXPECT_NE(caller.screen.Row(2).find("Select Combined (QWK) Areas  v1.02"), std::string::npos);
  // Three sequences go out in a single write, nine bytes that have to be decoded as three separate
  // keys. They take the bar from above the list to area 3 on row 6.
  caller.Type(std::string(kDown) + kDown + kDown);
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Background(6, 2) == kBlue; })) << "bar on area 3";
  caller.Type(" ");
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Cell(6, 6) == " "; }));
  caller.Type("\x1b");
  EXPECT_EQ(caller.process.Wait().code, 0);
  // Without /M it is the combined set that changes: 1 to 12 loses the flipped area 3 and gains the
  // forced area 36.
  EXPECT_NE(UserJson().find(R"("combined":[1,2,4,5,6,7,8,9,10,11,12,36])"), std::string::npos) << UserJson();
  EXPECT_NE(LogLines().at(0).find(" node 2 [board] run marklist for Demo"), std::string::npos);
}

// A terminal here has no round trip: a lone ESC is the Esc key after the least wait, not
// after the longest one a link may need.
TEST_F(BoardRun, ALoneEscOnTheTerminalIsTheEscKeyWithoutTheLongWait) {
  Caller caller(Run({"marklist", "/M"}));
  ASSERT_TRUE(caller.SeeRow(25, "Cursor Up/Down")) << caller.process.Output();
  // The clock starts before the key is written, so the time measured can be longer than the wait
  // for the rest of a sequence but not shorter. A steady clock keeps changes of the system time
  // out of it.
  const auto typed = std::chrono::steady_clock::now();
  caller.Type("\x1b");
  const pty::ExitStatus status = caller.process.Wait();
  const auto took = std::chrono::steady_clock::now() - typed;
  EXPECT_EQ(status.code, 0);
  // The picker's end and the process's exit are in this too: a bound far from the wait
  // decided, yet below the longest one alone.
  EXPECT_LT(took, board::CallerLink::kSequenceWaitMost);
}

// One answer to the question: the key typed, whether the area must then be in the mail set, and
// the word board prints after the prompt.
struct Answer {
  const char *typed;
  bool added;
  const char *shown;
};

class TagalongRun : public BoardRun, public testing::WithParamInterface<Answer> {};

TEST_P(TagalongRun, AsksAboutTheCurrentAreaAndStoresAYes) {
  Caller caller(Run({"--node", "3", "tagalong"}));
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Row(9).find("[Y/n]") != std::string::npos; }))
      << caller.process.Output();
  // The demo user's current area is 8, and this is its name. A yes therefore turns the mail set 2,
  // 3 into 2, 3, 8.
  EXPECT_EQ(caller.screen.Row(7), "Movies & Television");
  EXPECT_EQ(caller.screen.Row(9), std::string(kQuestion) + " [Y/n]");
  // The length 17 is the 16 letters and the NUL that ends them in the record. Without it the
  // string would stop before the NUL, and the end of the text would not be checked.
  EXPECT_EQ(NodeRecord(3).substr(0, 17), std::string("Tagalonging Area\0", 17));

  caller.Type(GetParam().typed);
  EXPECT_EQ(caller.process.Wait().code, 0);
  EXPECT_EQ(caller.screen.Row(9), std::string(kQuestion) + " [Y/n] " + GetParam().shown);

  std::string json = UserJson();
  EXPECT_NE(json.find(GetParam().added ? R"("mailCheck":[2,3,8])" : R"("mailCheck":[2,3])"), std::string::npos) << json;
  std::vector<std::string> log = LogLines();
  // A yes adds the module's own line between the run and end lines, hence three lines instead of
  // two and index 1 below.
  ASSERT_EQ(log.size(), GetParam().added ? 3u : 2u);
  if (GetParam().added) {
    EXPECT_EQ(log[1].substr(19),
              " node 3 [level 0] TAGALONG: User added Movies & Television to their Personal Mail scan");
  }
  EXPECT_EQ(NodeRecord(3), std::string(31, '\0'));
}

INSTANTIATE_TEST_SUITE_P(YesNoEnter, TagalongRun,
                         testing::Values(Answer{"y", true, "Yes"}, Answer{"n", false, "No"}, Answer{"\r", true, "Yes"}),
                         [](const auto &info) {
                           // Names follow the order of the values above. A fourth value would be
                           // called "Enter" as well, and GoogleTest does not accept the same name
                           // twice, so extend this together with the list.
                           return std::string(info.index == 0 ? "Yes" : info.index == 1 ? "No" : "Enter");
                         });

TEST_F(BoardRun, TagalongAsksNothingInAnAreaAlreadyInTheSet) {
  // Area 3 is already in the demo user's mail set, unlike area 8, where the user starts out.
  ASSERT_EQ(Board({"user", "set", "Demo", "--area", "3", "--board", board.string()}).status.code, 0);
  Caller caller(Run({"tagalong"}));
  // No key is typed: the run has to end by itself, and a question would leave it waiting for an
  // answer.
  EXPECT_EQ(caller.process.Wait().code, 0);
  EXPECT_EQ(caller.FindRow("Would you like"), 0);
  EXPECT_EQ(NodeRecord(1), std::string(31, '\0'));
}

TEST_F(BoardRun, APlainCallerGetsNoEscapeSequenceAtAll) {
  Caller caller(Run({"--plain", "tagalong"}));
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Row(9).find("[Y/n]") != std::string::npos; }))
      << caller.process.Output();
  caller.Type("n");
  EXPECT_EQ(caller.process.Wait().code, 0);
  // The raw output is searched, not the screen, because a terminal model consumes escape sequences
  // and would not show that one had been sent.
  EXPECT_EQ(caller.process.Output().find('\x1b'), std::string::npos);
  EXPECT_NE(caller.process.Output().find("\xe2\x94\x8c"), std::string::npos) << "box characters in UTF-8";
}

TEST_F(BoardRun, Cp437CharsetSendsTheBoxCharactersAsTheyAre) {
  Caller caller(Run({"--charset", "cp437", "tagalong"}));
  // Waits on the raw bytes, since the code page 437 box characters looked for below are not UTF-8.
  // 0xDA is the upper left corner and 0xC4 the horizontal line; the last check rules out the same
  // corner in UTF-8.
  ASSERT_TRUE(caller.process.ReadUntil([&] { return caller.process.Output().find("[Y/n]") != std::string::npos; }));
  caller.Type("n");
  EXPECT_EQ(caller.process.Wait().code, 0);
  EXPECT_NE(caller.process.Output().find("\xda\xc4\xc4"), std::string::npos);
  EXPECT_EQ(caller.process.Output().find("\xe2\x94\x8c"), std::string::npos);
}

class SignalRun : public BoardRun, public testing::WithParamInterface<int> {};

// Runs once for each signal while the module waits at its question, so the signal arrives in the
// middle of a read with the terminal in raw mode.
TEST_P(SignalRun, RestoresTheTerminalAndEndsByTheSignalWithTheSetsAsTheModuleLeftThem) {
  Caller caller(Run({"tagalong"}));
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Row(9).find("[Y/n]") != std::string::npos; }));
  struct termios mode {};
  ASSERT_EQ(tcgetattr(caller.process.Terminal(), &mode), 0);
  // With ICANON and ECHO off, keys arrive one by one and the terminal does not print them itself.
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u) << "raw while the module runs";
  EXPECT_NE(mode.c_lflag & ISIG, 0u) << "but Ctrl-C still raises SIGINT";

  kill(caller.process.Pid(), GetParam());
  pty::ExitStatus status = caller.process.Wait();
  // The process must die by the signal itself, so that its parent sees the signal and not an exit
  // code, although it has tidied up before.
  EXPECT_FALSE(status.exited);
  EXPECT_EQ(status.signal, GetParam());
  ASSERT_EQ(tcgetattr(caller.process.Terminal(), &mode), 0);
  // The flag macros combine to an int while c_lflag is unsigned; the cast gives both sides of the
  // comparison one type.
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG)) << "restored";
  EXPECT_NE(UserJson().find(R"("mailCheck":[2,3])"), std::string::npos) << "the question was answered no";
  EXPECT_EQ(NodeRecord(1), std::string(31, '\0')) << "the module ran to its end";
}

// sigabbrev_np is a GNU extension that gives TERM, HUP and INT, which are valid as parts of a test
// name.
INSTANTIATE_TEST_SUITE_P(Signals, SignalRun, testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(BoardRun, CtrlCEndsTheRunAsSigintDoes) {
  Caller caller(Run({"tagalong"}));
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Row(9).find("[Y/n]") != std::string::npos; }));
  // Byte 3 is the terminal's interrupt character. The test sends no signal itself: the terminal
  // driver turns the byte into SIGINT, which works because ISIG stays on during the run.
  caller.Type("\x03");
  pty::ExitStatus status = caller.process.Wait();
  EXPECT_FALSE(status.exited);
  EXPECT_EQ(status.signal, SIGINT);
  struct termios mode {};
  ASSERT_EQ(tcgetattr(caller.process.Terminal(), &mode), 0);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << "restored";
  EXPECT_NE(UserJson().find(R"("mailCheck":[2,3])"), std::string::npos) << "the question was answered no";
}

TEST_F(BoardRun, TheSysopsEndClosesTheRunAsAHangUpDoesAndShowsTheMessage) {
  Caller caller(Run({"--node", "2", "tagalong"}));
  ASSERT_TRUE(caller.See([](const term::Screen &s) { return s.Row(9).find("[Y/n]") != std::string::npos; }));
  // The end is asked for by a separate board process while the caller sits at the question on node
  // 2.
  pty::Captured end = Board({"nodes", "--board", board.string(), "--end", "2", "--message", "Back in five minutes."});
  ASSERT_EQ(end.status.code, 0) << end.err;
  EXPECT_EQ(end.out, "node 2: ending the call of Demo\n");
  // The message may appear on any row and arrives some time later, so all rows are searched again
  // as output comes in. FindRow would look just once.
  EXPECT_TRUE(caller.See([](const term::Screen &s) {
    for (int row = 1; row <= s.Rows(); ++row)
      if (s.Row(row).find("Back in five minutes.") != std::string::npos) return true;
    return false;
  })) << caller.process.Output();
  const pty::ExitStatus status = caller.process.Wait();
  // Unlike a signal, the sysop's end leads to a normal exit with code 0.
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  struct termios mode {};
  ASSERT_EQ(tcgetattr(caller.process.Terminal(), &mode), 0);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << "restored";
  EXPECT_NE(UserJson().find(R"("mailCheck":[2,3])"), std::string::npos) << "the question was answered no";
  EXPECT_EQ(NodeRecord(2), std::string(31, '\0')) << "the module ran to its end";
  // The node is free again after the run, so a second request finds nobody there and is refused
  // with code 2.
  pty::Captured gone = Board({"nodes", "--board", board.string(), "--end", "2"});
  EXPECT_EQ(gone.status.code, 2);
  EXPECT_EQ(gone.err, "board: node 2 has no caller\n");
}

TEST_F(BoardRun, HoldsItsNodeSoABusyNodeIsRefusedAndWithoutNodeTheLowestFreeIsTaken) {
  // This caller stays at its question and so keeps node 1 during the next two commands.
  Caller first(Run({"--node", "1", "tagalong"}));
  ASSERT_TRUE(first.See([](const term::Screen &s) { return s.Row(9).find("[Y/n]") != std::string::npos; }));
  pty::Captured busy = Board(Run({"--node", "1", "marklist", "on"}));
  EXPECT_EQ(busy.status.code, 2);
  EXPECT_EQ(busy.err, "board: node 1 is busy\n");
  pty::Captured lowest = Board(Run({"marklist", "on", "/M"}));
  EXPECT_EQ(lowest.status.code, 0) << lowest.err;
  // The first run has not ended, so the last line in the log belongs to this one, and it shows
  // that node 2 was taken.
  EXPECT_NE(LogLines().back().find(" node 2 [board] end of marklist on /M"), std::string::npos) << LogLines().back();
  first.Type("n");
  EXPECT_TRUE(first.process.Wait().exited);
  // The same node that was refused above is granted once its holder has exited.
  pty::Captured again = Board(Run({"--node", "1", "marklist", "off", "/M"}));
  EXPECT_EQ(again.status.code, 0) << again.err;
}

// --- What board refuses, and that a refusal changes nothing -------------------------------------

struct Refusal {
  // Becomes part of the test's name, so it may hold letters, digits and underscores but no spaces.
  const char *name;
  std::vector<std::string> arguments; // after `board run --board DIR`; "@" stands for the temporary directory
  const char *message;
};

class RunRefusal : public BoardRun, public testing::WithParamInterface<Refusal> {};

TEST_P(RunRefusal, GivesItsMessageAndExitCodeTwoAndChangesNothing) {
  // The files made here lie beside the board, not in it, so they don't count in the snapshots.
  boardtest::WriteText(directory / "notes.so", "not a shared object\n");
  // Others may write it: refused before its ELF check, so its constructor's line never shows.
  fs::copy_file(NOT_A_MODULE_FILE, directory / "open.so", fs::copy_options::overwrite_existing);
  // The add option keeps the permissions the copy already has; without it these two bits would
  // replace them all.
  fs::permissions(directory / "open.so", fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
  std::vector<std::string> arguments;
  for (std::string argument : GetParam().arguments) {
    // The parameters are built before any temporary directory exists, so the path is filled in
    // here: "@/notes.so" becomes DIR/notes.so.
    if (argument.starts_with("@")) argument = directory.string() + argument.substr(1);
    arguments.push_back(argument);
  }
  // Taken after the set-up and right before the run, so that any difference afterwards comes from
  // the refused command.
  auto before = Snapshot(board);
  pty::Captured run = Board(Run(arguments));
  EXPECT_EQ(run.status.code, 2);
  EXPECT_TRUE(run.out.empty()) << run.out;
  // The whole error output must be a single line, so a usage text or a second message would fail
  // here.
  ASSERT_EQ(boardtest::Lines(run.err).size(), 1u) << run.err;
  EXPECT_TRUE(run.err.starts_with("board: ")) << run.err;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(Snapshot(board), before);
}

// The cases go from a missing file through files that are not modules to wrong options. Node 5 is
// the first number past the board's four nodes, and the last case names no module at all.
INSTANTIATE_TEST_SUITE_P(
    Loader, RunRefusal,
    testing::Values(Refusal{"NoFile", {"nosuch"}, "no module file"},
                    Refusal{"NotASharedObject", {"@/notes.so"}, "is not a module (not a shared object"},
                    Refusal{"NoExports", {NOT_A_MODULE_FILE}, "is not a module (it exports no hostVariableBlock)"},
                    Refusal{"NoModuleMain", {HALF_MODULE_FILE}, "is not a module (it exports no ModuleMain)"},
                    Refusal{"WritableByOthers", {"@/open.so"}, "open.so is writable by group or others (chmod go-w "},
                    Refusal{"UnknownUser", {"--user", "Nobody", "marklist"}, "no user \"Nobody\""},
                    Refusal{"NodeOutsideTheBoard", {"--node", "5", "marklist"}, "the board has nodes 1 to 4"},
                    Refusal{"UnknownCharset", {"--charset", "latin1", "marklist"}, "--charset"},
                    Refusal{"NoModule", {}, "MODULE"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BoardRun, ABoardDirectoryThatDoesNotExistIsRefusedAndNotMade) {
  fs::path nowhere = directory / "nowhere";
  pty::Captured run = Board({"run", "--board", nowhere.string(), "marklist"});
  EXPECT_EQ(run.status.code, 2);
  EXPECT_EQ(run.err, "board: no board directory " + nowhere.string() + "\n");
  EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(BoardRun, ADirectoryWithoutABoardIsRefused) {
  // This directory exists but is the board's parent, so the refusal has to come from what it
  // holds, unlike in the test before.
  pty::Captured run = Board({"run", "--board", directory.string(), "marklist"});
  EXPECT_EQ(run.status.code, 2);
  EXPECT_NE(run.err.find("holds no board"), std::string::npos) << run.err;
}

} // namespace
