// How long the host's polls wait while the real MARKLIST waits for keys: a caller's link
// on a clock of its own (the session's clock too), so a second of waiting takes no time
// and every wait is counted.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/common/board_log.h"
#include "board/plugin/module_loader.h"
#include "board/plugin/module_run.h"
#include "board/plugin/session.h"
#include "tests/support/screen.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Bytes that arrive at given times; a read that finds none waits on the link's clock.
class ClockedLink : public board::CallerLink {
public:
  void At(milliseconds when, std::string_view bytes) {
    for (char c : bytes) bytes_.push_back({when, static_cast<uint8_t>(c)});
  }
  milliseconds Now() const { return now_; }
  // Reads that came back empty after waiting, from `from` to `to` on the link's clock.
  int EmptyWaitsBetween(milliseconds from, milliseconds to) const {
    int count = 0;
    for (milliseconds at : emptyWaits_) count += at >= from && at < to ? 1 : 0;
    return count;
  }
  std::string written;
  int reads = 0;               // every call, whether it waited or not
  std::vector<milliseconds> waits; // the timeout of each call
  milliseconds sequenceWait{1000};
  milliseconds idleLimit = milliseconds::max(); // since the last key given
  // The session's clock: the link's, from a wall-clock second's start plus `offset`.
  std::chrono::system_clock::time_point WallClock() const {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)) + offset + now_;
  }
  milliseconds offset{0};

  std::optional<uint8_t> ReadByte(milliseconds timeout) override {
    ++reads;
    waits.push_back(timeout);
    if (!bytes_.empty() && (timeout < 0ms || bytes_.front().when <= now_ + timeout)) {
      now_ = std::max(now_, bytes_.front().when);
      delivered_ = now_;
      uint8_t byte = bytes_.front().byte;
      bytes_.pop_front();
      return byte;
    }
    if (timeout > 0ms) emptyWaits_.push_back(now_);
    now_ += timeout < 0ms ? kGiveUp : timeout;
    return std::nullopt;
  }
  void Write(std::string_view bytes) override { written += bytes; }
  int WindowRows() const override { return 25; }
  milliseconds SequenceWait() const override { return sequenceWait; }
  milliseconds IdleLeft() const override {
    if (idleLimit == milliseconds::max()) return idleLimit;
    milliseconds lastIn = delivered_;
    return std::max(0ms, lastIn + idleLimit - now_);
  }
  bool Remote() const override { return true; }
  // Open while a test has keys to come, and for a minute on the link's clock after the
  // last one, so a module that waits for more than it was given still ends.
  bool Closed() const override { return bytes_.empty() && now_ > lastKey_ + kGiveUp; }
  void Done() { lastKey_ = bytes_.empty() ? now_ : bytes_.back().when; }

private:
  static constexpr milliseconds kGiveUp = 60s;
  struct Timed {
    milliseconds when;
    uint8_t byte;
  };
  std::deque<Timed> bytes_;
  milliseconds now_{0};
  milliseconds lastKey_{0};
  milliseconds delivered_{0};
  std::vector<milliseconds> emptyWaits_;
};

class PickerWaits : public testing::Test {
protected:
  PickerWaits() {
    char pattern[] = "/tmp/board-waits-XXXXXX";
    directory = mkdtemp(pattern);
  }
  ~PickerWaits() override { fs::remove_all(directory); }

  board::SessionSetup Caller() {
    board::SessionSetup setup;
    setup.systemDirectory = directory.string() + "/";
    setup.user.level = 20;
    for (int n = 1; n <= 50; ++n) setup.areas.push_back({n, "Area " + std::to_string(n), {}});
    setup.clock = [this] { return link.WallClock(); };
    return setup;
  }

  // The mail-check picker on 50 areas for a caller on an ANSI terminal, with the keys given.
  void RunPicker() {
    board::BoardLog log(directory / "board.log", 1);
    link.Done();
    board::Session session(link, log, Caller());
    board::ModuleFile module(MARKLIST_MODULE_FILE);
    board::EnterModule(module, session, {"/M"});
    ASSERT_FALSE(link.Closed()) << "the picker ended only because the link closed";
  }

