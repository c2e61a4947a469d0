// board store copy | check | migrate: moving a board's data from board.db to a shared
// PostgreSQL database, the backend's integrity check, and the schema's steps on demand.
#include "board/cli/command_support.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include "board/common/board_file.h"
#include "board/common/error.h"
#include "board/data/postgresql/pg_store.h"
#include "board/data/store_open.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

// One instance serves all three subcommands; to and passwordFile are filled by copy alone and stay
// empty for the others.
struct StoreCommand {
  std::string board = ".";
  std::string to;
  std::string passwordFile;
};

// A board on SQLite has no URL to show, so the file's name stands in for it.
std::string Named(const StoreSettings &settings) {
  return settings.kind == StoreKind::Sqlite ? std::string("board.db") : settings.url;
}

// The order is the point: the kind and URL are checked first, then the rows are copied, and
// board.ini is replaced last. An exception before the rename leaves the board on board.db.
void Copy(const StoreCommand &command) {
  const fs::path directory = fs::absolute(command.board);
  Board board = Board::Open(command.board);
  const StoreSettings from = ReadStoreSettings(board.IniFile());
  if (from.kind != StoreKind::Sqlite)
    throw BoardError("[store] kind: the board is on postgresql already (" + from.url + ")");
  StoreSettings to;
  to.kind = StoreKind::Postgresql;
  to.url = command.to;
  // The path goes into the settings written to board.ini, where a relative one would change its
  // meaning with the working directory of whoever reads it.
  if (!command.passwordFile.empty()) to.passwordFile = fs::absolute(command.passwordFile);
  CheckStoreUrl(to.url);
  PgStore::CopyOf(to.url, StorePassword(directory, to), board.Data());
  // board.ini names the database only once every row is there; board.db stays as it was.
  std::ifstream in(board.IniFile(), std::ios::binary);
  const std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed open has set failbit by now, so the test works after the read; reading through the
  // buffer iterators sets no flag at the end of the file.
  if (!in) throw BoardError("cannot read " + board.IniFile().string());
  const fs::path next = board.IniFile().string() + ".new";
  WriteBoardFile(next, WithStoreSection(ini, to));
  // The rename swaps the whole file in one step, so a reader finds the old settings or the new
  // ones, not a half-written file.
  fs::rename(next, board.IniFile());
  LogSysopChange(board);
  std::cout << "copied the board to " << to.url << "; board.ini's [store] now names it (board.db is kept as it was)\n";
}

void Check(const StoreCommand &command) {
  Board board = Board::Open(command.board);
  board.Data().CheckIntact();
  std::cout << "the store is sound (" << Named(ReadStoreSettings(board.IniFile())) << ")\n";
}

// Opens the store directly with StoreOpening::Migrated instead of through Board::Open, so it has
// to check for board.ini itself. The opened store is not kept; opening it is the whole job.
void Migrate(const StoreCommand &command) {
  const fs::path directory = fs::absolute(command.board);
  if (!fs::is_regular_file(directory / kBoardIniFile)) throw BoardError(command.board + " holds no board (see board init)");
  const StoreSettings settings = ReadStoreSettings(directory / kBoardIniFile);
  OpenStore(directory, settings, StoreOpening::Migrated);
  std::cout << "the store (" << Named(settings) << ") holds this board's schema\n";
}

} // namespace

void AddStoreCommands(CLI::App &app) {
  // Static, since the callbacks read it while the command line is parsed, after this function has
  // returned.
  static StoreCommand store;
  CLI::App *group = app.add_subcommand("store", "the board's data store: copy it to PostgreSQL, check it, migrate it");
  CLI::App *copy = group->add_subcommand("copy", "copy a board.db board into an empty PostgreSQL database and use that");
  BoardOption(copy, store.board);
  copy->add_option("--to", store.to, "the database's URL (postgresql://USER@HOST:PORT/DBNAME)")->required()
      ->option_text("URL");
  copy->add_option("--password-file", store.passwordFile, "the file (mode 0600) of the database's password")
      ->option_text("PATH");
  copy->callback([] { Copy(store); });
  CLI::App *check = group->add_subcommand("check", "run the store's integrity check");
  BoardOption(check, store.board);
  check->callback([] { Check(store); });
  CLI::App *migrate = group->add_subcommand("migrate", "bring the store's schema up to this board's");
  BoardOption(migrate, store.board);
  migrate->callback([] { Migrate(store); });
}

} // namespace board::cli
