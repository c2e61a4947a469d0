// A run's flips stored into board.db: merged into the row as another writer left it, and
// kept whole or not at all when board.db cannot take the write.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "board/data/area_list.h"
#include "board/data/sqlite.h"
#include "board/data/sqlite_store.h"
#include "board/plugin/session.h"
#include "tests/support/failing_wal_vfs.h"

namespace {

namespace fs = std::filesystem;

using support::FailingWalVfs;


// Gives no key and never closes, and gathers what the session writes for the tests to compare.
class QuietLink : public board::CallerLink {
public:
  std::string written;
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds) override { return std::nullopt; }
  void Write(std::string_view bytes) override { written += bytes; }
  int WindowRows() const override { return 0; }
  bool Remote() const override { return true; }
  bool Closed() const override { return false; }
};

class StoredSetsTest : public testing::Test {
protected:
  StoredSetsTest() {
    // Must come before the first open: a connection takes the VFS that is the default at that
    // moment.
    FailingWalVfs::Install();
    char pattern[] = "/tmp/board-sets-XXXXXX";
    directory = mkdtemp(pattern);
    node = board::SqliteStore::Create(directory / "board.db");
    board::UserRow user;
    user.name = "Demo";
    user.mailCheck = board::ParseAreaList("1-3");
    user.combined = board::ParseAreaList("10");
    node->AddUser(user, std::nullopt);
    sysop = board::SqliteStore::Open(directory / "board.db");
  }
  ~StoredSetsTest() override {
    // The fault goes off first, so that closing the databases can write and the next test starts
    // without it. The session goes before the store it points to, and the directory last, when
    // nothing has it open.
    FailingWalVfs::failing = false;
    session.reset();
    node.reset();
    sysop.reset();
    fs::remove_all(directory);
  }

