// The Debian package as a sysop gets it: cpack makes the .deb; as root it is installed
// with dpkg into a throwaway root of the test's own (and purged from it after; the
// machine's own packages are never touched), upgraded over itself, removed and purged,
// a board in its state directory kept throughout; otherwise unpacked there. The board
// there (finding its modules where the package put them) makes a board and serves a
// telnet caller through the login to the menu.
#include <fcntl.h>
#include <gtest/gtest.h>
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

// The build's list of modules: every one is in the package and copied by init.
constexpr const char *kModules[] = {MODULE_NAMES};

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string and raises no error, so the tests check
// separately that the installed files are there.
std::string Contents(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary directory takes the .deb, the unpacked root and the board made from it. The
// destructor removes only that directory and never root, which is "/" when the test runs as root.
class DebPackage : public testing::Test {
protected:
  DebPackage() {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/board-deb-XXXXXX";
    directory = mkdtemp(pattern);
  }
  ~DebPackage() override { fs::remove_all(directory); }

  fs::path Installed(const std::string &relative) const {
    // Joining an absolute path would drop root altogether, so the leading slash is taken off:
    // /usr/bin/board under root /tmp/x/root becomes /tmp/x/root/usr/bin/board.
    return root / fs::path(relative).relative_path();
  }

  fs::path directory;
  fs::path root;
};

// dpkg, as root, on a throwaway root of the test's own (never the machine's): its own
// database there, the maintainer scripts run with DPKG_ROOT naming it, and the
// dependencies (which that root does not hold) taken as met.
pty::Captured DpkgIn(const fs::path &root, std::vector<std::string> arguments) {
  std::vector<std::string> argv{"/usr/bin/dpkg", "--root=" + root.string(), "--log=" + (root / "dpkg.log").string(),
                                "--force-script-chrootless", "--force-depends", "--force-not-root"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return pty::Run(argv, {}, std::chrono::minutes(2));
}

bool PackageInstalledIn(const fs::path &root) {
  pty::Captured status =
      pty::Run({"/usr/bin/dpkg-query", "--admindir=" + (root / "var/lib/dpkg").string(), "-W", "-f=${Status}", "board"});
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
  root = directory / "root";
  if (asRoot) {
    for (const char *part : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
      fs::create_directories(root / part);
    std::ofstream(root / "var/lib/dpkg/status").flush();
    pty::Captured install = DpkgIn(root, {"-i", deb.string()});
    ASSERT_EQ(install.status.code, 0) << install.out << install.err;
    ASSERT_TRUE(PackageInstalledIn(root));
    // What the package's configure step makes in a root of its own: the state directory.
    struct stat state {};
    ASSERT_EQ(stat((root / "var/lib/board").c_str(), &state), 0);
    EXPECT_EQ(state.st_mode & 07777, 0750u);
    EXPECT_TRUE(fs::exists(root / "var/lib/dpkg/info/board.prerm"));
  } else {
    ASSERT_EQ(pty::Run({"/usr/bin/dpkg-deb", "-x", deb.string(), root.string()}).status.code, 0);
  }
  const std::string prefix = INSTALL_PREFIX;
  const fs::path board = Installed(prefix + "/" INSTALL_BINDIR "/board");
  for (const char *module : kModules)
    EXPECT_TRUE(fs::is_regular_file(Installed(prefix + "/" INSTALL_MODULEDIR "/" + module + ".so"))) << module;
  for (const fs::path &file :
       {board, Installed(prefix + "/" INSTALL_MANDIR "/man1/board.1.gz"),
        Installed(prefix + "/" INSTALL_MANDIR "/man5/board.ini.5.gz"), Installed(prefix + "/lib/systemd/system/board.service"),
        Installed(INSTALL_SYSCONFDIR "/logrotate.d/board")})
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  const std::string unit = Contents(Installed(prefix + "/lib/systemd/system/board.service"));
  EXPECT_NE(unit.find("ExecStart=" + prefix + "/" INSTALL_BINDIR "/board serve --board /var/lib/board\n"),
            std::string::npos)
      << unit;
  for (const char *line : {"NoNewPrivileges=yes\n", "ProtectSystem=strict\n", "ReadWritePaths=/var/lib/board\n",
                           "PrivateTmp=yes\n", "ProtectHome=yes\n", "KillSignal=SIGTERM\n", "User=board\n",
                           "ExecReload=/bin/kill -USR2 $MAINPID\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;

  // The installed board, not the build's: init finds the modules where the package put them.
  const fs::path made = directory / "b";
  pty::Captured init = pty::Run({board.string(), "init", made.string()});
  ASSERT_EQ(init.status.code, 0) << init.err;
  for (const std::string module : kModules)
    EXPECT_EQ(Contents(made / "modules" / (module + ".so")),
              Contents(Installed(prefix + "/" INSTALL_MODULEDIR "/" + module + ".so")))
        << module;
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
    fs::remove_all(made); // a board of its own, outside the root
    // A board in the state directory lives through an upgrade, a remove and a purge; the
    // installed board upgrade finds it as the package left it.
    const fs::path state = root / "var/lib/board";
    ASSERT_EQ(pty::Run({board.string(), "init", state.string()}).status.code, 0);
    pty::Captured upgraded = DpkgIn(root, {"-i", deb.string()});
    ASSERT_EQ(upgraded.status.code, 0) << upgraded.out << upgraded.err;
    EXPECT_TRUE(PackageInstalledIn(root));
    pty::Captured upgrade = pty::Run({board.string(), "upgrade", "--board", state.string()});
    EXPECT_EQ(upgrade.status.code, 0) << upgrade.err;
    EXPECT_NE(upgrade.out.find("modules/marklist.so: as installed"), std::string::npos) << upgrade.out;
    pty::Captured removed = DpkgIn(root, {"--remove", "board"});
    ASSERT_EQ(removed.status.code, 0) << removed.out << removed.err;
    EXPECT_FALSE(PackageInstalledIn(root));
    EXPECT_FALSE(fs::exists(board));
    EXPECT_TRUE(fs::exists(Installed(INSTALL_SYSCONFDIR "/logrotate.d/board"))) << "a remove keeps the conffile";
    EXPECT_TRUE(fs::exists(state / "board.db"));
    pty::Captured keptBoard = DpkgIn(root, {"--purge", "board"});
    ASSERT_EQ(keptBoard.status.code, 0) << keptBoard.out << keptBoard.err;
    EXPECT_FALSE(fs::exists(Installed(INSTALL_SYSCONFDIR "/logrotate.d/board")));
    EXPECT_TRUE(fs::exists(state / "board.db")) << "a purge keeps the board's data";

    // Without a board there, a purge leaves nothing of the package.
    fs::remove_all(state);
    pty::Captured again = DpkgIn(root, {"-i", deb.string()});
    ASSERT_EQ(again.status.code, 0) << again.out << again.err;
    pty::Captured purged = DpkgIn(root, {"--purge", "board"});
    EXPECT_EQ(purged.status.code, 0) << purged.out << purged.err;
    EXPECT_FALSE(PackageInstalledIn(root));
    EXPECT_FALSE(fs::exists(board));
    EXPECT_FALSE(fs::exists(Installed(INSTALL_SYSCONFDIR "/logrotate.d/board"))) << "a purge takes the conffile";
    EXPECT_FALSE(fs::exists(root / "var/lib/board")) << "a purge takes the state directory that holds no board";
  }
}

TEST_F(DebPackage, AnInstallToAPrefixPutsEverythingUnderIt) {
  // Staged, so that a file meant for outside the prefix shows up beside it instead.
  const fs::path stage = directory / "stage", prefix = directory / "opt-board";
  pty::Captured install = pty::Run({"/usr/bin/env", "DESTDIR=" + stage.string(), CMAKE_COMMAND_FILE, "--install",
                                    BUILD_DIRECTORY, "--prefix", prefix.string()},
                                   {}, std::chrono::minutes(2));
  ASSERT_EQ(install.status.code, 0) << install.out << install.err;
  const fs::path inside = stage / prefix.relative_path();
  size_t files = 0;
  for (const auto &entry : fs::recursive_directory_iterator(stage)) {
    if (entry.is_directory()) continue;
    ++files;
    const std::string path = entry.path().string();
    EXPECT_EQ(path.rfind(inside.string() + "/", 0), 0u) << path << " is outside the prefix";
  }
  EXPECT_GT(files, 5u);
  const std::string unit = Contents(inside / "lib/systemd/system/board.service");
  EXPECT_NE(unit.find("ExecStart=" + (prefix / INSTALL_BINDIR / "board").string() + " serve --board"), std::string::npos)
      << unit;
  EXPECT_TRUE(fs::is_regular_file(inside / "etc/logrotate.d/board"));
  EXPECT_TRUE(fs::is_regular_file(inside / INSTALL_BINDIR / "board"));
}

TEST_F(DebPackage, LintianFindsNoErrorOrWarning) {
  if (!fs::exists("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed";
  pty::Captured pack = pty::Run({CPACK_COMMAND, "--config", CPACK_CONFIG, "-G", "DEB", "-B", directory.string()},
                                {}, std::chrono::minutes(3));
  ASSERT_EQ(pack.status.code, 0) << pack.err;
  fs::path deb;
  for (const auto &entry : fs::directory_iterator(directory))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty());
  pty::Captured lint = pty::Run({"/usr/bin/lintian", "--display-info", "--tag-display-limit", "0", deb.string()}, {},
                                std::chrono::minutes(4));
  EXPECT_EQ(lint.status.code, 0) << lint.out << lint.err;
  for (const char *kind : {"E: ", "W: "}) EXPECT_EQ(lint.out.find(kind), std::string::npos) << lint.out;
  // Only shown among the notes: a binary built without bind-now or the checked buffer calls
  // (a sanitizer's build goes without the checked calls, which the sanitizer replaces).
  const char *hardening = BOARD_FORTIFIED ? "hardening-no-" : "hardening-no-bindnow";
  EXPECT_EQ(lint.out.find(hardening), std::string::npos) << lint.out;
}

TEST_F(DebPackage, TheUnitPassesSystemdAnalyzeVerify) {
  if (!fs::is_directory("/run/systemd/system") || !fs::exists("/usr/bin/systemd-analyze"))
    GTEST_SKIP() << "systemd is not running here";
  pty::Captured pack = pty::Run({CPACK_COMMAND, "--config", CPACK_CONFIG, "-G", "DEB", "-B", directory.string()},
                                {}, std::chrono::minutes(3));
  ASSERT_EQ(pack.status.code, 0) << pack.err;
  // Unpacked into the temporary directory even as root, so this test needs neither dpkg's lock nor
  // a purge.
  root = directory / "root";
  for (const auto &entry : fs::directory_iterator(directory))
    if (entry.path().extension() == ".deb") {
      ASSERT_EQ(pty::Run({"/usr/bin/dpkg-deb", "-x", entry.path().string(), root.string()}).status.code, 0);
    }
  // With --root, the unit and the paths it names are looked up in the unpacked tree and not on the
  // machine itself.
  pty::Captured verify = pty::Run({"/usr/bin/systemd-analyze", "verify", "--root=" + root.string(),
                                   Installed(std::string(INSTALL_PREFIX) + "/lib/systemd/system/board.service")});
  EXPECT_EQ(verify.status.code, 0) << verify.out << verify.err;
}

} // namespace
