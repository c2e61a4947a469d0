// The link process's walls, each alone in a forked child (Landlock refuses every file,
// the call filter refuses opens and kills the process for anything outside what a parser
// needs), the frames between it and its node, and a link process over a socketpair: what
// it keeps open, and the clean bytes and window sizes its node reads.
#include "board/links/link_process.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "board/data/check_login.h"
#include "board/links/sandbox.h"
#include "tests/support/telnet_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child either exits or is ended by a signal. A code of -1 means it never exited by itself, and
// a signal of 0 means none ended it.
struct Ending {
  bool exited = false;
  int code = -1;   // when it exited
  int signal = 0;  // when a signal ended it
};

// Runs `body` in a child of its own, whose answer is its exit code.
Ending InChild(const std::function<int()> &body) {
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it runs none of the test program's exit handlers and does
  // not flush output buffers copied from the parent. Whatever walls the body put up end with the
  // child.
  if (pid == 0) _exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  Ending ending;
  ending.exited = WIFEXITED(status);
  // The exit code has a meaning in the status only after a normal exit, so it is left at -1 for a
  // child that was killed.
  if (ending.exited) ending.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  return ending;
}

struct Scratch : ::testing::Test {
  // The process id keeps test programs running side by side out of each other's files. It is read
  // before any fork, so a child inherits the same path and does not work out one of its own.
  fs::path directory = fs::temp_directory_path() / ("link-process-" + std::to_string(::getpid()));
  fs::path file = directory / "board.db";
  void SetUp() override {
    fs::create_directories(directory);
    // The stream is a temporary, closed at the end of this statement, so the contents are in the
    // file before the test body starts.
    std::ofstream(file) << "hashes\n";
  }
  void TearDown() override { fs::remove_all(directory); }
};

using LandlockWall = Scratch;

TEST_F(LandlockWall, RefusesReadingWritingAndMakingFilesAnywhere) {
  if (board::LandlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  // A Landlock restriction cannot be lifted by the process that took it on, so it is tried in a
  // child. The exit code says which step failed: 10 for putting up the wall, 11 for an open, 12
  // for a directory made or a file removed.
  const Ending ending = InChild([&] {
    if (!board::ForbidFiles()) return 10;
    struct Try {
      int flags;
      // A reference, so each entry must name a path that outlives the loop; that is why the root
      // and the file to be made have variables of their own.
      const fs::path &path;
    };
    const fs::path made = directory / "made";
    const fs::path root = "/";
    for (const Try &attempt : {Try{O_RDONLY, file}, Try{O_WRONLY, file}, Try{O_RDONLY | O_DIRECTORY, root},
                               Try{O_WRONLY | O_CREAT, made}}) {
      const int fd = ::open(attempt.path.c_str(), attempt.flags, 0600);
      // The error has to be EACCES, which is what Landlock answers. Another error, such as a
      // missing file, would mean that the open failed for a reason that proves nothing about the
      // wall.
      if (fd >= 0 || errno != EACCES) return 11;
    }
    if (::mkdir((directory / "dir").c_str(), 0700) == 0 || ::unlink(file.c_str()) == 0) return 12;
    return 0;
  });
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.code, 0);
  // The parent is not behind the wall, so it can see for itself that the file is still there and
  // that the new one was not made.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(directory / "made"));
}

using CallFilter = Scratch;

