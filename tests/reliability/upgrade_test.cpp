// board upgrade after a new board is installed: modules that differ from the installed
// ones are replaced, an older board.db is migrated, and a second run changes nothing;
// board serve warns of a board whose modules are not the installed ones.
#include <sqlite3.h>

#include "board/data/sqlite_store.h"
#include "tests/board/board_test_support.h"
#include "tests/board/serve_harness.h"
#include "tests/reliability/reliability_support.h"

namespace {

namespace fs = std::filesystem;

using Upgrade = boardtest::DemoBoard;

// board.db as the board before Message-IDs left it: without the column, at schema 7.
void MakeSchemaBeforeMessageIds(const fs::path &database) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  char *error = nullptr;
  // sqlite3_exec stops at the first statement that fails, so user_version is set to 7 only once
  // each drop before it went through. SQLite refuses to drop a column that an index or a trigger
  // still uses, which is why messages_message_id goes before message_id and users_changes before
  // changes.
  const int result = sqlite3_exec(db,
                                  "DROP INDEX messages_message_id; ALTER TABLE messages DROP COLUMN message_id; "
                                  "DROP TABLE rep_replies; DROP TABLE qwk_notices; DROP TABLE sign_ups; ALTER TABLE users DROP COLUMN pages; "
                                  "DROP TRIGGER users_changes; ALTER TABLE users DROP COLUMN changes; ALTER TABLE users DROP COLUMN editor; ALTER TABLE users DROP COLUMN hot_keys; ALTER TABLE users DROP COLUMN lines_from_terminal; PRAGMA user_version=7",
                                  nullptr, nullptr, &error);
  EXPECT_EQ(result, SQLITE_OK) << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// One module is spoilt and the other left alone, so the first run has to tell them apart; the
// second run then starts from what the first one left.
TEST_F(Upgrade, ReplacesModulesThatDifferAndMigratesAnOlderBoardOnce) {
  const fs::path marklist = board / "modules" / "marklist.so", tagalong = board / "modules" / "tagalong.so";
  // Read before the overwrite below: these bytes are what the upgrade has to put back.
  const std::string installed = boardtest::ReadFile(marklist);
  boardtest::WriteText(marklist, "the module of an older board");
  const std::string tagalongBefore = boardtest::ReadFile(tagalong);
  MakeSchemaBeforeMessageIds(board / "board.db");

  pty::Captured first = Board({"upgrade", "--board", board.string()});
  ASSERT_EQ(first.status.code, 0) << first.err;
  const std::string latest = std::to_string(board::SqliteStore::kSchemaVersion);
  EXPECT_NE(first.out.find("board.db: migrated from schema 7 to " + latest), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("modules/marklist.so: replaced"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("modules/tagalong.so: as installed"), std::string::npos) << first.out;
  EXPECT_EQ(boardtest::ReadFile(marklist), installed);
  EXPECT_EQ(boardtest::ReadFile(tagalong), tagalongBefore);
  // The mask leaves out the set-id and sticky bits; the other nine must be exactly 0700, owner
  // only.
  EXPECT_EQ(fs::status(marklist).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(reliability::IntegrityCheck(board / "board.db"), "ok");
  EXPECT_NE(LogLines().back().find("upgrade"), std::string::npos) << LogLines().back();

  // Taken after the first run, so that run's own changes are part of what the second must leave
  // alone.
  const auto settled = boardtest::Snapshot(board);
  pty::Captured second = Board({"upgrade", "--board", board.string()});
  ASSERT_EQ(second.status.code, 0) << second.err;
  // The whole output is compared here, not searched as above, so one line more or less fails too.
  EXPECT_EQ(second.out, "board.db: schema " + latest +
                            ", nothing to migrate\nmodules/marklist.so: as installed\nmodules/tagalong.so: as installed\n");
  EXPECT_EQ(boardtest::Snapshot(board), settled);
}

using ServeAfterUpgrade = servetest::ServedBoard;

TEST_F(ServeAfterUpgrade, WarnsOfModulesThatAreNotTheInstalledOnesUntilTheBoardIsUpgraded) {
  const std::string warning = "modules/tagalong.so is not the installed one";
  boardtest::WriteText(board / "modules" / "tagalong.so", "the module of an older board");
  StartServer();
  // The warning goes to both the console and the log, each with a prefix of its own, so both are
  // looked at.
  EXPECT_NE(server->Output().find("board: warning: " + warning), std::string::npos) << server->Output();
  EXPECT_NE(server->Output().find("run board upgrade"), std::string::npos) << server->Output();
  // marklist.so was left as it came, so naming it would be a false alarm.
  EXPECT_EQ(server->Output().find("marklist.so"), std::string::npos) << server->Output();
  EXPECT_NE(Log().find("serve: warning: " + warning), std::string::npos) << Log();
  EXPECT_EQ(StopServer().code, 0);

  ASSERT_EQ(Board({"upgrade"}).status.code, 0);
  StartServer();
  // The bare word is looked for, so a warning about anything at all fails here, not just one about
  // tagalong.so.
  EXPECT_EQ(server->Output().find("warning"), std::string::npos) << server->Output();
  EXPECT_EQ(StopServer().code, 0);
}

} // namespace
