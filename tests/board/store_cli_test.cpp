// `board` on a PostgreSQL store: the demo board copied from board.db, a second board
// directory joining the same database (a second machine), a demo board made there, and the
// bad settings that are refused with one line and leave nothing made.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tests/board/board_test_support.h"
#include "tests/support/postgres_server.h"

namespace boardtest {
namespace {

// Gives each test a database of its own on the shared server and a password file in the demo
// board's directory, both ready before the test body runs. The tests run commands through Board(),
// judge them by exit code and captured text, and then look at the same database through a further
// command or directly through server.Count. The url member stays the good one throughout, since
// the destructor needs it to drop the database.
class StoreCli : public DemoBoard {
protected:
  StoreCli() {
    url = server.FreshDatabase();
    passwordFile = directory / "pg-password";
    WritePassword(passwordFile, server.Password(), 0600);
  }
  ~StoreCli() override { server.Drop(url); }

  // The temporary stream is closed at the end of its statement, so the text is on disk before the
  // mode is set. The mode needs its own call because a stream creates files under the process
  // umask. An existing file is overwritten, which lets a test replace the password.
  static void WritePassword(const fs::path &file, const std::string &password, mode_t mode) {
    std::ofstream(file) << password << "\n";
    ::chmod(file.c_str(), mode);
  }