TEST_F(CallFilter, RefusesAnOpenAndLetsTheParsersOwnCallsThrough) {
  const Ending ending = InChild([&] {
    // The pipe is made before the filter goes up, so the test does not depend on the filter
    // permitting one to be made.
    int pipe[2];
    if (::pipe(pipe) != 0) return 20;
    if (!board::FilterCalls()) return 10;
    // An open is answered with an error and does not kill, so the child lives on to check errno
    // and to try the remaining calls.
    if (::open(file.c_str(), O_RDONLY) >= 0 || errno != EACCES) return 11;
    if (::openat(AT_FDCWD, file.c_str(), O_RDONLY) >= 0 || errno != EACCES) return 12;
    // A link's own settings on its sockets: non-blocking, Nagle off.
    if (::fcntl(pipe[0], F_SETFL, ::fcntl(pipe[0], F_GETFL) | O_NONBLOCK) != 0) return 15;
    const int on = 1;
    // A pipe is no socket, so the call cannot succeed. ENOTSOCK is the kernel's own answer and
    // shows that the filter let the call through.
    if (::setsockopt(pipe[0], IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 || errno != ENOTSOCK) return 16;
    // Eight megabytes are far above the size from which the C library's allocator turns to mmap by
    // default. The vector is freed on the way out of the lambda, so munmap is tried behind the
    // filter too.
    std::vector<char> large(8 << 20, 'x'); // from mmap, given back with munmap
    if (::write(pipe[1], large.data(), 1) != 1) return 13;
    pollfd wanted{pipe[0], POLLIN, 0};
    // A zero timeout: the byte is already in the pipe, so ppoll must report it at once and the
    // child cannot hang here.
    const timespec now{0, 0};
    char got = 0;
    if (::ppoll(&wanted, 1, &now, nullptr) != 1 || ::read(pipe[0], &got, 1) != 1 || got != 'x') return 14;
    return 0;
  });
  EXPECT_TRUE(ending.exited) << "signal " << ending.signal;
  EXPECT_EQ(ending.code, 0);
}

// Each call has a child of its own, because the first one outside the filter ends the process. The
// arguments need not be valid: the filter judges the call before the kernel acts on it, so the
// connect can name a descriptor that is not a socket.
TEST_F(CallFilter, KillsTheProcessForAnyCallOutsideIt) {
  const struct Case {
    const char *what;
    std::function<void()> act;
  } cases[] = {
      {"a network socket", [] { ::socket(AF_INET, SOCK_STREAM, 0); }},
      {"a program run", [] { ::execl("/bin/true", "true", static_cast<char *>(nullptr)); }},
      {"a fork", [] { ::fork(); }},
      {"a signal sent", [] { ::kill(::getppid(), 0); }},
      {"executable memory", [] { ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }},
      {"a file's name changed", [] { ::rename("a", "b"); }},
      {"a socket-level option", [] {
         const int on = 1;
         ::setsockopt(0, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
       }},
      {"a descriptor duplicated", [] { ::fcntl(0, F_DUPFD, 10); }},
      {"a connect", [] {
         const sockaddr_un address{AF_UNIX, "x"};
         ::connect(3, reinterpret_cast<const sockaddr *>(&address), sizeof address);
       }},
  };
  for (const Case &c : cases) {
    const Ending ending = InChild([&] {
      // Either return means the child outlived the call, or never had a filter. Both show up below
      // as an exit where SIGSYS, the signal of a seccomp kill, was expected.
      if (!board::FilterCalls()) return 10;
      c.act();
      return 0;
    });
    EXPECT_EQ(ending.signal, SIGSYS) << c.what << ": exited " << ending.exited << " with " << ending.code;
  }
}

TEST(LinkFrames, ComeWholeFromAnyPiecesAndALongPayloadIsSplit) {
  // Ten bytes over the largest payload, so Encode has to make two frames of it, a full one and one
  // of ten bytes. The four Encode calls below therefore give five frames.
  const std::string long_(board::frame::kMostPayload + 10, 'a');
  const std::string stream = board::frame::Encode(board::frame::Input, "ab") +
                             board::frame::Encode(board::frame::Window, std::string("\0\x50\0\x19", 4)) +
                             board::frame::Encode(board::frame::Output, long_) +
                             board::frame::Encode(board::frame::Settled, {});
  // Pieces of one, two and five bytes cut through headers and payloads alike, while the whole
  // stream at once puts several frames into one Add. The frames must come out the same each time.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, stream.size()}) {
    board::frame::Reader reader;
    std::vector<board::frame::Reader::Frame> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      reader.Add(std::string_view(stream).substr(at, piece));
      while (auto frame = reader.Next()) frames.push_back(*frame);
    }
    ASSERT_EQ(frames.size(), 5u) << piece;
    EXPECT_EQ(frames[0].payload, "ab");
    EXPECT_EQ(frames[1].kind, board::frame::Window);
    EXPECT_EQ(frames[2].payload.size(), board::frame::kMostPayload);
    EXPECT_EQ(frames[2].payload + frames[3].payload, long_);
    EXPECT_EQ(frames[4].kind, board::frame::Settled);
    EXPECT_TRUE(frames[4].payload.empty());
    EXPECT_FALSE(reader.Failed());
  }
}

TEST(LinkFrames, AKindNeitherSideSendsOrAnOverlongPayloadFailsTheStream) {
  for (const std::string &bad : {std::string("Z\0\0", 3), std::string("I\x10\x01", 3)}) {
    board::frame::Reader reader;
    // A good frame follows the bad header and must not come out: once the stream has failed, the
    // reader does not look for a place to start again.
    reader.Add(bad + board::frame::Encode(board::frame::Input, "x"));
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.Failed());
  }
}

