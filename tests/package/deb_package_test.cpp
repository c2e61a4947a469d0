// The Debian package as a sysop gets it: cpack makes the .deb; as root it is installed
// with dpkg (and purged after), otherwise unpacked into a fresh root; the board there
// (finding its modules where the package put them) makes a board and serves a telnet
// caller through the login to the menu.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

#include "tests/support/hand_over.h"
#include "tests/support/pty.h"
#include "tests/support/telnet_client.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DebPackage : public testing::Test {
protected:
  DebPackage() {
    char pattern[] = "/tmp/board-deb-XXXXXX";
    directory = mkdtemp(pattern);
  }
  ~DebPackage() override { fs::remove_all(directory); }

  fs::path Installed(const std::string &relative) const {
    return root / fs::path(relative).relative_path();
  }

  fs::path directory;
  fs::path root;
};

// dpkg's frontend lock, held as apt holds it: taken with a wait (another install on the
// machine, or this test from another build tree, finishes first) and handed to the dpkg
// runs through DPKG_FRONTEND_LOCKED.
class DpkgLock {
public:
  DpkgLock() {
    descriptor_ = open("/var/lib/dpkg/lock-frontend", O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (descriptor_ < 0) return;
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    sigaction(SIGALRM, &quiet, &previous_); // no SA_RESTART: the alarm ends the wait
    alarm(120);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    held_ = fcntl(descriptor_, F_SETLKW, &whole) == 0;
    alarm(0);
    sigaction(SIGALRM, &previous_, nullptr);
    if (held_) setenv("DPKG_FRONTEND_LOCKED", "1", 1);
  }
  ~DpkgLock() {
    unsetenv("DPKG_FRONTEND_LOCKED");
    if (descriptor_ >= 0) close(descriptor_); // closing it lets the lock go
  }
  DpkgLock(const DpkgLock &) = delete;
  DpkgLock &operator=(const DpkgLock &) = delete;
  bool Held() const { return held_; }

private:
  int descriptor_ = -1;
  bool held_ = false;
  struct sigaction previous_ {};
};

// Purges the package when the test ends, however it ends.
struct Purge {
  ~Purge() {
    if (armed) pty::Run({"/usr/bin/dpkg", "--purge", "board"}, {}, std::chrono::minutes(1));
  }
  bool armed = false;
};

bool PackageInstalled() {
  pty::Captured status = pty::Run({"/usr/bin/dpkg-query", "-W", "-f=${Status}", "board"});
  return status.status.code == 0 && status.out.find("ok installed") != std::string::npos;
}

TEST_F(DebPackage, InstalledItMakesABoardAndServesATelnetCaller) {
  pty::Captured pack = pty::Run({CPACK_COMMAND, "--config", CPACK_CONFIG, "-G", "DEB", "-B", directory.string()},
                                {}, std::chrono::minutes(3));
  ASSERT_EQ(pack.status.code, 0) << pack.out << pack.err;
  fs::path deb;
  for (const auto &entry : fs::directory_iterator(directory))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << pack.out;

  pty::Captured control = pty::Run({"/usr/bin/dpkg-deb", "--field", deb.string(), "Package", "Depends"});
  EXPECT_NE(control.out.find("Package: board"), std::string::npos) << control.out;
  EXPECT_NE(control.out.find("libsqlite3"), std::string::npos) << "shared libraries found: " << control.out;

  const bool asRoot = geteuid() == 0;
  std::optional<DpkgLock> lock;
  Purge purge;
  if (asRoot) {
    lock.emplace();
    ASSERT_TRUE(lock->Held()) << "dpkg's lock stayed taken";
    root = "/";
    purge.armed = true;
    pty::Captured install = pty::Run({"/usr/bin/dpkg", "-i", deb.string()}, {}, std::chrono::minutes(2));
    ASSERT_EQ(install.status.code, 0) << install.out << install.err;
    ASSERT_TRUE(PackageInstalled());
    // What the package's configure step makes: the board's own user and its directory.
    const passwd *user = getpwnam("board");
    ASSERT_NE(user, nullptr);
    struct stat state {};
    ASSERT_EQ(stat("/var/lib/board", &state), 0);
    EXPECT_EQ(state.st_uid, user->pw_uid);
    EXPECT_EQ(state.st_mode & 07777, 0750u);
  } else {
    root = directory / "root";
    ASSERT_EQ(pty::Run({"/usr/bin/dpkg-deb", "-x", deb.string(), root.string()}).status.code, 0);
  }
  const std::string prefix = INSTALL_PREFIX;
  const fs::path board = Installed(prefix + "/" INSTALL_BINDIR "/board");
  for (const fs::path &file :
       {board, Installed(prefix + "/" INSTALL_MODULEDIR "/marklist.so"),
        Installed(prefix + "/" INSTALL_MODULEDIR "/tagalong.so"), Installed(prefix + "/" INSTALL_MANDIR "/man1/board.1"),
        Installed(prefix + "/" INSTALL_MANDIR "/man5/board.ini.5"), Installed(prefix + "/lib/systemd/system/board.service"),
        Installed(INSTALL_SYSCONFDIR "/logrotate.d/board")})
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  const std::string unit = Contents(Installed(prefix + "/lib/systemd/system/board.service"));
  EXPECT_NE(unit.find("ExecStart=" + prefix + "/" INSTALL_BINDIR "/board serve --board /var/lib/board\n"),
            std::string::npos)
      << unit;
  for (const char *line : {"NoNewPrivileges=yes\n", "ProtectSystem=strict\n", "ReadWritePaths=/var/lib/board\n",
                           "PrivateTmp=yes\n", "ProtectHome=yes\n", "KillSignal=SIGTERM\n", "User=board\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;

  // The installed board, not the build's: init finds the modules where the package put them.
  const fs::path made = directory / "b";
  pty::Captured init = pty::Run({board.string(), "init", made.string()});
  ASSERT_EQ(init.status.code, 0) << init.err;
  EXPECT_EQ(Contents(made / "modules" / "marklist.so"), Contents(Installed(prefix + "/" INSTALL_MODULEDIR "/marklist.so")));
  ASSERT_EQ(pty::Run({board.string(), "user", "add", "Caller", "--password-stdin", "--board", made.string()},
                     "letmein\n")
                .status.code,
            0);

  support::HandOverToServer(directory, made);
  pty::Process server({board.string(), "serve", "--board", made.string(), "--listen", "127.0.0.1:0"});
  static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
  std::smatch found;
  ASSERT_TRUE(server.ReadUntil([&] { return std::regex_search(server.Output(), found, listening); }))
      << server.Output();
  support::TelnetClient caller(std::stoi(found[1]));
  ASSERT_TRUE(caller.WaitForText("Name: ")) << caller.Received();
  caller.Type("Caller\r");
  ASSERT_TRUE(caller.WaitForText("Password: "));
  caller.Type("letmein\r");
  EXPECT_TRUE(caller.WaitForText("your choice:")) << caller.Received();
  caller.Type("Gy");
  EXPECT_TRUE(caller.WaitForClose());
  kill(server.Pid(), SIGTERM);
  pty::ExitStatus stopped = server.Wait();
  EXPECT_TRUE(stopped.exited && stopped.code == 0);

  if (asRoot) {
    purge.armed = false;
    pty::Captured purged = pty::Run({"/usr/bin/dpkg", "--purge", "board"}, {}, std::chrono::minutes(1));
    EXPECT_EQ(purged.status.code, 0) << purged.out << purged.err;
    EXPECT_FALSE(PackageInstalled());
    EXPECT_FALSE(fs::exists(board));
    EXPECT_FALSE(fs::exists(Installed(INSTALL_SYSCONFDIR "/logrotate.d/board"))) << "a purge takes the conffile";
    EXPECT_FALSE(fs::exists("/var/lib/board")) << "a purge takes the state directory that holds no board";
  }
}

TEST_F(DebPackage, TheUnitPassesSystemdAnalyzeVerify) {
  if (!fs::is_directory("/run/systemd/system") || !fs::exists("/usr/bin/systemd-analyze"))
    GTEST_SKIP() << "systemd is not running here";
  pty::Captured pack = pty::Run({CPACK_COMMAND, "--config", CPACK_CONFIG, "-G", "DEB", "-B", directory.string()},
                                {}, std::chrono::minutes(3));
  ASSERT_EQ(pack.status.code, 0) << pack.err;
  root = directory / "root";
  for (const auto &entry : fs::directory_iterator(directory))
    if (entry.path().extension() == ".deb") {
      ASSERT_EQ(pty::Run({"/usr/bin/dpkg-deb", "-x", entry.path().string(), root.string()}).status.code, 0);
    }
  pty::Captured verify = pty::Run({"/usr/bin/systemd-analyze", "verify", "--root=" + root.string(),
                                   Installed(std::string(INSTALL_PREFIX) + "/lib/systemd/system/board.service")});
  EXPECT_EQ(verify.status.code, 0) << verify.out << verify.err;
}

} // namespace
