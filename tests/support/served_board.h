// A demo board in a temporary directory and the real `board serve` on free loopback ports:
// what the end-to-end tests (through their fixture) and the load driver share. No test
// framework here: failures throw std::runtime_error with what the program said.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pty.h"

namespace support {

namespace fs = std::filesystem;

// Sets `key = value` in the [section] of an .ini file, adding the section when it is missing.
void SetIniValue(const fs::path &file, const std::string &section, const std::string &key, const std::string &value);

// The processes whose parent is `parent` (a server's nodes).
std::vector<pid_t> ChildrenOf(pid_t parent);

class DemoBoard {
public:
  // `board init --demo --no-messages` in a new temporary directory (named after `tag`),
  // with `nodes` nodes and the demo user's password set.
  DemoBoard(std::string executable, std::string_view password, int nodes = 4, const std::string &tag = "board_serve");
  ~DemoBoard(); // the directory removed
  DemoBoard(const DemoBoard &) = delete;
  DemoBoard &operator=(const DemoBoard &) = delete;

  void Set(const std::string &section, const std::string &key, const std::string &value) const {
    SetIniValue(board_ / "board.ini", section, key, value);
  }
  // A `board` command on this board (--board added).
  pty::Captured Run(std::vector<std::string> arguments, std::string_view input = {}) const;

  const std::string &Executable() const { return executable_; }
  const fs::path &Directory() const { return directory_; }
  const fs::path &Board() const { return board_; }

private:
  std::string executable_;
  fs::path directory_;
  fs::path board_;
};

struct ServePorts {
  int telnet = 0;
  int ssh = 0; // 0 when not served
  int web = 0;
};

// `board serve --listen 127.0.0.1:0` under a pseudo-terminal, returned once telnet and each
// of SSH and the web that `ssh`/`web` say are served have printed where they listen.
std::unique_ptr<pty::Process> StartServe(const DemoBoard &board, bool ssh, bool web, ServePorts &ports,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20),
                                         pty::Orphaned orphaned = pty::Orphaned::RunsOn);

} // namespace support
