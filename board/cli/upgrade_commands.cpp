/*
 * Brings an existing board up to the installed program: opening it for writing migrates board.db,
 * then module files that differ from the installed ones are replaced. Upgrade has to read the old
 * schema number before that opening, or there would be nothing left to report. A sysop's log entry
 * is made only if the schema or a module changed.
 */
#include "board/cli/command_support.h"

#include <sqlite3.h>

#include <fstream>
#include <iostream>
#include <iterator>

#include "board/common/board_file.h"
#include "board/common/error.h"
#include "board/data/sqlite_store.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

struct UpgradeCommand {
  std::string board = ".";
};

// Gives an empty string for a file that is missing or cannot be opened as well as for an empty
// one; Upgrade takes an empty installed module as absent.
std::string Contents(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// user_version as the file holds it, before Board::Open migrates it.
int SchemaOf(const fs::path &database) {
  sqlite3 *db = nullptr;
  // Stays -1 when the file cannot be opened or queried; 0 is a real answer, that of a database
  // whose user_version was never set.
  int version = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK) {
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
      version = sqlite3_column_int(query, 0);
    sqlite3_finalize(query);
  }
  // SQLite usually hands out a handle even when the open fails, so it is closed on both paths;
  // closing null does nothing.
  sqlite3_close(db);
  return version;
}

void Upgrade(const UpgradeCommand &command) {
  const fs::path database = fs::absolute(command.board) / "board.db";
  const int before = fs::is_regular_file(database) ? SchemaOf(database) : -1;
  Board board = OpenToWrite(command.board); // migrates an older file
  bool changed = false;
  if (before >= 0 && before < SqliteStore::kSchemaVersion) {
    std::cout << "board.db: migrated from schema " << before << " to " << SqliteStore::kSchemaVersion << "\n";
    changed = true;
  } else {
    std::cout << "board.db: schema " << SqliteStore::kSchemaVersion << ", nothing to migrate\n";
  }
  const fs::path installed = BuiltModules();
  for (const char *name : kModuleNames) {
    const std::string file = std::string(name) + ".so";
    const std::string fresh = Contents(installed / file);
    if (fresh.empty()) throw BoardError("no installed module " + (installed / file).string());
    const fs::path target = board.ModulesDirectory() / file;
    if (fs::exists(target) && Contents(target) == fresh) {
      std::cout << "modules/" << file << ": as installed\n";
      continue;
    }
    // Beside it, then over it: a node loading the module meanwhile gets the old file or the new, whole.
    const fs::path next = target.string() + ".new";
    // A leftover .new must go first: WriteBoardFile only takes mode bits away from an existing
    // file, so one left at 0600 would stay 0600 instead of getting 0700, and a symbolic link there
    // would make the write fail.
    fs::remove(next);
    WriteBoardFile(next, fresh, 0700);
    fs::rename(next, target);
    std::cout << "modules/" << file << ": replaced by the installed one from " << installed.string() << "\n";
    changed = true;
  }
  if (changed) LogSysopChange(board);
}

} // namespace

void AddUpgradeCommands(CLI::App &app) {
  static UpgradeCommand upgrade;
  CLI::App *command =
      app.add_subcommand("upgrade", "after a new board is installed: the installed modules copied in, board.db migrated");
  BoardOption(command, upgrade.board);
  command->callback([] { Upgrade(upgrade); });
}

} // namespace board::cli
