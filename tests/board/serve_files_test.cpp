// The files of a served board: made with the board's modes whatever the umask, no
// symbolic link followed where the board or a module writes, a board that others could
// change refused before a caller is taken.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "board/common/board_file.h"
#include "board/common/board_log.h"
#include "board/plugin/session.h"
#include "board/plugin/slots.h"
#include "host/binding.h"
#include "tests/board/serve_harness.h"
#include "tests/support/hand_over.h"
#include "tests/support/no_caller.h"

namespace servetest {
namespace {

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// in the test instead of throwing.
std::string Contents(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// lstat looks at the name itself, so a link shows its own mode and not its target's. The mask
// keeps the set-id and sticky bits, so a stray one shows too. A missing path gives 0, which none
// of the expected modes here equals.
mode_t ModeOf(const fs::path &path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Modes are compared as text so that a failure prints them as chmod takes them: 0640 gives "0640".
// Four octal digits and the ending null fit the eight bytes.
std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Sets the process's umask for as long as it lives.
class Umask {
public:
  // umask() sets the new mask and returns the one it replaced, which the destructor puts back. The
  // mask belongs to the whole process, so programs started meanwhile inherit it.
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

private:
  mode_t saved_;
};

// A temporary directory with a file a planted link would lead to.
class Outside : public testing::Test {
protected:
  Outside() {
    // mkdtemp writes the made name over the X's in this string, so the string becomes the
    // directory only after the call.
    std::string pattern = (fs::temp_directory_path() / "board_files_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory = pattern;
    target = directory / "target";
    // The unnamed stream closes at the end of the statement, so the text is on disk before
    // anything looks at it.
    std::ofstream(target) << "not the board's";
    // Set outright, since the mode of a newly made file depends on the umask the test was started
    // with.
    fs::permissions(target, static_cast<fs::perms>(0644), fs::perm_options::replace);
  }
  ~Outside() override {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }
  // Checks the text and the mode, because a followed link can do harm either way: by truncating or
  // writing the target, or by tightening its mode.
  void ExpectTargetUntouched() {
    EXPECT_EQ(Contents(target), "not the board's");
    EXPECT_EQ(Octal(ModeOf(target)), "0644");
  }

  fs::path directory, target;
};

using BoardFile = Outside;

TEST_F(BoardFile, AFileInALinkedDirectoryIsNeitherMadeNorOpened) {
  // Here the file's own name is no link; its directory is. O_NOFOLLOW on the whole path would look
  // only at the last name and miss this.
  const fs::path real = directory / "real", link = directory / "linked";
  fs::create_directory(real);
  fs::create_symlink(real, link);
  std::ofstream(real / "there") << "kept";
  for (const char *name : {"made", "there"}) {
    // Cleared so that the ELOOP below can only come from this call.
    errno = 0;
    EXPECT_EQ(board::OpenBoardFile(link / name, O_WRONLY | O_CREAT | O_TRUNC), -1) << name;
    EXPECT_EQ(errno, ELOOP) << name;
    // rfind with position 0 matches at the start only, so this asks that the message begin with
    // the linked directory and not with the file asked for.
    EXPECT_EQ(board::OpenFailure(link / name, ELOOP).rfind(link.string() + " is a symbolic link", 0), 0u)
        << board::OpenFailure(link / name, ELOOP);
  }
  EXPECT_FALSE(fs::exists(real / "made"));
  EXPECT_EQ(Contents(real / "there"), "kept");
  // The same directory by its own name, and named with a slash at the end, is the board's.
  for (const fs::path &named : {real / "made", fs::path(real.string() + "/") / "made"}) {
    // No O_TRUNC, and the second round finds the file the first one made, so both making and
    // reopening by a plain path are covered.
    const int fd = board::OpenBoardFile(named, O_WRONLY | O_CREAT);
    EXPECT_GE(fd, 0) << named;
    if (fd >= 0) ::close(fd);
  }
}

TEST_F(BoardFile, AFileMadeHasItsModeWhateverTheUmaskAndOneFromBeforeLosesWhatItShouldNotHave) {
  // Under 0077 a plain open asking for 0640 would make 0600, so the mode has to hold without the
  // umask's help or hindrance.
  for (mode_t mask : {0000, 0022, 0077}) {
    // Lives for one round of the outer loop; the earlier mask is back before the next round sets
    // its own.
    Umask umask(mask);
    for (mode_t mode : {board::kPrivateFile, board::kLogFile}) {
      const fs::path made = directory / "made", before = directory / "before";
      const int fd = board::OpenBoardFile(made, O_WRONLY | O_CREAT | O_APPEND, mode);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      ::close(fd);
      EXPECT_EQ(Octal(ModeOf(made)), Octal(mode)) << "umask " << Octal(mask);
      std::ofstream(before) << "kept";
      // Loosened by hand to stand for a file left from before with too wide a mode.
      fs::permissions(before, static_cast<fs::perms>(0666), fs::perm_options::replace);
      const int again = board::OpenBoardFile(before, O_RDONLY, mode);
      ASSERT_GE(again, 0);
      ::close(again);
      // An existing file only loses bits: what remains is what it had and the mode allows. From
      // 0666 a mode of 0640 leaves 0640.
      EXPECT_EQ(Octal(ModeOf(before)), Octal(mode & 0666)) << "umask " << Octal(mask);
      EXPECT_EQ(Contents(before), "kept");
      // The same without opening it (SQLite's files).
      fs::permissions(before, static_cast<fs::perms>(0666), fs::perm_options::replace);
      EXPECT_EQ(board::CheckBoardFile(before, mode), 0);
      EXPECT_EQ(Octal(ModeOf(before)), Octal(mode & 0666)) << "umask " << Octal(mask);
      // Both go, so that the next mode meets a file that is really made anew and not one left by
      // this round.
      fs::remove(made);
      fs::remove(before);
    }
  }
}

TEST_F(BoardFile, ALinkOrAFifoInItsPlaceIsRefusedAndWhatItLeadsToIsUntouched) {
  const fs::path link = directory / "link", fifo = directory / "fifo";
  fs::create_symlink(target, link);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The flags cover truncating, updating, appending, reading and exclusive creation, as each could
  // reach the target in its own way.
  for (int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_CREAT, O_WRONLY | O_APPEND | O_CREAT, O_RDONLY,
                    O_RDWR | O_CREAT | O_EXCL}) {
    errno = 0;
    EXPECT_EQ(board::OpenBoardFile(link, flags), -1) << flags;
    // With O_CREAT and O_EXCL together, open fails with EEXIST on any existing name, a link
    // included, before following it is a question. The other flags must give ELOOP.
    EXPECT_EQ(errno, flags & O_EXCL ? EEXIST : ELOOP) << flags;
    // A FIFO with no reader would hold a plain open for writing for ever.
    EXPECT_EQ(board::OpenBoardFile(fifo, flags & ~O_EXCL), -1) << flags;
    // A refused FIFO has an error of its own, so it can be told from a link.
    EXPECT_EQ(errno, EINVAL) << flags;
  }
  // The check that does not open the file for its caller must give the same two answers as opening
  // it.
  EXPECT_EQ(board::CheckBoardFile(link), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(board::CheckBoardFile(fifo), -1);
  EXPECT_EQ(errno, EINVAL);
  ExpectTargetUntouched();
  EXPECT_NE(board::OpenFailure(link, ELOOP).find(link.string() + " is a symbolic link"), std::string::npos);
  // WriteBoardFile reports the refusal by throwing, where OpenBoardFile returns -1, and the target
  // must be as it was after this as well.
  EXPECT_THROW(board::WriteBoardFile(link, "zeroed"), board::BoardError);
  ExpectTargetUntouched();
}

TEST_F(BoardFile, AModuleWritesThroughNoLinkAndTheRefusalIsLogged) {
  const fs::path link = directory / NODE_FILE_NAME, logFile = directory / "board.log";
  fs::create_symlink(target, link);
  test::NoCaller caller;
  board::BoardLog log(logFile, 1);
  board::Session session(caller, log, board::SessionSetup{});
  void *slots[HOST_SERVICE_SLOTS];
  // Fills the table of services; the test then takes open and close out by their slot numbers and
  // casts them to their types, to call them through the table.
  board::FillServiceSlots(slots);
  board::Session::Running running(session);
  const auto open = reinterpret_cast<SlotOpenFile>(slots[SLOT_OPEN_FILE]);
  const auto close = reinterpret_cast<SlotClose>(slots[SLOT_CLOSE]);
  // Each of these modes can write. "r+b" matters because it makes no file and yet could change the
  // target.
  for (const char *mode : {"wbx", "r+b", "wb", "ab", "a+"}) EXPECT_EQ(open(link.c_str(), mode), nullptr) << mode;
  ExpectTargetUntouched();
  // The caller of open gets only a null pointer, so the log is where the reason must be found.
  EXPECT_NE(Contents(logFile).find("refused a module's file: " + link.string() + " is a symbolic link"),
            std::string::npos)
      << Contents(logFile);
  // Reading through a link the sysop made (an .ini file kept elsewhere) still works.
  void *read = open(link.c_str(), "rb");
  EXPECT_NE(read, nullptr);
  if (read != nullptr) close(read);
  const fs::path own = directory / "own";
  // The x asks for exclusive creation, which succeeds here because nothing has the name yet.
  void *made = open(own.c_str(), "wbx");
  ASSERT_NE(made, nullptr);
  close(made);
  EXPECT_EQ(Octal(ModeOf(own)), "0600");
}

// --- the served board --------------------------------------------------------------------------

class ServeUmask : public testing::WithParamInterface<mode_t>, public Umask, public ServedBoard {
protected:
  // Umask stands before ServedBoard among the bases, so the mask is set before the harness makes
  // the board and is put back only after the board is gone. Swapping them would make the board
  // under the old mask.
  ServeUmask() : Umask(GetParam()) {}
};

TEST_P(ServeUmask, TheBoardsFilesAreItsOwnersAloneAndTheLogTheGroupsToRead) {
  StartServer();
  {
    TelnetCaller caller(port);
    ASSERT_TRUE(caller.LogIn());
    // The status file is waited for, since the menu prompt alone does not show that it has been
    // written.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(board / "system" / "node1.status"); }));
    std::map<std::string, std::string> modes;
    // SQLite's -wal and -shm files are there while the database is in use, so the modes are
    // collected with the caller still on.
    for (const char *path : {"", "board.ini", "board.db", "board.db-wal", "board.db-shm", "system", "modules",
                             "modules/marklist.so", "logs", "logs/board.log", "system/ZEPHYR.ON", "system/node1.lock",
                             "system/node1.status", "ssh_host_ed25519_key"})
      modes[path] = Octal(ModeOf(board / path));
    // The number in a user's lock file is not fixed by this test, so the mode is kept under one
    // made-up name.
    for (const auto &entry : fs::directory_iterator(board / "system"))
      if (entry.path().filename().string().starts_with("user")) modes["system/user.lock"] = Octal(ModeOf(entry));
    // Comparing whole maps shows every wrong mode in one failure, and a missing file appears as
    // "0000". The empty name is the board's directory, where 0710 lets the group pass through but
    // not list it.
    EXPECT_EQ(modes, (std::map<std::string, std::string>{
                         {"", "0710"},
                         {"board.ini", "0600"},
                         {"board.db", "0600"},
                         {"board.db-wal", "0600"},
                         {"board.db-shm", "0600"},
                         {"system", "0700"},
                         {"modules", "0700"},
                         {"modules/marklist.so", "0700"},
                         {"logs", "0750"},
                         {"logs/board.log", "0640"},
                         {"system/ZEPHYR.ON", "0600"},
                         {"system/node1.lock", "0600"},
                         {"system/node1.status", "0600"},
                         {"system/user.lock", "0600"},
                         {"ssh_host_ed25519_key", "0600"},
                     }));
    caller.Type("Gy");
    ASSERT_TRUE(caller.SeeClosed());
  }
  EXPECT_TRUE(AllIdle());
}

// The mode is part of the test's name, giving Umask0000 and Umask0022.
INSTANTIATE_TEST_SUITE_P(Masks, ServeUmask, testing::Values(0000, 0022),
                         [](const testing::TestParamInfo<mode_t> &info) { return "Umask" + Octal(info.param); });

class ServeRefusal : public ServedBoard {
protected:
  // `board serve` as the harness would start it; it must stop before listening.
  pty::Captured RefusedServe() {
    support::HandOverToServer(directory, board);
    // Port 0 asks the system for a free port, so a port already taken cannot be the reason for the
    // refusal.
    return Board({"serve", "--listen", "127.0.0.1:0"});
  }
  // A refusal is exit code 2, no word of listening on standard output, and exactly one line on
  // standard error that contains the given part.
  void ExpectOneLine(const pty::Captured &serve, const std::string &part) {
    EXPECT_EQ(serve.status.code, 2) << serve.err;
    EXPECT_EQ(serve.out.find("listening"), std::string::npos) << serve.out;
    EXPECT_EQ(std::count(serve.err.begin(), serve.err.end(), '\n'), 1) << serve.err;
    EXPECT_NE(serve.err.find(part), std::string::npos) << serve.err;
  }
};

TEST_F(ServeRefusal, ALinkPlantedWhereTheBoardWritesStopsTheServerAndItsTargetIsUntouched) {
  const fs::path target = directory / "target";
  for (const char *planted : {"board.db-wal", "logs/board.log", "system/ZEPHYR.ON", "system/node1.lock",
                              "system/user1.lock", "ssh_host_ed25519_key"}) {
    // Written afresh in each round, so a target harmed through one link does not fail the rounds
    // after it.
    std::ofstream(target) << "not the board's";
    fs::permissions(target, static_cast<fs::perms>(0644), fs::perm_options::replace);
    const fs::path link = board / planted;
    const fs::path aside = link.string() + ".aside";
    // Some of these files exist before the first serve and some do not; one that does is moved
    // aside to free its name for the link, and comes back at the end of the round.
    if (fs::exists(link)) fs::rename(link, aside);
    fs::create_symlink(target, link);
    ExpectOneLine(RefusedServe(), link.string() + " is a symbolic link");
    EXPECT_EQ(Contents(target), "not the board's") << planted;
    EXPECT_EQ(Octal(ModeOf(target)), "0644") << planted;
    fs::remove(link);
    if (fs::exists(aside)) fs::rename(aside, link);
  }
}

TEST_F(ServeRefusal, ABoardDirectoryThatIsALinkStopsTheServerAndEveryCommandAndNothingIsMadeWhereItLeads) {
  const fs::path elsewhere = directory / "elsewhere";
  for (const char *part : {"logs", "system", "modules"}) {
    SCOPED_TRACE(part);
    const fs::path link = board / part, aside = board / (std::string(part) + ".aside");
    // Made new and empty in each round, which is what lets the emptiness check below prove that
    // nothing came through the link.
    fs::create_directory(elsewhere);
    fs::rename(link, aside);
    fs::create_symlink(elsewhere, link);
    const std::string line = link.string() + " is a symbolic link";
    ExpectOneLine(RefusedServe(), line);
    // A sysop's command, root's too, writes its log line through no link.
    const pty::Captured add = Board({"user", "add", "Linda Link"});
    EXPECT_EQ(add.status.code, 2) << add.err;
    EXPECT_NE(add.err.find(line), std::string::npos) << add.err;
    EXPECT_EQ(std::count(add.err.begin(), add.err.end(), '\n'), 1) << add.err;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "a file was made where the link leads";
    fs::remove(link);
    fs::rename(aside, link);
    fs::remove_all(elsewhere);
  }
  // The refused commands must not have added the user either, so showing her fails even with the
  // directories back in place.
  EXPECT_EQ(Board({"user", "show", "Linda Link"}).status.code, 2);
}

TEST_F(ServeRefusal, APartOthersCouldChangeStopsTheServerWithTheWayToMendIt) {
  for (const char *part : {"", "board.ini", "system", "modules", "logs", "modules/tagalong.so"}) {
    // Appending an empty part would leave a slash at the end of the path, and the expected message
    // would no longer match.
    const fs::path path = *part != '\0' ? board / part : board;
    const fs::perms before = fs::status(path).permissions();
    // One bit at a time, so that a check of only the group's bit or only the others' bit would
    // fail.
    for (fs::perms loose : {fs::perms::group_write, fs::perms::others_write}) {
      fs::permissions(path, before | loose, fs::perm_options::replace);
      ExpectOneLine(RefusedServe(),
                    path.string() + " is writable by group or others (chmod go-w " + path.string() + ")");
    }
    // The old permissions return before the next part is loosened, or the refusal could name this
    // part instead.
    fs::permissions(path, before, fs::perm_options::replace);
  }
  // Only root may give a file to another account, so this part is passed over for other users.
  if (::geteuid() == 0) {
    // Owned by neither the server's account nor root: an account the machine does not have.
    support::HandOverToServer(directory, board);
    const fs::path module = board / "modules" / "marklist.so";
    ASSERT_EQ(::chown(module.c_str(), 54321, 54321), 0);
    // Runs serve directly, because RefusedServe would first hand the board over again, after the
    // owner was changed.
    ExpectOneLine(Board({"serve", "--listen", "127.0.0.1:0"}),
                  module.string() + " belongs to uid 54321, not to nobody");
  }
}

TEST_F(ServeRefusal, AModuleFileMadeWritableWhileServingIsNotRunForTheCaller) {
  StartServer();
  const fs::path module = board / "modules" / "marklist.so";
  // Changed after the server has started, so the check made at startup cannot catch it; it has to
  // be made again when the module is about to run.
  fs::permissions(module, fs::perms::group_write, fs::perm_options::add);
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  caller.Type("M");
  EXPECT_TRUE(caller.Expect("That is not available just now."));
  EXPECT_TRUE(WaitForLog(module.string() + " is writable by group or others"));
  EXPECT_NE(Activities()[0], "User Selecting QWK Areas");
}

} // namespace
} // namespace servetest