std::vector<std::string> OpenDescriptors(pid_t pid) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    names.push_back(entry.path().filename().string());
  // The order of a directory listing is not defined, so the names are sorted to be comparable.
  // They sort as text, which would put "10" before "3".
  std::sort(names.begin(), names.end());
  return names;
}

std::string StatusLine(pid_t pid, const std::string &name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // The colon is part of the match, so that "Seccomp" does not also find "Seccomp_filters". The
  // value starts after the blanks that follow it; a field or process that is not there gives an
  // empty string.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return {};
}

// A caller's telnet client on one end of a socketpair, the link process on the other and
// its node's ChannelLink here.
struct OverALinkProcess : ::testing::Test {
  OverALinkProcess() {
    int pair[2];
    // EXPECT and not ASSERT, because a failed ASSERT returns from the function, which a
    // constructor does not allow.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // A descriptor of the node's that the link process must not hold.
    secret = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    process = std::make_unique<board::LinkProcess>(pair[1], board::TelnetWire);
    link = std::make_unique<board::ChannelLink>(process->TakeChannel(), "test", board::LinkOptions{},
                                                [this](const std::string &line) { notes.push_back(line); });
    client = std::make_unique<support::TelnetClient>(support::TelnetClient::Adopt{pair[0]},
                                                     support::TelnetClient::Options{300, 40, "xterm", {}});
  }
  ~OverALinkProcess() override {
    // Both peers of the link process go before the object that stands for it, so by then it has
    // neither a caller nor a node left to serve.
    client.reset();
    link.reset();
    process.reset();
    ::close(secret);
  }
  // What the node reads until `done` holds, the client answering meanwhile.
  std::string ReadUntil(const std::function<bool(const std::string &)> &done) {
    std::string read;
    // The loop ends when the condition holds, when the link closes or after twenty seconds, so a
    // test that goes wrong fails and does not hang. The text returned may therefore fall short of
    // the condition, and the tests check the result themselves.
    const auto deadline = Clock::now() + 20s;
    while (!done(read) && !link->Closed() && Clock::now() < deadline) {
      // Client and node share this one thread. Unless the client gets its turn here, the telnet
      // questions go unanswered and the window size and terminal type never arrive; the short wait
      // below keeps those turns coming.
      client->ReadAvailable();
      if (auto byte = link->ReadByte(20ms)) read += static_cast<char>(*byte);
    }
    return read;
  }

  int secret = -1;
  // Declared before the link, whose callback writes here, so it is destroyed after it.
  std::vector<std::string> notes;
  std::unique_ptr<board::LinkProcess> process;
  std::unique_ptr<board::ChannelLink> link;
  std::unique_ptr<support::TelnetClient> client;
};

TEST_F(OverALinkProcess, HoldsOnlyTheCallersSocketAndItsChannelBehindItsWalls) {
  // A window size shows that the process is already parsing what the caller sends. Looked at
  // sooner, it might still be setting itself up.
  ReadUntil([&](const std::string &) { return link->WindowColumns() > 0; });
  // Exactly these two: neither the standard streams nor the descriptor the fixture opened may show
  // up in the list.
  EXPECT_EQ(OpenDescriptors(process->Pid()), (std::vector<std::string>{"3", "4"}));
  // The kernel asks for this flag before a process without privileges may install a call filter.
  EXPECT_EQ(StatusLine(process->Pid(), "NoNewPrivs"), "1");
  EXPECT_EQ(StatusLine(process->Pid(), "Seccomp"), "2"); // a filter
  // A note is accepted only on a kernel without Landlock. The message is built just when the check
  // fails, and then there is a first note to show.
  EXPECT_TRUE(notes.empty() || board::LandlockAbi() == 0) << notes.front();
}