  fs::path directory;
  ClockedLink link;
};

// One poll of a module that finds nothing, at `at` on the link's clock: how long it waited.
milliseconds EmptyPollAt(ClockedLink &link, board::SessionSetup setup, milliseconds at, milliseconds offset) {
  link.offset = offset;
  setup.clock = [&link] { return link.WallClock(); };
  board::BoardLog log(std::filesystem::path(setup.systemDirectory) / "board.log", 1);
  board::Session session(link, log, setup);
  board::Session::Running running(session);
  while (link.Now() < at) link.ReadByte(at - link.Now());
  milliseconds before = link.Now();
  EXPECT_EQ(session.PollCharacter(), 0);
  return link.Now() - before;
}

TEST_F(PickerWaits, AnEmptyPollSleepsUntilTheClockTurnsToTheNextSecond) {
  struct Case {
    milliseconds intoSecond;
    milliseconds wait;
  };
  for (Case c : {Case{0ms, 1000ms}, Case{300ms, 700ms}, Case{999ms, 1ms}, Case{1500ms, 500ms}}) {
    ClockedLink fresh;
    EXPECT_EQ(EmptyPollAt(fresh, Caller(), 0ms, c.intoSecond), c.wait) << c.intoSecond.count() << " ms into a second";
  }
}

TEST_F(PickerWaits, AnEmptyPollEndsAtTheInactivityDeadline) {
  link.idleLimit = 400ms; // since the start, no key having come
  EXPECT_EQ(EmptyPollAt(link, Caller(), 100ms, 0ms), 300ms);
}

TEST_F(PickerWaits, AnEmptyPollEndsWhenAKeyComes) {
  board::BoardLog log(directory / "board.log", 1);
  link.At(250ms, "x");
  board::Session session(link, log, Caller());
  board::Session::Running running(session);
  EXPECT_EQ(session.PollCharacter(), 'x');
  EXPECT_EQ(link.Now(), 250ms) << "the poll would have slept to the second's tick at 1000 ms";
}

TEST_F(PickerWaits, ALoneEscEndsThePickerWithinASecondAndATenth) {
  link.At(5s, "\x1b");
  RunPicker();
  EXPECT_GE(link.Now(), 5s + 900ms) << "the rest of a key sequence gets its time";
  EXPECT_LE(link.Now(), 5s + 1100ms);
}

TEST_F(PickerWaits, AnEscapeSequenceInPacketsTwentyMillisecondsApartIsOneKey) {
  link.At(5s, "\x1b");
  link.At(5s + 20ms, "[");
  link.At(5s + 40ms, "B");
  link.At(8s, "\x1b");
  RunPicker();
  EXPECT_GE(link.Now(), 9s) << "the picker ended at the second ESC, not the first";
  term::Screen screen(25, 80);
  screen.Feed(link.written);
  EXPECT_EQ(screen.Background(4, 1), 1) << "Down brought the bar up on the first cell";
  EXPECT_EQ(screen.Text(4, 1, 12), "   1   Area ");
}

TEST_F(PickerWaits, AnIdlePickerWakesOnceASecond) {
  link.At(10s, "\x1b");
  RunPicker();
  EXPECT_EQ(link.EmptyWaitsBetween(1s, 9s), 8) << "one empty wait a second, each to the next tick";
}

TEST_F(PickerWaits, ALoneEscWaitsAsLongAsTheLinkSaysAndAsksItOnce) {
  struct Case {
    milliseconds linkSays;
    milliseconds waited;
  };
  for (Case c : {Case{50ms, 50ms}, Case{120ms, 120ms}, Case{1000ms, 1000ms}}) {
    SCOPED_TRACE(c.linkSays.count());
    link = ClockedLink();
    link.sequenceWait = c.linkSays;
    link.At(2s, "\x1b");
    RunPicker();
    EXPECT_EQ(link.Now(), 2s + c.waited);
    ASSERT_FALSE(link.waits.empty());
    EXPECT_EQ(link.waits.back(), c.waited) << "the picker's polls after the wait were answered without the link";
  }
}

} // namespace
