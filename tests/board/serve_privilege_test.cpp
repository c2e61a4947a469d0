// `board serve` started as root: it binds, then becomes `[serve] user` or the board's owner
// for good, and never serves callers as root. Run only as root, with an account of its own
// that the test makes and removes.
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/board/serve_harness.h"
#include "tests/support/hand_over.h"

namespace servetest {
namespace {

// Starts the real server as root on a board given to a throwaway account, then reads from /proc
// and from the owners of files which account it ended up as. The fixture makes the account, and
// each test sets the board's owner and the `[serve] user` setting before a start, since the server
// picks its account from these two. Tests of a refusal run the command to its end; the others keep
// a server running and look at its processes. The server has to be stopped before the account is
// removed.
std::string Contents(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The "Uid:", "Gid:" or "Groups:" line of a process, without its name.
std::string StatusLine(pid_t pid, const std::string &name) {
  // A process that has ended gives no text, so the result is empty and fails the comparison
  // instead of passing unseen.
  std::istringstream lines(Contents("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(lines, line))
    if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
  return {};
}

uid_t OwnerOf(const fs::path &path) {
  struct stat status {};
  // lstat looks at a link itself, not its target. A missing file gives -1, which is not the
  // account's number, so the check on it fails.
  return ::lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

// A served board with an account of its own, whose numbers are in uid and gid once SetUp has
// passed.
class ServePrivilege : public ServedBoard {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the privilege drop is tried only when the tests run as root";
    // Named by process number, as bt4321 for process 4321, so that test processes running at once
    // do not share an account.
    account = "bt" + std::to_string(::getpid());
    const pty::Captured made = pty::Run(
        {"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", account});
    if (made.status.code != 0) GTEST_SKIP() << "cannot make a throwaway account with useradd: " << made.err;
    madeAccount = true;
    // Two outputs read as one stream, "998\n 998\n" for example. If id fails, uid stays 0 and the
    // assertion below stops the test before anything is run as root by mistake.
    std::istringstream id(pty::Run({"/usr/bin/id", "-u", account}).out + " " +
                          pty::Run({"/usr/bin/id", "-g", account}).out);
    id >> uid >> gid;
    ASSERT_GT(uid, 0u);
  }
  void TearDown() override {
    // userdel refuses an account that still has processes running, so the server goes first.
    if (server) StopServer();
    // TearDown runs after a skipped SetUp too; the flag keeps it from removing an account that
    // useradd found there already.
    if (madeAccount) pty::Run({"/usr/sbin/userdel", account});
  }

  void GiveBoardTo(uid_t owner, gid_t group) {
    // Lets an account that does not own this directory pass through it to what lies below, without
    // being able to list it.
    fs::permissions(directory, fs::perms::others_exec, fs::perm_options::add);
    // The iterator below yields what is in the board but not the board directory itself. lchown
    // changes a link and leaves its target alone.
    ASSERT_EQ(::lchown(board.c_str(), owner, group), 0);
    for (const auto &entry : fs::recursive_directory_iterator(board))
      ASSERT_EQ(::lchown(entry.path().c_str(), owner, group), 0);
  }

  // As StartServer, without handing the board to "nobody".
  void StartAsRoot() {
    server = std::make_unique<pty::Process>(
        std::vector<std::string>{kBoard, "serve", "--board", board.string(), "--listen", "127.0.0.1:0"});
    static const std::regex listening("web listening on 127\\.0\\.0\\.1:[0-9]+\r?\n");
    // Port 0 lets the system pick a free one, so the number has to come from the output. Waiting
    // for the web line with its line end means no number is read half written.
    ASSERT_TRUE(server->ReadUntil([&] { return std::regex_search(server->Output(), listening); }, kDeadline))
        << server->Output();
    std::smatch found;
    const std::string out = server->Output();
    // The anchor keeps this from matching inside "web listening on", which would give the web
    // port.
    ASSERT_TRUE(std::regex_search(out, found, std::regex("^listening on 127\\.0\\.0\\.1:([0-9]+)")));
    port = std::stoi(found[1]);
  }

  void ExpectRunningAs(pid_t pid) {
    const std::string u = std::to_string(uid), g = std::to_string(gid);
    // The four are the real, effective, saved and filesystem IDs. A root left in the saved one
    // would let the process become root again.
    EXPECT_EQ(StatusLine(pid, "Uid"), "\t" + u + "\t" + u + "\t" + u + "\t" + u) << pid;
    EXPECT_EQ(StatusLine(pid, "Gid"), "\t" + g + "\t" + g + "\t" + g + "\t" + g) << pid;
    // One group and the space the kernel puts after it: none of root's supplementary groups are
    // left.
    EXPECT_EQ(StatusLine(pid, "Groups"), "\t" + g + " ") << pid;
  }

  std::string account;
  bool madeAccount = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

TEST_F(ServePrivilege, StartedAsRootTheServerAndItsNodesRunAsTheBoardsAccountAndMakeItsFiles) {
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "[serve] user" : "the board directory's owner");
    GiveBoardTo(uid, gid);
    SetServe("user", named ? account : "");
    StartAsRoot();
    ExpectRunningAs(server->Pid());
    TelnetCaller caller(port);
    ASSERT_TRUE(caller.LogIn());
    ASSERT_TRUE(WaitUntil([&] { return NodeProcesses().size() == 1; }));
    ExpectRunningAs(NodeProcesses().front());
    for (const char *made : {"board.db-wal", "board.db-shm", "system/node1.status", "ssh_host_ed25519_key"})
      EXPECT_EQ(OwnerOf(board / made), uid) << made;
    caller.Type("Gy");
    ASSERT_TRUE(caller.SeeClosed());
    EXPECT_EQ(StopServer().code, 0);
    // The next round must make the key anew; an old one would be handed over by GiveBoardTo and
    // its owner would prove nothing.
    fs::remove(board / "ssh_host_ed25519_key");
  }
}

TEST_F(ServePrivilege, RootIsRefusedAsTheAccountToServeAs) {
  struct Case {
    const char *user;
    uid_t owner;
    const char *line;
  } cases[] = {
      {"", 0, "board serve does not serve callers as root: set [serve] user = ACCOUNT in board.ini"},
      {"root", uid, "board serve does not serve callers as root"},
      {"no-such-account-here", uid, "[serve] user: there is no account no-such-account-here on this machine"},
  };
  // Neither a named root nor an unknown name falls back on the owner, though the board belongs to
  // a usable account in both cases.
  for (const Case &one : cases) {
    GiveBoardTo(one.owner, one.owner == 0 ? 0 : gid);
    SetServe("user", one.user);
    const pty::Captured serve = Board({"serve", "--listen", "127.0.0.1:0"});
    EXPECT_EQ(serve.status.code, 2) << one.user;
    EXPECT_EQ(serve.out.find("listening"), std::string::npos) << serve.out;
    EXPECT_NE(serve.err.find(one.line), std::string::npos) << serve.err;
  }
}

TEST_F(ServePrivilege, ABoardOfAnotherAccountThanTheOneNamedIsRefused) {
  GiveBoardTo(support::kNobody, support::kNobody);
  SetServe("user", account);
  const pty::Captured serve = Board({"serve", "--listen", "127.0.0.1:0"});
  EXPECT_EQ(serve.status.code, 2);
  EXPECT_NE(serve.err.find(board.string() + " belongs to nobody, not to " + account +
                           " (the account the board runs as) or root (chown " + account + " " + board.string() + ")"),
            std::string::npos)
      << serve.err;
}

// Linux clears the parent-death signal when a process changes its effective user, so this passes
// only if the signal is in force again after the drop.
TEST_F(ServePrivilege, AParentDeathSignalOutlastsTheDropSoTheServerEndsWithItsParent) {
  GiveBoardTo(uid, gid);
  SetServe("user", account);
  // The server's parent: a shell that ends when a line is typed to it.
  pty::Process parent({"/bin/sh", "-c", "/usr/bin/setpriv --pdeathsig TERM \"$0\" serve --board \"$1\" --listen "
                                        "127.0.0.1:0 & read line",
                       kBoard, board.string()});
  ASSERT_TRUE(parent.ReadUntil([&] { return parent.Output().find("web listening on") != std::string::npos; }))
      << parent.Output();
  // setpriv replaces itself with the server, so the shell's one child is the server.
  const std::vector<pid_t> children = support::ChildrenOf(parent.Pid());
  ASSERT_EQ(children.size(), 1u);
  const pid_t serving = children.front();
  ExpectRunningAs(serving); // past the drop
  // The server is the shell's child, not the test's, so it cannot be waited for; a pidfd turns
  // readable when it ends. Opened while the server still runs, it cannot come to mean a later
  // process with the same number.
  const int watch = static_cast<int>(::syscall(SYS_pidfd_open, serving, 0));
  ASSERT_GE(watch, 0);

  parent.Write("\n");
  pollfd ended{watch, POLLIN, 0};
  const bool gone = ::poll(&ended, 1, static_cast<int>(kDeadline.count())) == 1;
  ::close(watch);
  // A server that stayed is ended here, so a failed test leaves none behind.
  if (!gone) ::kill(serving, SIGKILL);
  EXPECT_TRUE(gone) << "the server outlived its parent";
  EXPECT_TRUE(parent.Wait().exited);
  EXPECT_TRUE(WaitForLog("serve: stopped")) << Log(); // stopped in order, its nodes with it
  EXPECT_EQ(parent.Output().find("Sanitizer"), std::string::npos) << parent.Output();
}

} // namespace
} // namespace servetest