TEST_F(OverALinkProcess, TheNodeReadsCleanBytesAndTheWindowAndTheCallerItsOutput) {
  ReadUntil([&](const std::string &) { return !link->TerminalType().empty(); });
  // The literal is split before "b" and "c", which would otherwise be read as hex digits of the
  // escapes. Of the nine bytes the node should see five: the AYT command disappears, the doubled
  // 0xFF becomes one and Enter arrives as a single CR.
  client->SendRaw(std::string("a\xff\xf6" "b\xff\xff" "c\r\n", 9)); // AYT, an escaped IAC, Enter as CR LF
  EXPECT_EQ(ReadUntil([](const std::string &read) { return read.find('\r') != std::string::npos; }), "ab\xff" "c\r");
  // The client's 300 columns are used up to the bound every link keeps.
  EXPECT_EQ(link->WindowColumns(), board::CallerLink::kMostWindowSide);
  EXPECT_EQ(link->WindowRows(), 40);
  EXPECT_EQ(link->TerminalType(), "xterm");
  client->Resize(100, 30);
  // Telnet reports both sides of the window in one message, so once the new rows are in, the
  // columns can be checked without a wait of their own. 100 is within the bound and comes through
  // unchanged.
  ReadUntil([&](const std::string &) { return link->WindowRows() == 30; });
  EXPECT_EQ(link->WindowColumns(), 100);

  // The last byte is telnet's own command byte, which has to be escaped on the wire if the caller
  // is to receive it as data.
  link->Write("hello\r\n\xff");
  EXPECT_TRUE(client->WaitFor([](const std::string &got) { return got.find("hello\r\n\xff") != std::string::npos; }));
}

TEST_F(OverALinkProcess, ACallerWhoHangsUpEndsTheLinkAndTheNodeGoingEndsTheCall) {
  client->Type("x");
  EXPECT_EQ(ReadUntil([](const std::string &read) { return !read.empty(); }), "x");
  client->Close();
  // The condition never holds, so this reads until the link notices that the caller has gone, or
  // until the deadline.
  ReadUntil([](const std::string &) { return false; });
  EXPECT_EQ(link->Ended(), board::LinkEnd::HangUp);

  // The other way: a fresh pair, whose node ends first; the caller then sees the line close.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  auto second = std::make_unique<board::LinkProcess>(pair[1], board::TelnetWire);
  auto node = std::make_unique<board::ChannelLink>(second->TakeChannel(), "test", board::LinkOptions{}, nullptr);
  support::TelnetClient caller(support::TelnetClient::Adopt{pair[0]}, {});
  node->Write("bye\r\n");
  // The node goes right after writing. The caller must still get "bye" before the line closes, so
  // output already handed over may not be lost with the node.
  node.reset();
  EXPECT_TRUE(caller.WaitForClose());
  EXPECT_NE(caller.Received().find("bye"), std::string::npos);
  second.reset(); // waited for
}

// Over TCP the link process measures the round trip the node's key reader waits on: a
// loopback connection's is far below the most a link may wait.
TEST(OverTcp, TheNodeWaitsForAKeysRestAsLongAsTheConnectionsRoundTripNeeds) {
  // A real TCP connection is needed, since the socketpair used by the tests above has no round
  // trip to measure.
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port was left at zero, so the kernel picks a free one and getsockname reads it back for
  // the client.
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening, 1), 0);
  ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &size), 0);
  // The kernel completes the connection from the listen queue, so the client can connect before
  // accept is called and one thread is enough for both.
  support::TelnetClient client(ntohs(address.sin_port), {});
  const int accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listening);
  ASSERT_GE(accepted, 0);
  board::LinkProcess process(accepted, board::TelnetWire);
  board::ChannelLink link(process.TakeChannel(), "test", board::LinkOptions{}, nullptr);
  // Until a measurement arrives the wait is the longest allowed, so a slow caller's keys are not
  // cut apart in the meantime.
  EXPECT_EQ(link.SequenceWait(), board::CallerLink::kSequenceWaitMost); // nothing measured yet
  const auto deadline = Clock::now() + 20s;
  std::string read;
  client.Type("abc");
  while (read.size() < 3 && Clock::now() < deadline) {
    client.ReadAvailable();
    if (auto byte = link.ReadByte(50ms)) read += static_cast<char>(*byte);
  }
  EXPECT_EQ(read, "abc");
  // Strictly less than the starting value, which shows that a measurement reached the node; the
  // check after it holds the lower bound, however short the loopback's round trip is.
  EXPECT_LT(link.SequenceWait(), board::CallerLink::kSequenceWaitMost);
  EXPECT_GE(link.SequenceWait(), board::CallerLink::kSequenceWaitLeast);
  client.Close();
}

