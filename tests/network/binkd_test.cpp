// Two boards linked through two real binkd processes, each listening on its own free
// loopback port; every command and binkd itself run as an unprivileged account (nobody,
// when the test runs as root), as a sysop would run them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <tuple>

#include "board/data/ftn_store.h"
#include "board/data/message_store.h"
#include "board/network/packet.h"
#include "board/qwk/qwk_zip.h"
#include "tests/network/network_boards.h"
#include "tests/support/hand_over.h"

namespace nettest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kBinkd[] = "/usr/sbin/binkd";

// Two free loopback ports below the kernel's ephemeral range, told apart: the many
// outgoing connections of tests running beside this one take ephemeral ports, and one of
// them could take a port binkd is about to bind.
std::pair<int, int> FreeLoopbackPorts() {
  int ephemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  const int low = 10000, high = std::max(low + 1000, ephemeralLow);
  std::mt19937 pick(std::random_device{}());
  int held[2] = {-1, -1}, ports[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    for (int attempt = 0; attempt < 200 && ports[i] == 0; ++attempt) {
      const int port = std::uniform_int_distribution<int>(low, high - 1)(pick);
      const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(port));
      if (::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        held[i] = socket; // held while the second is asked for, so the two differ
        ports[i] = port;
      } else {
        ::close(socket);
      }
    }
    if (ports[i] == 0) throw std::runtime_error("no free port");
  }
  ::close(held[0]);
  ::close(held[1]);
  return {ports[0], ports[1]};
}

