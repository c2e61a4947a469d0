// board backup and board restore on a board whose store is PostgreSQL: pg_dump's custom
// format, private and checked; a restore that brings the board back, keeps what it
// replaced, and refuses a board served elsewhere, another board's database and what is no
// backup, changing nothing then.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "board/data/postgresql/pg_store.h"
#include "tests/board/board_test_support.h"
#include "tests/support/postgres_server.h"

namespace boardtest {
namespace {

mode_t ModeOf(const fs::path &file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class PgBackup : public DemoBoard {
protected:
  PgBackup() {
    passwordFile = directory / "pg-password";
    std::ofstream(passwordFile) << server.Password() << "\n";
    ::chmod(passwordFile.c_str(), 0600);
    url = server.FreshDatabase();
    EXPECT_EQ(Board({"store", "copy", "--board", board.string(), "--to", url, "--password-file", passwordFile.string()})
                  .status.code,
              0);
    fs::remove(board / "board.db"); // what the board shows comes from the database
  }
  ~PgBackup() override {
    for (const std::string &made : {url, otherUrl})
      if (!made.empty()) server.Drop(made);
  }

  // A second board (another machine's copy of the demo) on a database of its own.
  fs::path OtherBoard() {
    otherUrl = server.FreshDatabase();
    const fs::path other = directory / "other";
    EXPECT_EQ(Board({"init", other.string(), "--demo", "--store", otherUrl, "--password-file", passwordFile.string()})
                  .status.code,
              0);
    return other;
  }

  support::PostgresServer &server = support::PostgresServer::Shared();
  fs::path passwordFile;
  std::string url, otherUrl;
};

TEST_F(PgBackup, ACopyIsPrivateAndCheckedAndARestoreBringsTheBoardBackKeepingWhatItReplaced) {
  const fs::path copy = directory / "board.pgdump";
  pty::Captured backup = Board({"backup", "--board", board.string(), copy.string()});
  ASSERT_EQ(backup.status.code, 0) << backup.err;
  EXPECT_NE(backup.out.find("checked with pg_restore"), std::string::npos) << backup.out;
  EXPECT_EQ(ModeOf(copy), 0600u);
  EXPECT_FALSE(fs::exists(copy.string() + ".partial"));
  EXPECT_EQ(backup.out.find(server.Password()), std::string::npos);

  const std::string before = UserJson();
  ASSERT_EQ(Board({"user", "set", "Demo", "--level", "44", "--board", board.string()}).status.code, 0);
  ASSERT_EQ(Board({"area", "add", "77", "Added later", "--board", board.string()}).status.code, 0);
  pty::Captured restore = Board({"restore", "--board", board.string(), copy.string()});
  ASSERT_EQ(restore.status.code, 0) << restore.err;
  EXPECT_EQ(UserJson(), before);
  EXPECT_EQ(Board({"area", "list", "--board", board.string()}).out.find("Added later"), std::string::npos);
  EXPECT_EQ(Board({"store", "check", "--board", board.string()}).status.code, 0);

  // The board it replaced is kept as a backup of its own, which puts the change back.
  const fs::path kept = board / "board.pgdump.before-restore";
  ASSERT_TRUE(fs::exists(kept));
  EXPECT_EQ(ModeOf(kept), 0600u);
  pty::Captured back = Board({"restore", "--board", board.string(), kept.string()});
  ASSERT_EQ(back.status.code, 0) << back.err;
  EXPECT_NE(UserJson().find("\"level\":44"), std::string::npos) << UserJson();
}

TEST_F(PgBackup, ARestoreIntoAnEmptyDatabaseMakesTheBoardThere) {
  const fs::path copy = directory / "board.pgdump";
  ASSERT_EQ(Board({"backup", "--board", board.string(), copy.string()}).status.code, 0);
  const std::string before = UserJson();
  // The database lost: the sysop makes an empty one of the same name and restores into it.
  server.Drop(url);
  server.Count("CREATE DATABASE " + url.substr(url.rfind('/') + 1));
  pty::Captured restore = Board({"restore", "--board", board.string(), copy.string()});
  ASSERT_EQ(restore.status.code, 0) << restore.err;
  EXPECT_EQ(UserJson(), before);
  EXPECT_FALSE(fs::exists(board / "board.pgdump.before-restore")) << "there was nothing to keep";
}

TEST_F(PgBackup, RestoreRefusesABoardServedElsewhereAnotherBoardsDatabaseAndWhatIsNoBackup) {
  const fs::path copy = directory / "board.pgdump";
  ASSERT_EQ(Board({"backup", "--board", board.string(), copy.string()}).status.code, 0);
  const fs::path other = OtherBoard();
  const fs::path otherCopy = directory / "other.pgdump";
  ASSERT_EQ(Board({"backup", "--board", other.string(), otherCopy.string()}).status.code, 0);
  ASSERT_EQ(Board({"user", "set", "Demo", "--level", "44", "--board", board.string()}).status.code, 0);
  const std::string changed = UserJson();

  const fs::path text = directory / "text.pgdump";
  std::ofstream(text) << "no dump at all\n";
  struct Case {
    const char *name;
    fs::path file;
    const char *said;
  } cases[] = {
      {"another board's backup", otherCopy, "holds another board"},
      {"a text file", text, "no board backup pg_restore reads"},
      {"no file", directory / "missing.pgdump", "no such file"},
  };
  for (const Case &c : cases) {
    pty::Captured run = Board({"restore", "--board", board.string(), c.file.string()});
    EXPECT_EQ(run.status.code, 2) << c.name;
    EXPECT_EQ(Lines(run.err).size(), 1u) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << ": " << run.err;
  }
  {
    // A node of a second machine on the database: the restore would pull it out from under it.
    auto machine = board::PgStore::Open(url, server.Password());
    pty::Captured run = Board({"restore", "--board", board.string(), copy.string()});
    EXPECT_EQ(run.status.code, 2);
    EXPECT_NE(run.err.find("1 other connection"), std::string::npos) << run.err;
  }
  EXPECT_EQ(UserJson(), changed);
  EXPECT_FALSE(fs::exists(board / "board.pgdump.before-restore"));
}

} // namespace
} // namespace boardtest
