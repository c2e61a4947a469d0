// What the end-to-end tests of `board serve` share: a demo board in a temporary directory
// served on a free loopback port, its commands, waits on what the nodes leave behind, and
// callers over the tests' telnet client or a Debian client with a libvterm screen. Every wait has a deadline
// and ends as soon as what it waits for is there.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/screen.h"
#include "tests/support/served_board.h"
#include "tests/support/telnet_client.h"

namespace servetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

inline const std::string kBoard = BOARD_EXECUTABLE;
inline constexpr char kPassword[] = "secret"; // the demo user's, set by the fixture
inline constexpr milliseconds kDeadline = 20s;

class ServedBoard : public testing::Test {
protected:
  ServedBoard();           // the demo board, and a password for its demo user
  ~ServedBoard() override; // a server still running is stopped (killed if it must be)

  // board.ini's settings, before StartServer.
  void SetNodes(int nodes);
  void SetInactivity(int seconds);
  void SetServe(const std::string &key, const std::string &value); // any [serve] setting

  void StartServer(); // `board serve --listen 127.0.0.1:0`, and the port it took
  pty::ExitStatus StopServer(milliseconds limit = kDeadline); // SIGTERM, and its end

  pty::Captured Board(std::vector<std::string> arguments, std::string_view input = {}); // --board added
  std::string UserJson(const std::string &name = "Demo");
  std::vector<std::string> Activities(); // `board nodes`: "idle" or the text, node 1 first
  std::string Log();

  // Waits until `check` holds, looking again whenever the board's files change.
  bool WaitUntil(const std::function<bool()> &check, milliseconds limit = kDeadline);
  bool WaitForLog(const std::string &part) {
    return WaitUntil([&] { return Log().find(part) != std::string::npos; });
  }
  std::vector<pid_t> NodeProcesses() const; // the server's children
  // Every node idle in `board nodes`, no node number held, no node process left.
  bool AllIdle();

  support::DemoBoard demo;
  fs::path directory; // the temporary directory
  fs::path board;     // the board in it
  int nodes = 4;
  int port = 0;    // telnet's
  int sshPort = 0; // 0 when [serve] ssh is empty
  int webPort = 0; // 0 when [serve] web is empty
  bool sshServed = true, webServed = true;
  std::unique_ptr<pty::Process> server;
};

// A caller through the tests' telnet client; the screen has the client's window size.
class TelnetCaller {
public:
  explicit TelnetCaller(int port, int rows = 25, int columns = 80, const std::string &terminalType = "ANSI",
                        const std::string &source = {});

  void Type(std::string_view keys) { client.Type(keys); }
  bool See(const std::function<bool(const term::Screen &)> &condition, milliseconds limit = kDeadline);
  bool SeeText(const std::string &part) { // on any row
    return See([&](const term::Screen &) { return FindRow(part) > 0; });
  }
  bool SeeRow(int row, const std::string &part) {
    return See([&](const term::Screen &s) { return s.Row(row).find(part) != std::string::npos; });
  }
  int FindRow(const std::string &part) const; // 0 when no row holds it
  // Waits for `part` in what the server sent after the last text expected, so a screen
  // that still shows an older copy of it does not count.
  bool Expect(const std::string &part);
  // Name and password, up to the menu.
  bool LogIn(const std::string &name = "Demo", const std::string &password = kPassword);
  bool SeeClosed(milliseconds limit = kDeadline) { return client.WaitForClose(limit); }
  void HangUp() { client.Close(); }

  term::Screen screen;
  support::TelnetClient client;

private:
  size_t fed_ = 0;
  size_t expected_ = 0;
};

// Keys as a remote terminal sends them.
inline constexpr char kDown[] = "\x1b[B";
inline constexpr char kEsc[] = "\x1b";
inline constexpr char kMenuPrompt[] = "your choice:";
inline constexpr char kHelpLine[] = "Cursor Up/Down";
inline constexpr char kMailCheckTitle[] = "Select Areas To Check for New Mail";

// The "mailCheck" list of `board user show --json`'s output, as "[1,2,3]" (the whole text
// when it has none).
std::string MailCheck(const std::string &json);

// One wrong try at the prompt, with a name that is no user (guessN), so no account's delay
// comes into it.
void FailOnce(TelnetCaller &caller, int n);

// The socket inodes (socket:[N]) among a process's descriptors, by descriptor number.
std::map<std::string, std::string> Sockets(pid_t pid);
// The inodes of every TCP socket on the machine.
std::set<std::string> TcpInodes();

// A program's full path from the PATH (a real client the tests drive); the name itself
// when it is not there.
std::string FindProgram(const std::string &name);

// A caller through a real client (Debian's telnet, OpenSSH's ssh) on a terminal of its own.
class DebianCaller {
public:
  explicit DebianCaller(int port) : DebianCaller(std::vector<std::string>{FindProgram("telnet"), "127.0.0.1", std::to_string(port)}) {}
  explicit DebianCaller(const std::vector<std::string> &argv) : screen(25, 80), telnet_(argv, 25, 80) {
    telnet_.OnOutput([this](std::string_view bytes) { screen.Feed(bytes); });
  }
  // Waits for `part` after the last text expected; where it starts, or npos.
  size_t Expect(const std::string &part) {
    const bool found = telnet_.ReadUntil([&] { return telnet_.Output().find(part, expected_) != std::string::npos; });
    if (!found) return std::string::npos;
    const size_t at = telnet_.Output().find(part, expected_);
    expected_ = at + part.size();
    return at;
  }
  void Type(const std::string &keys) { telnet_.Write(keys); }
  bool LogIn(const std::string &name) {
    if (Expect("Name: ") == std::string::npos) return false;
    Type(name + "\r");
    if (Expect("Password: ") == std::string::npos) return false;
    Type(std::string(kPassword) + "\r");
    return Expect(kMenuPrompt) != std::string::npos;
  }
  const std::string &Output() const { return telnet_.Output(); }
  // The row of node `node` in the list WhoIs saw last.
  std::string NodeRow(int node) const {
    for (const std::string &text : list_) {
      if (text.rfind(" " + std::to_string(node) + " ", 0) == 0) return text;
    }
    return {};
  }
  // Opens who is online and answers node `node`'s row; back at the menu after.
  std::string WhoIs(int node) {
    Type("L");
    if (Expect("Press a key for the menu.") == std::string::npos) return {};
    list_.clear();
    for (int row = 1; row <= screen.Rows(); ++row) list_.push_back(screen.Row(row));
    std::string row = NodeRow(node);
    Type(" ");
    Expect(kMenuPrompt);
    return row;
  }

  term::Screen screen;

private:
  pty::Process telnet_;
  size_t expected_ = 0;
  std::vector<std::string> list_;
};

// OpenSSH's ssh as `user` on the loopback's `port`, with a terminal: the host key taken from
// `sshKeyOut` (what `board ssh-key` prints) alone, the password answered from a script;
// both files made in `directory`.
std::vector<std::string> OpenSshArgv(const fs::path &directory, int port, const std::string &user,
                                     const std::string &sshKeyOut);

} // namespace servetest
