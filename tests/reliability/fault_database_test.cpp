// A board.db that is corrupt or cut short: every command either works on what is sound
// or stops with one line naming board.db, never with a crash, and changes nothing; the
// server will not start on it. Damaged while the server runs: each caller is told the
// board cannot take the call, and the server goes on until it is stopped.
#include <sqlite3.h>

#include <cstring>
#include <fstream>

#include "tests/board/board_test_support.h"
#include "tests/board/serve_harness.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/hand_over.h"

namespace {

namespace fs = std::filesystem;

// The first byte of a table's root page in the file, from SQLite's own catalogue.
std::streamoff RootPageOffset(const fs::path &database, const std::string &table) {
  sqlite3 *db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt *query = nullptr;
  const std::string text =
      "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master WHERE name = ?1";
  sqlite3_prepare_v2(db, text.c_str(), -1, &query, nullptr);
  sqlite3_bind_text(query, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::streamoff offset = -1;
  if (sqlite3_step(query) == SQLITE_ROW) offset = (sqlite3_column_int64(query, 0) - 1) * sqlite3_column_int64(query, 1);
  sqlite3_finalize(query);
  sqlite3_close(db);
  return offset;
}

void Overwrite(const fs::path &file, std::streamoff at, const std::string &bytes) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(at);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

enum class Damage { GarbageHeader, Empty, CutInTheHeader, CutToOnePage, CutInHalf, UsersPage, AreasPage };

void Apply(Damage damage, const fs::path &database) {
  const auto size = static_cast<std::uintmax_t>(fs::file_size(database));
  switch (damage) {
  case Damage::GarbageHeader:
    Overwrite(database, 0, "this is no database at all");
    break;
  case Damage::Empty:
    fs::resize_file(database, 0);
    break;
  case Damage::CutInTheHeader:
    fs::resize_file(database, 60);
    break;
  case Damage::CutToOnePage:
    fs::resize_file(database, 4096);
    break;
  case Damage::CutInHalf:
    fs::resize_file(database, size / 2);
    break;
  case Damage::UsersPage:
    Overwrite(database, RootPageOffset(database, "users"), std::string(8, '\xff'));
    break;
  case Damage::AreasPage:
    Overwrite(database, RootPageOffset(database, "areas"), std::string(8, '\xff'));
    break;
  }
}

struct DamageCase {
  const char *name;
  Damage damage;
};
void PrintTo(const DamageCase &c, std::ostream *out) { *out << c.name; }

class DamagedDatabase : public boardtest::DemoBoard, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedDatabase, EveryCommandWorksOnWhatIsSoundOrStopsWithOneLine) {
  Apply(GetParam().damage, board / "board.db");
  // The server binds before it opens the board: free ports, so boards tried at once do not meet.
  std::string ini = boardtest::ReadFile(board / "board.ini");
  for (const char *fixed : {"127.0.0.1:2222", "127.0.0.1:8023"})
    ini.replace(ini.find(fixed), std::strlen(fixed), "127.0.0.1:0");
  boardtest::WriteText(board / "board.ini", ini);
  const auto before = boardtest::Snapshot(board);
  struct Command {
    std::vector<std::string> arguments;
    bool needsItAll; // the whole board: users, areas and the check at the start
  } commands[] = {
      {{"user", "show", "Demo"}, false}, {{"user", "list"}, false},
      {{"area", "list"}, false},         {{"nodes"}, false},
      {{"run", "marklist", "/M"}, true}, {{"serve", "--listen", "127.0.0.1:0"}, true},
  };
  for (const Command &command : commands) {
    std::vector<std::string> arguments = command.arguments;
    arguments.insert(arguments.end(), {"--board", board.string()});
    if (command.arguments[0] == "serve") support::HandOverToServer(directory, board);
    pty::Captured run = Board(arguments);
    const std::string what = command.arguments[0] + (command.arguments.size() > 1 ? " " + command.arguments[1] : "");
    ASSERT_TRUE(run.status.exited) << what << ": ended by signal " << run.status.signal << "\n" << run.err;
    if (command.needsItAll) {
      EXPECT_NE(run.status.code, 0) << what;
    }
    if (run.status.code != 0) {
      EXPECT_EQ(boardtest::Lines(run.err).size(), 1u) << what << ": " << run.err;
      EXPECT_TRUE(run.err.starts_with("board: ")) << what << ": " << run.err;
      EXPECT_NE(run.err.find("board.db"), std::string::npos) << what << ": " << run.err;
      EXPECT_EQ(run.out, "") << what;
    }
  }
  EXPECT_EQ(boardtest::Snapshot(board), before);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedDatabase,
    testing::Values(DamageCase{"GarbageHeader", Damage::GarbageHeader}, DamageCase{"Empty", Damage::Empty},
                    DamageCase{"CutInTheHeader", Damage::CutInTheHeader},
                    DamageCase{"CutToOnePage", Damage::CutToOnePage}, DamageCase{"CutInHalf", Damage::CutInHalf},
                    DamageCase{"UsersPage", Damage::UsersPage}, DamageCase{"AreasPage", Damage::AreasPage}),
    [](const auto &info) { return std::string(info.param.name); });

using DamagedWhileServing = servetest::ServedBoard;

TEST_F(DamagedWhileServing, EachCallerIsToldAndTheServerGoesOn) {
  StartServer();
  Apply(Damage::UsersPage, board / "board.db");
  for (int call = 0; call < 2; ++call) {
    servetest::TelnetCaller caller(port);
    ASSERT_TRUE(caller.Expect("Name: "));
    caller.Type("Demo\r");
    ASSERT_TRUE(caller.Expect("Password: "));
    caller.Type(std::string(servetest::kPassword) + "\r");
    EXPECT_TRUE(caller.Expect("The board cannot take your call just now."));
    EXPECT_TRUE(caller.SeeClosed());
  }
  ASSERT_TRUE(WaitUntil([&] { return NodeProcesses().empty(); }));
  EXPECT_NE(Log().find("failed: board.db"), std::string::npos) << Log();
  pty::ExitStatus stopped = StopServer();
  EXPECT_TRUE(stopped.exited);
  EXPECT_EQ(stopped.code, 0);
}

} // namespace
