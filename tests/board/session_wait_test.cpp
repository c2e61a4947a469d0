// How long the host's polls wait while the real MARKLIST waits for keys: a caller's link
// on a clock of its own, so a second of waiting takes no time and every wait is counted.
#include <gtest/gtest.h>
#include <stdlib.h>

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

  std::optional<uint8_t> ReadByte(milliseconds timeout) override {
    if (!bytes_.empty() && (timeout < 0ms || bytes_.front().when <= now_ + timeout)) {
      now_ = std::max(now_, bytes_.front().when);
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
  std::vector<milliseconds> emptyWaits_;
};

class PickerWaits : public testing::Test {
protected:
  PickerWaits() {
    char pattern[] = "/tmp/board-waits-XXXXXX";
    directory = mkdtemp(pattern);
  }
  ~PickerWaits() override { fs::remove_all(directory); }

  // The mail-check picker on 50 areas for a caller on an ANSI terminal, with the keys given.
  void RunPicker() {
    board::SessionSetup setup;
    setup.systemDirectory = directory.string() + "/";
    setup.user.level = 20;
    for (int n = 1; n <= 50; ++n) setup.areas.push_back({n, "Area " + std::to_string(n), {}});
    board::BoardLog log(directory / "board.log", 1);
    link.Done();
    board::Session session(link, log, setup);
    board::ModuleFile module(MARKLIST_MODULE_FILE);
    board::EnterModule(module, session, {"/M"});
    ASSERT_FALSE(link.Closed()) << "the picker ended only because the link closed";
  }

  fs::path directory;
  ClockedLink link;
};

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

TEST_F(PickerWaits, AnIdlePickerWakesAtMostTwentyTimesASecond) {
  link.At(10s, "\x1b");
  RunPicker();
  EXPECT_LE(link.EmptyWaitsBetween(1s, 10s), 9 * 20);
  EXPECT_GE(link.EmptyWaitsBetween(1s, 10s), 9) << "an empty poll still answers the module";
}

} // namespace
