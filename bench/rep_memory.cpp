// The peak memory of taking a caller's REP packet, as the node and `board qwk unpack` do
// (UnpackReplies over a board of its own), each case in a fresh process of its own so one
// peak does not hide the next. Goal: no packet takes a process past 32 MiB.
//   rep_memory   prints one line per case and exits 1 when a case passes the goal
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "board/data/area_list.h"
#include "board/data/board_directory.h"
#include "board/qwk/offline_mail.h"
#include "tests/qwk/qwk_reader.h"
#include "tests/qwk/zip_bomb.h"

namespace {

namespace fs = std::filesystem;

constexpr long kGoalKiB = 32 * 1024;

qwktest::ReplyBlock Reply(size_t lines) {
  qwktest::ReplyBlock r;
  r.conferenceField = "1";
  r.to = "All";
  r.subject = "Re: memory";
  for (size_t i = 0; i < lines; ++i) r.lines.push_back("line " + std::to_string(i) + " of a long reply, of some length");
  return r;
}

// Takes one packet from a file in a fresh process, as the node does once the upload is in.
int TakeOne(const fs::path &board, const fs::path &file, bool posts) {
  std::ifstream in(file, std::ios::binary);
  const std::string packet{std::istreambuf_iterator<char>(in), {}};
  board::Board opened = board::Board::Open(board);
  const board::UserRow user = *opened.Data().FindUser("Bench Caller");
  const board::RepOutcome outcome = board::UnpackReplies(opened, user, packet, 1798000000);
  if (!outcome.problems.empty()) std::fprintf(stderr, "  refused: %s\n", outcome.problems.front().c_str());
  return outcome.problems.empty() == posts ? 0 : 1;
}

// Runs this program afresh with `arguments`: its peak resident size in KiB, -1 when it
// failed (for --one: when the outcome was not as expected).
long Run(const std::vector<std::string> &arguments) {
  std::vector<char *> argv{const_cast<char *>("rep_memory")};
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

} // namespace

// Writes case `which`'s packet to `file`, in a process of its own so that the one that
// takes it starts small.
int MakeOne(size_t which, const fs::path &file) {
  const std::string id = "ZEPHYRBB";
  const std::string head = qwktest::ReplyMessages(id, {Reply(3)});
  std::string packet;
  switch (which) {
  case 0: packet = qwktest::Zip({{id + ".MSG", head}}); break;
  case 1: packet = qwktest::ZipBomb(id + ".MSG", head, 2000); break;
  case 2: packet = qwktest::ZipBomb(id + ".MSG", head, 2000, 1 << 20); break;
  case 3: packet = qwktest::ZipBomb(id + ".MSG", head, 2000, 15 << 20); break;
  default:
    // 950 lines make a reply near the 1000 lines and 64 KB a reply may hold; 240 of them near 16 MiB.
    packet = qwktest::Zip({{id + ".MSG", qwktest::ReplyMessages(id, std::vector(240, Reply(950)))}});
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << packet;
  return 0;
}

int main(int argc, char **argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 4 && arguments[0] == "--one") return TakeOne(arguments[1], arguments[2], arguments[3] == "posts");
  if (arguments.size() == 3 && arguments[0] == "--make") return MakeOne(std::stoul(arguments[1]), arguments[2]);
  std::string pattern = (fs::temp_directory_path() / "rep_memory_XXXXXX").string();
  const fs::path directory = ::mkdtemp(pattern.data());
  board::Board::Init(directory / "b", 1, false, MODULES_DIRECTORY);
  {
    board::Board made = board::Board::Open(directory / "b");
    made.Data().AddArea({1, "Area 1", {}});
    board::UserRow row;
    row.name = "Bench Caller";
    row.combined = board::ParseAreaList("1");
    made.Data().AddUser(row, std::nullopt);
  }
  struct Case {
    const char *what;
    bool posts;
  };
  const Case cases[] = {
      {"the process alone (a REP of one short reply)", true},
      {"2 MB bomb, sizes stated", false},
      {"2 MB bomb, 1 MiB stated", false},
      {"2 MB bomb, 15 MiB stated", false},
      {"the largest honest REP (240 replies near 64 KB)", true},
  };
  int failed = 0;
  const fs::path file = directory / "packet.rep";
  for (size_t which = 0; which < std::size(cases); ++which) {
    const Case &c = cases[which];
    const bool made = Run({"--make", std::to_string(which), file.string()}) >= 0;
    const long peak = made ? Run({"--one", (directory / "b").string(), file.string(), c.posts ? "posts" : "refused"}) : -1;
    const bool within = peak > 0 && peak <= kGoalKiB;
    std::printf("%-50s peak %6.1f MiB  %s\n", c.what, static_cast<double>(peak) / 1024.0,
                peak < 0 ? "FAILED (outcome not as expected)" : within ? "within 32 MiB" : "PAST 32 MiB");
    if (!within) ++failed;
  }
  fs::remove_all(directory);
  return failed == 0 ? 0 : 1;
}