// The node's end of SSH's login, with this test in the link process's place: it may ask
// for any number of checks and claim any login; the node checks a login's tries at most
// and takes a user only from its own check.
TEST(ChannelLinkHandshake, ChecksAtMostALoginsTriesAndTakesTheUserOnlyFromItsOwnCheck) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  board::LinkOptions options;
  options.loginDeadline = Clock::now() + 20s;
  board::ChannelLink link(pair[0], "test", options, nullptr, true);
  std::vector<std::string> checked;
  board::LoginHooks hooks;
  hooks.check = [&](const std::string &name, std::string &password, std::string &stored) {
    checked.push_back(name + "/" + password);
    // Filled in for a wrong password too, so a link that took the user from here without looking
    // at the result would be caught below.
    stored = "Demo";
    return password == "right" ? board::PasswordCheck::Match : board::PasswordCheck::WrongPassword;
  };
  std::string asks;
  // The right password comes fourth, after three wrong ones have used up the tries. Name and
  // password travel in one payload with a NUL between them.
  for (const char *password : {"wrong", "wrong", "wrong", "right", "right"})
    asks += board::frame::Encode(board::frame::Check, std::string("demo") + '\0' + password);
  asks += board::frame::Encode(board::frame::LinkUp, {});
  // The asks are all in the socket's buffer before the handshake starts, so this one thread can
  // play both sides.
  ASSERT_EQ(::send(pair[1], asks.data(), asks.size(), 0), static_cast<ssize_t>(asks.size()));

  // The handshake itself succeeds, because the other side says the link is up. Who the caller is
  // remains a separate question, answered below.
  EXPECT_TRUE(link.Handshake(hooks));
  EXPECT_EQ(checked, (std::vector<std::string>{"demo/wrong", "demo/wrong", "demo/wrong"}));
  EXPECT_FALSE(link.SignedInUser()); // the link process said "up", but no check of the node's matched
  board::frame::Reader answers;
  std::vector<std::string> results;
  const auto deadline = Clock::now() + 20s;
  // Each of the five asks must get its answer, the two past the limit included, or the process
  // asking would wait for ever. Frames of other kinds are passed over.
  while (results.size() < 5 && Clock::now() < deadline) {
    char buffer[256];
    const ssize_t got = ::recv(pair[1], buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answers.Add({buffer, static_cast<size_t>(got)});
    while (auto answer = answers.Next()) {
      if (answer->kind == board::frame::Checked) results.push_back(answer->payload);
    }
  }
  const auto answer = [](board::PasswordCheck check) { return std::string(1, static_cast<char>(check)); };
  EXPECT_EQ(results, (std::vector<std::string>{answer(board::PasswordCheck::WrongPassword),
                                               answer(board::PasswordCheck::WrongPassword),
                                               answer(board::PasswordCheck::WrongPassword),
                                               answer(board::PasswordCheck::Refused),
                                               answer(board::PasswordCheck::Refused)}));
  ::close(pair[1]);
}

TEST(ChannelLinkHandshake, AFailedLoginEndsItAsTheLinkProcessSaysAndAMatchSignsTheUserIn) {
  struct Case {
    std::string asks;
    bool made;
    board::LinkEnd ended;
    std::optional<std::string> user;
  };
  // The name is sent as "demo" while the check stores "Demo". The signed-in user is expected in
  // the stored spelling, not as the caller typed it.
  const std::string right = board::frame::Encode(board::frame::Check, std::string("demo") + '\0' + "right");
  const Case cases[] = {
      {right + board::frame::Encode(board::frame::LinkUp, {}), true, board::LinkEnd::None, "Demo"},
      {board::frame::Encode(board::frame::HandshakeEnd, std::string(1, '\0')), false, board::LinkEnd::None, {}},
      {board::frame::Encode(board::frame::HandshakeEnd, std::string(1, static_cast<char>(board::LinkEnd::LoginGrace))),
       false, board::LinkEnd::LoginGrace, {}},
      {{}, false, board::LinkEnd::HangUp, {}}, // the link process gone without a word
  };
  for (const Case &c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    board::LinkOptions options;
    options.loginDeadline = Clock::now() + 20s;
    board::ChannelLink link(pair[0], "test", options, nullptr, true);
    board::LoginHooks hooks;
    // This check would accept anyone, so the cases without a user are those in which the node was
    // never asked to check.
    hooks.check = [](const std::string &, std::string &, std::string &stored) {
      stored = "Demo";
      return board::PasswordCheck::Match;
    };
    // Closing just the sending side lets the node read the end of the stream, as if the link
    // process had died, while the socket stays open until the checks are done.
    if (c.asks.empty()) {
      ::shutdown(pair[1], SHUT_WR);
    } else {
      ASSERT_EQ(::send(pair[1], c.asks.data(), c.asks.size(), 0), static_cast<ssize_t>(c.asks.size()));
    }
    EXPECT_EQ(link.Handshake(hooks), c.made) << static_cast<int>(c.ended);
    EXPECT_EQ(link.Ended(), c.ended);
    EXPECT_EQ(link.SignedInUser(), c.user);
    ::close(pair[1]);
  }
}

} // namespace