bool Accepts(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = ::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

// A child as the unprivileged account, its standard input and output in files.
pid_t Start(const std::vector<std::string> &arguments, const fs::path &input, const fs::path &output) {
  std::vector<char *> argv;
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  const std::string in = input.string(), out = output.string();
  const bool root = ::geteuid() == 0;
  const pid_t child = ::fork();
  if (child != 0) return child;
  const int inFd = ::open(in.c_str(), O_RDONLY);
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (inFd < 0 || outFd < 0) ::_exit(126);
  ::dup2(inFd, 0);
  ::dup2(outFd, 1);
  ::dup2(outFd, 2);
  if (root && (::setgroups(0, nullptr) != 0 || ::setgid(support::kNobody) != 0 || ::setuid(support::kNobody) != 0)) ::_exit(126);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

int WaitFor(pid_t child, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// On both backends: the boards' commands keep the network records in their store.
class BinkdLink : public testing::TestWithParam<support::Backend> {
protected:
  void SetUp() override {
    if (!fs::exists(kBinkd)) GTEST_SKIP() << "binkd is not installed";
    std::string pattern = (fs::temp_directory_path() / "binkd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    temporary = pattern;
    // A port found free may be taken by another test's server before binkd binds it: then
    // binkd ends, and the boards are made again on other ports.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (StartBothBoards()) return;
      StopServers();
    }
    FAIL() << "binkd did not listen";
  }

  // The two boards and their binkd servers on a fresh pair of ports; true once both listen.
  bool StartBothBoards() {
    std::error_code ignored;
    fs::remove_all(A(), ignored);
    fs::remove_all(B(), ignored);
    DropNetworkStores(databases);
    std::tie(portA, portB) = FreeLoopbackPorts();
    MakeNetworkBoard(A(), "21:1/100", "21:1/200", "127.0.0.1:" + std::to_string(portB), "127.0.0.1:" + std::to_string(portA),
                     NetworkStore(GetParam(), temporary, databases));
    MakeNetworkBoard(B(), "21:1/200", "21:1/100", "127.0.0.1:" + std::to_string(portA), "127.0.0.1:" + std::to_string(portB),
                     NetworkStore(GetParam(), temporary, databases));
    if (!extraA.empty()) WriteFile(A() / "board.ini", ReadFile(A() / "board.ini") + extraA);
    if (!extraB.empty()) WriteFile(B() / "board.ini", ReadFile(B() / "board.ini") + extraB);
    fs::create_directories(temporary / "io");
    WriteFile(temporary / "io" / "empty", "");
    support::HandOverToServer(temporary, A());
    support::HandOverToServer(temporary, B());
    if (::geteuid() == 0 && ::chown((temporary / "io").c_str(), support::kNobody, support::kNobody) != 0) return false;
    WriteFile(A() / "binkd.conf", Board(A(), {"ftn", "binkd-config"}));
    WriteFile(B() / "binkd.conf", Board(B(), {"ftn", "binkd-config"}));
    for (const fs::path &board : {A(), B()}) {
      servers.push_back(Start({kBinkd, "-s", "-q", (board / "binkd.conf").string()}, temporary / "io" / "empty",
                              board / "logs" / "binkd.out"));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      for (pid_t server : servers) {
        int status = 0;
        if (::waitpid(server, &status, WNOHANG) != 0) return false; // it could not listen
      }
      if (Accepts(portA) && Accepts(portB)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void StopServers() {
    for (pid_t server : servers) {
      ::kill(server, SIGTERM);
      WaitFor(server, std::chrono::seconds(10));
    }
    servers.clear();
  }

  void TearDown() override {
    StopServers();
    DropNetworkStores(databases);
    std::error_code ignored;
    if (!temporary.empty()) fs::remove_all(temporary, ignored);
  }

  fs::path A() const { return temporary / "a"; }
  fs::path B() const { return temporary / "b"; }

  // `board` with these arguments on that board; its output (it must exit 0).
  std::string Board(const fs::path &board, std::vector<std::string> arguments, const std::string &input = "") {
    const fs::path in = temporary / "io" / "in", out = temporary / "io" / "out";
    WriteFile(in, input);
    arguments.insert(arguments.begin(), BOARD_EXECUTABLE);
    arguments.push_back("--board");
    arguments.push_back(board.string());
    const int code = WaitFor(Start(arguments, in, out), std::chrono::seconds(60));
    const std::string output = ReadFile(out);
    EXPECT_EQ(code, 0) << arguments[1] << ": " << output;
    return output;
  }

  // One binkd session: the board's binkd calls the other's and sends what waits.
  void Poll(const fs::path &board, const std::string &link) {
    const fs::path out = temporary / "io" / "poll";
    const int code = WaitFor(Start({kBinkd, "-p", "-q", "-P", link, (board / "binkd.conf").string()}, temporary / "io" / "empty", out),
                             std::chrono::seconds(60));
    ASSERT_EQ(code, 0) << ReadFile(out);
  }

  // A file laid in the board's outbound for binkd to send (as a hostile peer would).
  void Send(const std::string &name, const std::string &bytes) {
    const fs::path file = A() / "ftn" / "outbound" / name;
    WriteFile(file, bytes);
    std::ofstream(A() / "ftn" / "outbound" / "000100c8.flo", std::ios::app) << "^" << file.string() << "\n";
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(file.c_str(), support::kNobody, support::kNobody), 0);
      ASSERT_EQ(::chown((A() / "ftn" / "outbound" / "000100c8.flo").c_str(), support::kNobody, support::kNobody), 0);
    }
  }

  std::string extraA, extraB; // more of [ftn] for each board
  fs::path temporary;
  int portA = 0, portB = 0;
  std::vector<pid_t> servers;
  std::vector<std::string> databases; // PostgreSQL's, dropped at the end
};

INSTANTIATE_TEST_SUITE_P(Backends, BinkdLink, testing::ValuesIn(support::kBackends), support::BackendName);

TEST_P(BinkdLink, EchomailNetmailRepliesAndHostilePacketsThroughBinkd) {
  Board(A(), {"msg", "post", "9", "--from", "Sysop", "--subject", "Over the wire"}, "Sent by binkp.\n");
  Board(A(), {"ftn", "netmail", "--from", "Sysop", "--to", "bob", "--address", "21:1/200", "--subject", "For Bob"}, "Hi Bob.\n");
  EXPECT_NE(Board(A(), {"ftn", "scan"}).find("scanned 2 messages"), std::string::npos);
  Poll(A(), "21:1/200");
  std::vector<fs::path> arrived;
  for (const auto &entry : fs::directory_iterator(B() / "ftn" / "inbound"))
    if (entry.is_regular_file()) arrived.push_back(entry.path());
  ASSERT_EQ(arrived.size(), 1u) << "one bundle for B";
  const std::string bundle = ReadFile(arrived[0]);
  EXPECT_NE(Board(B(), {"ftn", "toss"}).find("tossed 2 messages from 1 files"), std::string::npos);
  const std::string list = Board(B(), {"msg", "list", "9", "--json"});
  EXPECT_NE(list.find("Over the wire"), std::string::npos) << list;

  // The same bundle again adds nothing.
  WriteFile(arrived[0], bundle);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(arrived[0].c_str(), support::kNobody, support::kNobody), 0);
  }
  EXPECT_NE(Board(B(), {"ftn", "toss"}).find("tossed 0 messages from 1 files, 2 dupes refused"), std::string::npos);

  // A reply on B comes back to A.
  Board(B(), {"msg", "post", "9", "--from", "Bob", "--subject", "Re: Over the wire", "--reply", "1"}, "Got it.\n");
  Board(B(), {"ftn", "scan"});
  Poll(B(), "21:1/100");
  EXPECT_NE(Board(A(), {"ftn", "toss"}).find("tossed 1 messages"), std::string::npos);

  // Hostile files over the same wire: each to bad/ whole, with its reason.
  board::ftn::Packet wrong;
  wrong.header.from = {21, 1, 100, 0};
  wrong.header.to = {21, 1, 200, 0};
  wrong.header.password = "guess";
  board::ftn::PackedMessage message;
  message.dateTime = "31 Dec 26  12:00:00";
  message.to = "All";
  message.from = "Mallory";
  message.subject = "x";
  message.text = "AREA:ZEPHYR.TEST\rSneaked in\r";
  wrong.messages.push_back(message);
  const std::string wrongBytes = board::ftn::WritePacket(wrong);
  const struct {
    const char *name;
    std::string bytes;
    const char *reason;
  } hostile[] = {
      {"0badpass.pkt", wrongBytes, "password of 21:1/100 is wrong"},
      {"0trunc.pkt", wrongBytes.substr(0, 20), "truncated header"},
      {"0badf00d.fr0", board::qwk::ZipFiles({{"../../x.pkt", wrongBytes}}), "path name"},
  };
  for (const auto &file : hostile) Send(file.name, file.bytes);
  Poll(A(), "21:1/200");
  const std::string toss = Board(B(), {"ftn", "toss"});
  EXPECT_NE(toss.find("tossed 0 messages from 3 files"), std::string::npos) << toss;
  for (const auto &file : hostile) {
    const fs::path bad = B() / "ftn" / "bad" / file.name;
    EXPECT_EQ(ReadFile(bad), file.bytes) << file.name;
    EXPECT_NE(ReadFile(bad.string() + ".reason").find(file.reason), std::string::npos) << file.name;
  }
  EXPECT_NE(Board(B(), {"ftn", "status"}).find("3 files in bad/"), std::string::npos);

  // What each board holds now, read once every command is done.
  board::Board a = board::Board::Open(A());
  board::Board b = board::Board::Open(B());
  const auto echoA = a.Data().Messages().List(9);
  const auto echoB = b.Data().Messages().List(9);
  ASSERT_EQ(echoA.size(), 2u);
  ASSERT_EQ(echoB.size(), 2u);
  const auto sent = board::OpenFtnStore(a.Data())->ByMessage(echoA[0].id);
  const auto tossed = board::OpenFtnStore(b.Data())->ByMessage(echoB[0].id);
  ASSERT_TRUE(sent && tossed);
  EXPECT_EQ(tossed->msgid, sent->msgid) << "B has A's MSGID";
  EXPECT_EQ(echoA[1].replyTo, echoA[0].number) << "the reply is linked on A";
  EXPECT_EQ(board::OpenFtnStore(a.Data())->ByMessage(echoA[1].id)->reply, sent->msgid);
  const auto mail = b.Data().Messages().UnreceivedCounts("Bob");
  ASSERT_EQ(mail.size(), 1u) << "the new-mail check at Bob's login finds the netmail";
  EXPECT_EQ(mail[0].area, 10);
}

class BinkdOnArrival : public BinkdLink {
protected:
  BinkdOnArrival() {
    extraA = "scan on post = yes\n";
    extraB = "toss on arrival = yes\n";
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, BinkdOnArrival, testing::ValuesIn(support::kBackends), support::BackendName);

TEST_P(BinkdOnArrival, APostIsScannedAtOnceAndBinkdTossesWhatArrives) {
  Board(A(), {"msg", "post", "9", "--from", "Sysop", "--subject", "No cron needed"}, "At once.\n");
  Poll(A(), "21:1/200");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  auto waiting = [&] {
    for (const auto &entry : fs::directory_iterator(B() / "ftn" / "inbound"))
      if (entry.is_regular_file()) return true;
    return false;
  };
  while (waiting()) {
    ASSERT_LT(Clock::now(), deadline) << "binkd did not toss what came";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(Board(B(), {"msg", "list", "9"}).find("No cron needed"), std::string::npos);
}

} // namespace
} // namespace nettest
