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

namespace {

namespace fs = std::filesystem;

// The default VFS with one fault to switch on: every write to a write-ahead log fails, so
// a COMMIT (which in WAL mode is those writes) fails and the transaction rolls back.
class FailingWalVfs {
public:
  static void Install() {
    static FailingWalVfs vfs;
    (void)vfs;
  }
  static std::atomic<bool> failing;

private:
  struct File {
    sqlite3_file base; // first, as SQLite takes the struct for a sqlite3_file
    sqlite3_file *real;
    bool wal;
  };

  FailingWalVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "failing-wal";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = real_;
    vfs_.xOpen = Open;
    sqlite3_vfs_register(&vfs_, 1); // the default from here on, for every connection
  }

  static sqlite3_file *Real(sqlite3_file *file) { return reinterpret_cast<File *>(file)->real; }

  static int Open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags) {
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    auto *ours = reinterpret_cast<File *>(file);
    ours->real = reinterpret_cast<sqlite3_file *>(ours + 1);
    ours->wal = (flags & SQLITE_OPEN_WAL) != 0;
    ours->base.pMethods = nullptr;
    const int result = real->xOpen(real, name, ours->real, flags, outFlags);
    if (ours->real->pMethods != nullptr) ours->base.pMethods = Methods(ours->real->pMethods->iVersion);
    return result;
  }

  static const sqlite3_io_methods *Methods(int version) {
    static sqlite3_io_methods methods[4];
    sqlite3_io_methods &m = methods[version];
    m.iVersion = version;
    m.xClose = [](sqlite3_file *f) {
      const int result = Real(f)->pMethods->xClose(Real(f));
      f->pMethods = nullptr;
      return result;
    };
    m.xRead = [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), b, n, o); };
    m.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
      if (reinterpret_cast<File *>(f)->wal && failing) return SQLITE_IOERR_WRITE;
      return Real(f)->pMethods->xWrite(Real(f), b, n, o);
    };
    m.xTruncate = [](sqlite3_file *f, sqlite3_int64 s) { return Real(f)->pMethods->xTruncate(Real(f), s); };
    m.xSync = [](sqlite3_file *f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); };
    m.xFileSize = [](sqlite3_file *f, sqlite3_int64 *s) { return Real(f)->pMethods->xFileSize(Real(f), s); };
    m.xLock = [](sqlite3_file *f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
    m.xUnlock = [](sqlite3_file *f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
    m.xCheckReservedLock = [](sqlite3_file *f, int *r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); };
    m.xFileControl = [](sqlite3_file *f, int op, void *a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); };
    m.xSectorSize = [](sqlite3_file *f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
    m.xDeviceCharacteristics = [](sqlite3_file *f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); };
    if (version >= 2) {
      m.xShmMap = [](sqlite3_file *f, int i, int s, int e, void volatile **p) {
        return Real(f)->pMethods->xShmMap(Real(f), i, s, e, p);
      };
      m.xShmLock = [](sqlite3_file *f, int o, int n, int fl) { return Real(f)->pMethods->xShmLock(Real(f), o, n, fl); };
      m.xShmBarrier = [](sqlite3_file *f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
      m.xShmUnmap = [](sqlite3_file *f, int d) { return Real(f)->pMethods->xShmUnmap(Real(f), d); };
    }
    if (version >= 3) {
      m.xFetch = [](sqlite3_file *f, sqlite3_int64 o, int n, void **p) { return Real(f)->pMethods->xFetch(Real(f), o, n, p); };
      m.xUnfetch = [](sqlite3_file *f, sqlite3_int64 o, void *p) { return Real(f)->pMethods->xUnfetch(Real(f), o, p); };
    }
    return &m;
  }

  sqlite3_vfs *real_;
  sqlite3_vfs vfs_;
};
std::atomic<bool> FailingWalVfs::failing{false};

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
      Record().MailCheck().Flip(2);
    } else {
      Record().Combined().Flip(11);
    }
    session->StoreChanges();
    EXPECT_EQ(Stored(), flipMailCheck ? "1,3 | 20-21" : "20-21 | 10-11");
  }
}

TEST_F(StoredSetsTest, AFailedCommitStoresNeitherSetAndTheNextFlushStoresBoth) {
  board::Session &run = StartRun();
  Record().MailCheck().Flip(3);
  Record().Combined().Flip(12);

  FailingWalVfs::failing = true;
  run.Print("3 off, 12 on");
  run.Flush(); // the caller still sees the marks; the flips stay pending
  EXPECT_EQ(link.written, "3 off, 12 on");
  EXPECT_NE(LogText().find("cannot store the changed area sets yet: board.db:"), std::string::npos) << LogText();
  FailingWalVfs::failing = false;
  EXPECT_EQ(Stored(), "1-3 | 10");

  run.Print("!");
  run.Flush();
  EXPECT_EQ(Stored(), "1-2 | 10,12");
}

TEST_F(StoredSetsTest, AFailedFinalStoreIsAnErrorForTheRunAndLeavesTheRowWhole) {
  board::Session &run = StartRun();
  Record().MailCheck().Flip(1);
  Record().Combined().Flip(10);
  FailingWalVfs::failing = true;
  try {
    run.StoreChanges();
    ADD_FAILURE() << "the store went through";
  } catch (const board::sql::Error &error) {
    EXPECT_EQ(error.Code(), SQLITE_IOERR_WRITE) << error.what();
  }
  FailingWalVfs::failing = false;
  EXPECT_EQ(Stored(), "1-3 | 10");
  // Nothing was taken for stored: the same flips go in whole on the next try.
  run.StoreChanges();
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
