/*
 * Runs the real executable to make a throwaway demo board and serve it on loopback. A DemoBoard
 * creates its directory, runs init there and then sets the demo user's password; Set and Run work
 * on that same board afterwards. StartServe hands the directory over, launches the server and
 * reads the ports from what it prints. The DemoBoard has to outlive the server, because its
 * destructor removes the directory being served.
 */
#include "tests/support/served_board.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/support/hand_over.h"

namespace support {

namespace {

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// Copies the file line by line into memory and then writes it back whole. A key matches only with
// a space after it, so "port" leaves "ports = 1" alone. A file that cannot be read counts as empty
// and ends up with just the new section.
void SetIniValue(const fs::path &file, const std::string &section, const std::string &key, const std::string &value) {
  std::istringstream lines(ReadFile(file));
  std::string line, text, current;
  bool done = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '[') {
      // The section ends here without the key, so it goes in ahead of the next header; any later
      // and it would belong to another section.
      if (current == section && !done) {
        text += key + " = " + value + "\n";
        done = true;
      }
      current = line.substr(1, line.find(']') - 1);
    } else if (current == section && line.rfind(key + " ", 0) == 0) {
      line = key + " = " + value;
      done = true;
    }
    text += line + "\n";
  }
  // If the file ends inside the section, the key alone is enough. Otherwise the section never
  // appeared, and its header is written first.
  if (!done) text += (current == section ? "" : "\n[" + section + "]\n") + key + " = " + value + "\n";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  // Each thread's children: a node forks its link process from the thread it runs on.
  std::vector<pid_t> pids;
  // With the error code, a parent already gone when its directory is opened gives an empty list,
  // not an exception.
  std::error_code error;
  for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
    std::istringstream children(ReadFile(task.path() / "children"));
    pid_t pid;
    while (children >> pid) pids.push_back(pid);
  }
  return pids;
}

DemoBoard::DemoBoard(std::string executable, std::string_view password, int nodes, const std::string &tag)
    : executable_(std::move(executable)) {
  std::string pattern = (fs::temp_directory_path() / (tag + "_XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  board_ = directory_ / "board";
  try {
    // Without the demo messages, so a login goes straight to the menu.
    pty::Captured init = pty::Run(
        {executable_, "init", board_.string(), "--demo", "--no-messages", "--nodes", std::to_string(nodes)});
    if (!init.status.exited || init.status.code != 0) throw std::runtime_error("board init failed: " + init.err);
    pty::Captured set = Run({"user", "set", "Demo", "--password-stdin"}, std::string(password) + "\n");
    if (set.status.code != 0) throw std::runtime_error("board user set failed: " + set.err);
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the directory is removed here.
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
    throw;
  }
}

DemoBoard::~DemoBoard() {
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

pty::Captured DemoBoard::Run(std::vector<std::string> arguments, std::string_view input) const {
  arguments.insert(arguments.begin(), executable_);
  arguments.push_back("--board");
  arguments.push_back(board_.string());
  return pty::Run(arguments, input);
}

std::unique_ptr<pty::Process> StartServe(const DemoBoard &board, bool ssh, bool web, ServePorts &ports,
                                         std::chrono::milliseconds limit, pty::Orphaned orphaned) {
  HandOverToServer(board.Directory(), board.Board());
  auto server = std::make_unique<pty::Process>(
      std::vector<std::string>{board.Executable(), "serve", "--board", board.Board().string(), "--listen",
                               "127.0.0.1:0"},
      25, 80, orphaned);
  // Telnet's line comes first, then the others'.
  static const std::regex listening("(^|\n)listening on 127\\.0\\.0\\.1:([0-9]+)\r?\n");
  static const std::regex sshListening("ssh listening on 127\\.0\\.0\\.1:([0-9]+)\r?\n");
  static const std::regex webListening("web listening on 127\\.0\\.0\\.1:([0-9]+)\r?\n");
  std::smatch found, sshFound, webFound;
  const bool started = server->ReadUntil(
      [&] {
        const std::string &out = server->Output();
        return std::regex_search(out, found, listening) && (!ssh || std::regex_search(out, sshFound, sshListening)) &&
               (!web || std::regex_search(out, webFound, webListening));
      },
      limit);
  if (!started) throw std::runtime_error("board serve did not start: " + server->Output());
  // Group 1 is the line start that keeps the ssh and web lines from passing for telnet's. The
  // matches point into the server's output, so the ports are taken before anything more is read.
  ports.telnet = std::stoi(found[2]);
  ports.ssh = ssh ? std::stoi(sshFound[1]) : 0;
  ports.web = web ? std::stoi(webFound[1]) : 0;
  return server;
}

} // namespace support
