/*
 * Moves files in both directions between board::RunZmodem and a simulated caller, with an sz or rz
 * program at each end of a socket pair. Start runs the board's side in node_ while the test thread
 * relays the caller's program; Finish then pumps the caller until the node is done, joins the
 * thread and returns the outcome. Start must be followed by Finish before the next Start or
 * TearDown, because the thread uses link_ and a std::thread still joinable ends the process when
 * destroyed or assigned. The endings tested are completion, cancel, hang-up, no answer and too
 * large an upload.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <atomic>
#include <thread>

#include "board/links/telnet_link.h"
#include "board/screens/zmodem_transfer.h"
#include "tests/qwk/zmodem_caller.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using board::ZmodemOutcome;
using End = board::ZmodemOutcome::End;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a mutable
    // buffer.
    std::string pattern = (fs::temp_directory_path() / "zmodem-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be opened reads as an empty string, so a missing transfer shows up as a
// failed comparison.
std::string ReadFile(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes telnet and ZMODEM both treat specially, then noise.
std::string AwkwardBytes(size_t size) {
  // The s suffix keeps the NUL in the middle; a plain literal converted to std::string would end
  // there.
  std::string bytes = "\xFF\xFF\r\n\r\0\r\x18\x18\x18\x18\x18\x18\x11\x13\x10\x1B\xFF\xFA\xFF\xF0+++ATH\r"s;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated. A size below
  // the prefix's length returns the whole prefix.
  std::mt19937 random(15);
  while (bytes.size() < size) bytes += static_cast<char>(random() & 0xFF);
  return bytes;
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// program opens it.
void WriteFile(const fs::path &file, const std::string &bytes) { std::ofstream(file, std::ios::binary) << bytes; }

class ZmodemTransfer : public ::testing::Test {
protected:
  // The caller hangs up first, so the link's goodbye has nobody to wait for.
  void TearDown() override {
    caller_.reset();
    link_.reset();
  }
  void SetUp() override {
    // Runs again for each case of the endings test, so the previous pair is dropped first; on the
    // first run both pointers are null.
    TearDown();
    ::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    // Close-on-exec keeps both ends out of the sz and rz processes; an inherited copy would hold
    // the connection open after a hang-up.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    board::TelnetLink::Options options;
    options.inactivityLimit = std::chrono::seconds(30);
    link_ = std::make_unique<board::TelnetLink>(ends[0], "test", options);
    caller_ = std::make_unique<qwktest::ZmodemCaller>(ends[1]);
  }

  // The node's side runs in a thread while the test plays the caller.
  void Start(board::ZmodemJob job) {
    done_ = false;
    finishing_ = false;
    // The job is captured by copy because the thread outlives Start's parameter.
    node_ = std::thread([this, job] {
      outcome_ = board::RunZmodem(*link_, job);
      link_->Write("after\r");
      // Set after outcome_ and the text are written, yet the caller may not have read that text
      // when Finish returns.
      done_ = true;
      // Reading on, as a node reads the next keys: a caller's program still sending after
      // the transfer stopped would otherwise fill the socket and wait for ever.
      while (!finishing_ && !link_->Closed()) link_->ReadByte(std::chrono::milliseconds(20));
    });
  }
  // The caller goes on reading (and answering the mode's negotiation) until the node is done.
  ZmodemOutcome Finish() {
    while (!done_ && !caller_->Closed()) caller_->Pump(20);
    // After a hang-up done_ may still be false; the join then waits for RunZmodem to return.
    finishing_ = true;
    node_.join();
    return outcome_;
  }

  TempDir boardSide_, callerSide_;
  std::unique_ptr<board::TelnetLink> link_;
  std::unique_ptr<qwktest::ZmodemCaller> caller_;
  std::thread node_;
  std::atomic<bool> done_{false}, finishing_{false};
  ZmodemOutcome outcome_;
};

TEST_F(ZmodemTransfer, ADownloadArrivesByteForByteInBinaryModeAndTheSessionModeReturns) {
  const std::string bytes = AwkwardBytes(300 * 1024);
  WriteFile(boardSide_.path / "ZEPHYR.QWK", bytes);
  Start({{"sz", "-b", "-e", "-q", "ZEPHYR.QWK"}, boardSide_.path});
  const auto run = caller_->RunProgram({"rz", "-b", "-q"}, callerSide_.path);
  const ZmodemOutcome outcome = Finish();
  EXPECT_EQ(outcome.end, End::Completed);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  EXPECT_EQ(ReadFile(callerSide_.path / "ZEPHYR.QWK"), bytes);
  // Headers, checksums and escapes travel with the file's 307,200 bytes, so the count has to
  // exceed its size.
  EXPECT_GT(outcome.sent, bytes.size());
  // Back in the standard mode: a lone CR goes out as CR NUL again.
  EXPECT_TRUE(caller_->WaitForText("after\r\0"s));
  EXPECT_TRUE(caller_->WasBinaryBothWays());
  EXPECT_FALSE(caller_->BinaryBothWays());
  // The two sides run opposite programs, so an sz found here is the board's and not the caller's.
  EXPECT_TRUE(qwktest::ChildrenNamed("sz").empty());
}

TEST_F(ZmodemTransfer, AnUploadArrivesByteForByte) {
  const std::string bytes = AwkwardBytes(100 * 1024);
  WriteFile(callerSide_.path / "ZEPHYR.REP", bytes);
  Start({{"rz", "-b", "-e", "-q", "-R", "-E"}, boardSide_.path});
  const auto run = caller_->RunProgram({"sz", "-b", "-q", "ZEPHYR.REP"}, callerSide_.path);
  // The caller's sz can exit before the board's side has finished, so the uploaded file is read
  // after Finish.
  EXPECT_EQ(Finish().end, End::Completed);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  EXPECT_EQ(ReadFile(boardSide_.path / "ZEPHYR.REP"), bytes);
}

TEST_F(ZmodemTransfer, EndingsHalfwayLeaveNoChildAndNeverCountAsDone) {
  struct Case {
    const char *what;
    std::function<void(qwktest::ZmodemCaller &)> afterStop;
    End expected;
  };
  const Case cases[] = {
      {"the caller cancels", [](qwktest::ZmodemCaller &c) { c.SendRaw(board::kZmodemCancel); }, End::Cancelled},
      {"the caller hangs up", [](qwktest::ZmodemCaller &c) { c.Close(); }, End::HungUp},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    WriteFile(boardSide_.path / "BIG.QWK", AwkwardBytes(4 << 20));
    Start({{"sz", "-b", "-e", "-q", "BIG.QWK"}, boardSide_.path});
    // Stops rz once more than 256 KiB of the 4 MiB file has been relayed, well inside the
    // transfer.
    const auto run = caller_->RunProgram({"rz", "-b", "-q"}, callerSide_.path, [](size_t got) { return got > 256 * 1024; });
    // -1 shows that the stop killed rz; a normal exit would give its wait status.
    EXPECT_EQ(run.status, -1);
    c.afterStop(*caller_);
    const ZmodemOutcome outcome = Finish();
    EXPECT_EQ(outcome.end, c.expected);
    // Data already on its way may take the count past 256 KiB, but a count below the file's size
    // shows sz did not run to its end.
    EXPECT_LT(outcome.sent, 4u << 20);
    EXPECT_TRUE(qwktest::ChildrenNamed("sz").empty());
    // SetUp renews the connection but not the directories, so a partial file would meet the next
    // case's rz.
    fs::remove_all(callerSide_.path / "BIG.QWK");
  }
}

TEST_F(ZmodemTransfer, ACallerWithoutZmodemGetsTheCancelSequence) {
  WriteFile(boardSide_.path / "ZEPHYR.QWK", "data");
  board::ZmodemJob job{{"sz", "-b", "-e", "-q", "ZEPHYR.QWK"}, boardSide_.path};
  // No rz is run for the caller, so nothing answers sz and this limit ends the wait.
  job.startLimit = std::chrono::milliseconds(300);
  Start(job);
  EXPECT_TRUE(caller_->WaitForText(board::kZmodemCancel));
  EXPECT_EQ(Finish().end, End::NoAnswer);
  EXPECT_TRUE(qwktest::ChildrenNamed("sz").empty());
}

TEST_F(ZmodemTransfer, AnUploadPastTheLimitIsStopped) {
  WriteFile(callerSide_.path / "ZEPHYR.REP", AwkwardBytes(1 << 20));
  board::ZmodemJob job{{"rz", "-b", "-e", "-q", "-R", "-E"}, boardSide_.path};
  // The 1 MiB upload is sixteen times this limit, so it is passed early in the transfer.
  job.inputLimit = 64 * 1024;
  Start(job);
  // The caller's status is not checked: what counts is how the board's side ends, and the limit
  // bounds an sz that keeps waiting.
  caller_->RunProgram({"sz", "-b", "-q", "ZEPHYR.REP"}, callerSide_.path, {}, std::chrono::seconds(20));
  EXPECT_EQ(Finish().end, End::TooLarge);
  EXPECT_TRUE(qwktest::ChildrenNamed("rz").empty());
}

} // namespace