  // A run for Demo as board.db holds the row now, storing into the node's connection.
  // With `pending`, as a node starts one: the flips board.db refused before shown over the row.
  board::Session &StartRun(board::PendingSets *pending = nullptr) {
    log.emplace(directory / "board.log", 1);
    board::SessionSetup setup;
    setup.user = *node->FindUser("Demo");
    if (pending != nullptr) setup.user = pending->Over(setup.user);
    setup.pending = pending;
    setup.store = node.get();
    setup.systemDirectory = directory.string() + "/";
    setup.terminal.ansi = false;
    session.emplace(link, *log, std::move(setup));
    return *session;
  }
  record::UserRecord Record() { return record::UserRecord(session->UserRecord()); }
  // The row as another connection reads it: "mail check | combined".
  std::string Stored() {
    const board::UserRow row = *sysop->FindUser("Demo");
    return board::FormatAreaList(row.mailCheck) + " | " + board::FormatAreaList(row.combined);
  }
  std::string LogText() {
    std::ifstream in(directory / "board.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path directory;
  std::unique_ptr<board::Store> node;  // the caller's node
  std::unique_ptr<board::Store> sysop; // another writer: a sysop's command, another node
  QuietLink link;
  std::optional<board::BoardLog> log;
  std::optional<board::Session> session;
};

TEST_F(StoredSetsTest, AFlipInOneSetLeavesWhatAnotherWriterStoredInTheOtherSet) {
  for (bool flipMailCheck : {true, false}) {
    SCOPED_TRACE(flipMailCheck ? "the run flips the mail-check set" : "the run flips the combined set");
    // Each round stores into both sets, so the row is put back before the next one starts.
    board::UserRow reset = *sysop->FindUser("Demo");
    reset.mailCheck = board::ParseAreaList("1-3");
    reset.combined = board::ParseAreaList("10");
    sysop->UpdateUser(reset);
    StartRun();

    // Meanwhile the other writer changes the set the run leaves alone.
    board::UserRow other = *sysop->FindUser("Demo");
    (flipMailCheck ? other.combined : other.mailCheck) = board::ParseAreaList("20-21");
    sysop->UpdateUser(other);

    if (flipMailCheck) {
      // 1-3 without 2 is 1,3. Writing back the whole row from the start of the run would also turn
      // the combined set from 20-21 to 10 again.
      Record().MailCheck().Flip(2);
    } else {
      Record().Combined().Flip(11);
    }
    // Comes after the other writer's update, so the run's own copy of the row is out of date by
    // now.
    session->StoreChanges();
    EXPECT_EQ(Stored(), flipMailCheck ? "1,3 | 20-21" : "20-21 | 10-11");
  }
}

TEST_F(StoredSetsTest, AFailedCommitStoresNeitherSetAndTheNextFlushStoresBoth) {
  board::Session &run = StartRun();
  Record().MailCheck().Flip(3);
  Record().Combined().Flip(12);

  // Switched on after the run has read its row and before the flush, so that the flush's commit is
  // what fails.
  FailingWalVfs::failing = true;
  run.Print("3 off, 12 on");
  run.Flush(); // the caller still sees the marks; the flips stay pending
  EXPECT_EQ(link.written, "3 off, 12 on");
  EXPECT_NE(LogText().find("cannot store the changed area sets yet: board.db:"), std::string::npos) << LogText();
  FailingWalVfs::failing = false;
  // Both sets are as before: one transaction carries them, and its rollback takes back both.
  EXPECT_EQ(Stored(), "1-3 | 10");

  run.Print("!");
  // No new flip was made, so what is stored now are the pending ones: 1-3 loses 3, and 10 gains
  // 12.
  run.Flush();
  EXPECT_EQ(Stored(), "1-2 | 10,12");
}

TEST_F(StoredSetsTest, AFailedFinalStoreIsAnErrorForTheRunAndLeavesTheRowWhole) {
  board::Session &run = StartRun();
  Record().MailCheck().Flip(1);
  Record().Combined().Flip(10);
  FailingWalVfs::failing = true;
  try {
    // Unlike Flush, which logs the failure and goes on, this call lets the error out to its
    // caller.
    run.StoreChanges();
    ADD_FAILURE() << "the store went through";
  } catch (const board::sql::Error &error) {
    // The code is the very one the VFS returned from the failed write.
    EXPECT_EQ(error.Code(), SQLITE_IOERR_WRITE) << error.what();
  }
  FailingWalVfs::failing = false;
  EXPECT_EQ(Stored(), "1-3 | 10");
  // Nothing was taken for stored: the same flips go in whole on the next try.
  run.StoreChanges();
  // 1 is gone from 1-3, and flipping 10 off leaves the combined set empty, hence nothing after the
  // bar.
  EXPECT_EQ(Stored(), "2-3 | ");
}

TEST_F(StoredSetsTest, FlipsRefusedInOneRunAreShownInTheNextAndStoredWithItsOwn) {
  board::PendingSets pending;
  StartRun(&pending);
  Record().MailCheck().Flip(3);
  Record().Combined().Flip(12);
  FailingWalVfs::failing = true;
  EXPECT_FALSE(session->TryStore());
  session.reset(); // the run ends; its flips are the node's to keep
  EXPECT_EQ(pending.Describe(), "mail check -3, combined +12");

  // The next run starts from the caller's view; the caller turns 3 back on and 5 on.
  StartRun(&pending);
  EXPECT_FALSE(Record().MailCheck().Has(3));
  EXPECT_TRUE(Record().Combined().Has(12));
  Record().MailCheck().Flip(3);
  Record().MailCheck().Flip(5);
  EXPECT_FALSE(session->TryStore());
  EXPECT_EQ(Stored(), "1-3 | 10");
  FailingWalVfs::failing = false;
  // Meanwhile another writer turns 2 off: a bit no run flipped stays as it left it.
  board::UserRow other = *sysop->FindUser("Demo");
  other.mailCheck = board::ParseAreaList("1,3");
  sysop->UpdateUser(other);
  EXPECT_TRUE(session->TryStore());
  EXPECT_EQ(Stored(), "1,3,5 | 10,12");
  EXPECT_FALSE(pending.Any());
}

} // namespace