  support::PostgresServer &server = support::PostgresServer::Shared();
  std::string url;
  fs::path passwordFile;
};

TEST_F(StoreCli, ACopiedDemoBoardHoldsTheSameDataAndASecondBoardDirectoryJoinsIt) {
  // Both answers are taken while board.db is still the store, to be compared once it has been
  // copied and removed.
  const std::string before = UserJson("Demo");
  const pty::Captured messagesBefore = Board({"msg", "list", "2", "--board", board.string()});
  pty::Captured copy =
      Board({"store", "copy", "--board", board.string(), "--to", url, "--password-file", passwordFile.string()});
  ASSERT_EQ(copy.status.code, 0) << copy.err;
  const std::string ini = ReadFile(board / "board.ini");
  // The two lines must stand together in this order, with nothing after the url; the next check
  // keeps the password itself out of board.ini.
  EXPECT_NE(ini.find("kind = postgresql\nurl = " + url + "\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find(server.Password()), std::string::npos);

  // The board.db left behind is not the store any more: a backup is of the database.
  pty::Captured backup = Board({"backup", "--board", board.string(), (directory / "copy.db").string()});
  EXPECT_EQ(backup.status.code, 0) << backup.err;
  EXPECT_NE(backup.out.find("PostgreSQL database"), std::string::npos) << backup.out;

  fs::remove(board / "board.db"); // what the board shows now comes from the database
  EXPECT_EQ(UserJson("Demo"), before);
  EXPECT_EQ(Board({"msg", "list", "2", "--board", board.string()}).out, messagesBefore.out);
  pty::Captured check = Board({"store", "check", "--board", board.string()});
  EXPECT_EQ(check.status.code, 0) << check.err;

  const fs::path second = directory / "second";
  pty::Captured join = Board({"init", second.string(), "--store", url, "--password-file", passwordFile.string()});
  ASSERT_EQ(join.status.code, 0) << join.err;
  EXPECT_FALSE(fs::exists(second / "board.db"));
  // The range 1-4,9 must come back as 1,2,3,4,9. It is written through the second directory, which
  // UserJson is not given, so seeing it there shows the two share one database.
  ASSERT_EQ(Board({"user", "set", "Demo", "--mail-check", "1-4,9", "--board", second.string()}).status.code, 0);
  EXPECT_NE(UserJson("Demo").find("\"mailCheck\":[1,2,3,4,9]"), std::string::npos) << UserJson("Demo");

  // The very command that succeeded above now ends with code 2, because board.ini already names a
  // PostgreSQL store.
  pty::Captured again =
      Board({"store", "copy", "--board", board.string(), "--to", url, "--password-file", passwordFile.string()});
  EXPECT_EQ(again.status.code, 2);
  EXPECT_NE(again.err.find("[store] kind"), std::string::npos) << again.err;
}

TEST_F(StoreCli, InitMakesTheDemoBoardOnAnEmptyDatabase) {
  const fs::path made = directory / "made";
  pty::Captured init =
      Board({"init", made.string(), "--demo", "--store", url, "--password-file", passwordFile.string()});
  ASSERT_EQ(init.status.code, 0) << init.err;
  pty::Captured show = Board({"user", "show", "Demo", "--board", made.string()});
  EXPECT_EQ(show.status.code, 0) << show.err;
  EXPECT_NE(Board({"area", "list", "--board", made.string()}).out.find("General"), std::string::npos);
  // A second --demo on the same database joins it and adds no second copy of the demo.
  const fs::path joined = directory / "joined";
  ASSERT_EQ(Board({"init", joined.string(), "--demo", "--store", url, "--password-file", passwordFile.string()})
                .status.code,
            0);
  EXPECT_EQ(Board({"msg", "list", "2", "--board", joined.string()}).out,
            Board({"msg", "list", "2", "--board", made.string()}).out);
}

// A database some steps behind (as an older board left it): refused until the sysop migrates it.
TEST_F(StoreCli, AnOlderSchemaIsRefusedUntilStoreMigrateBringsItUp) {
  const fs::path made = directory / "made";
  ASSERT_EQ(Board({"init", made.string(), "--store", url, "--password-file", passwordFile.string()}).status.code, 0);
  // Takes the later tables, columns, index and trigger away before setting the version to 9, so
  // that the migration has real work to do. The trigger goes before its function, since PostgreSQL
  // will not drop a function that a trigger still uses. Count serves here only to run the
  // statements; its result is ignored.
  server.Count("DROP TABLE node_pages; DROP TABLE page_turns; ALTER TABLE users DROP COLUMN hot_keys; "
               "ALTER TABLE users DROP COLUMN lines_from_terminal; DROP INDEX messages_text; ALTER TABLE users DROP COLUMN pages; "
               "DROP TABLE sign_ups; ALTER TABLE board_schema DROP COLUMN board_id; DROP TRIGGER users_changes ON users; "
               "DROP FUNCTION users_changed(); ALTER TABLE users DROP COLUMN changes; ALTER TABLE users DROP COLUMN editor; "
               "UPDATE board_schema SET version = 9",
               url);
  pty::Captured refused = Board({"bans", "--board", made.string()});
  EXPECT_EQ(refused.status.code, 2);
  EXPECT_NE(refused.err.find("holds schema 9"), std::string::npos) << refused.err;
  pty::Captured migrate = Board({"store", "migrate", "--board", made.string()});
  ASSERT_EQ(migrate.status.code, 0) << migrate.err;
  // A count of zero also needs the table to exist, as PostgreSQL raises an error for a query on a
  // missing one.
  EXPECT_EQ(server.Count("SELECT count(*) FROM sign_ups", url), 0) << "the steps' tables are back";
  EXPECT_EQ(server.Count("SELECT count(*) FROM node_pages", url) + server.Count("SELECT count(*) FROM page_turns", url),
            0);
  EXPECT_EQ(server.Count("SELECT count(*) FROM users WHERE NOT pages OR NOT hot_keys OR NOT lines_from_terminal", url), 0);
  EXPECT_EQ(server.Count("SELECT count(*) FROM pg_indexes WHERE indexname = 'messages_text'", url), 1);
  // The column was dropped above, so the migration must fill in an id as well as add the column.
  EXPECT_EQ(server.Count("SELECT count(*) FROM board_schema WHERE length(board_id) = 36", url), 1);
  pty::Captured bans = Board({"bans", "--board", made.string()});
  EXPECT_EQ(bans.status.code, 0) << bans.err;
  EXPECT_EQ(Board({"store", "check", "--board", made.string()}).status.code, 0);
}

// One refused setup. The url is a function, not a string, because the port and the database are
// known only once the fixture runs, long after the list of cases is built.
struct BadStore {
  const char *name;
  std::string (*url)(const support::PostgresServer &server, const std::string &good);
  const char *password; // nullptr: the right one
  mode_t mode;
  // Text, because it is joined straight into an SQL statement.
  const char *schema;   // a version to set in the database first, or nullptr
  const char *said;
};

// GoogleTest finds this by argument type and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const BadStore &bad, std::ostream *out) { *out << bad.name; }

std::string Good(const support::PostgresServer &, const std::string &good) { return good; }
std::string Unreachable(const support::PostgresServer &server, const std::string &good) {
  // The cluster's own port plus one, on which nothing of ours listens.
  std::string url = good;
  const std::string port = std::to_string(server.Port());
  // The colon is part of both the match and the replacement: with port 5432, ":5432" becomes
  // ":5433". Port 65535 has no successor, so it turns into 1.
  url.replace(url.find(":" + port), port.size() + 1, ":" + std::to_string(server.Port() == 65535 ? 1 : server.Port() + 1));
  return url;
}
std::string WithPassword(const support::PostgresServer &server, const std::string &good) {
  std::string url = good;
  // Goes in just before the @, so user@host becomes user:password@host.
  url.insert(url.find('@'), ":" + server.Password());
  return url;
}

class StoreCliRefusal : public StoreCli, public testing::WithParamInterface<BadStore> {};

TEST_P(StoreCliRefusal, IsOneLineNamingTheSettingAndNothingIsMade) {
  const BadStore &bad = GetParam();
  // A case without a password of its own keeps the right one from the constructor; LooseModes
  // therefore changes only the mode, on the next line.
  if (bad.password != nullptr) WritePassword(passwordFile, bad.password, bad.mode);
  if (bad.mode != 0600) ::chmod(passwordFile.c_str(), bad.mode);
  if (bad.schema != nullptr) {
    // The schema has to exist before its version can be moved, so another directory is initialised
    // first; "made" must stay untouched for the last check.
    ASSERT_EQ(Board({"init", (directory / "first").string(), "--store", url, "--password-file", passwordFile.string()})
                  .status.code,
              0);
    // board_schema is the board's own one-row table; the test moves its version from outside.
    server.Count(std::string("UPDATE board_schema SET version = ") + bad.schema, url);
  }
  const std::string target = bad.url(server, url);
  const fs::path made = directory / "made";
  pty::Captured init = Board({"init", made.string(), "--store", target, "--password-file", passwordFile.string()});
  EXPECT_EQ(init.status.code, 2) << init.out;
  EXPECT_NE(init.err.find(bad.said), std::string::npos) << init.err;
  EXPECT_EQ(Lines(init.err).size(), 1u) << init.err;
  // Matters most for PasswordInTheUrl, where repeating the refused url in the error would show the
  // password.
  EXPECT_EQ(init.err.find(server.Password()), std::string::npos) << "a password shown: " << init.err;
  EXPECT_FALSE(fs::exists(made));
}

// The lambda makes each name part of the test's name, so names must be unique and hold only
// letters, digits and underscores. Versions 3 and 99 lie on either side of the one the board
// needs.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreCliRefusal,
    testing::Values(BadStore{"Unreachable", Unreachable, nullptr, 0600, nullptr, "[store] url"},
                    BadStore{"WrongPassword", Good, "not-the-password", 0600, nullptr, "[store] password file"},
                    BadStore{"LooseModes", Good, nullptr, 0644, nullptr, "[store] password file"},
                    BadStore{"PasswordInTheUrl", WithPassword, nullptr, 0600, nullptr, "[store] url: holds a password"},
                    BadStore{"AnOlderSchema", Good, nullptr, 0600, "3", "holds schema 3, this board needs"},
                    BadStore{"ANewerSchema", Good, nullptr, 0600, "99", "made by a newer board (schema 99"}),
    [](const testing::TestParamInfo<BadStore> &info) { return info.param.name; });

} // namespace
} // namespace boardtest
