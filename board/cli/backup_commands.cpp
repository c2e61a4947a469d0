#include "board/cli/command_support.h"

#include <iostream>

#include "board/common/error.h"
#include "board/common/node_lock.h"
#include "board/common/serve_lock.h"
#include "board/data/board_ini.h"
#include "board/data/postgresql/pg_backup.h"
#include "board/data/sqlite_backup.h"
#include "board/data/store_open.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

// What a restore on PostgreSQL replaced, dumped in the board directory.
constexpr char kPgBeforeRestore[] = "board.pgdump.before-restore";

struct BackupCommand {
  std::string board = ".";
  std::string file;
};

void Backup(const BackupCommand &command) {
  Board board = Board::Open(command.board); // a board, and one this board reads
  const fs::path copy = fs::absolute(command.file);
  // A board.db left beside a board on PostgreSQL is no longer its store: the database is what is copied.
  if (const StoreSettings store = ReadStoreSettings(board.IniFile()); store.kind == StoreKind::Postgresql) {
    const PgDumpFacts facts = BackUpPgDatabase(store.url, StorePassword(board.Directory(), store), copy);
    std::cout << "backed up the PostgreSQL database to " << copy.string() << " (pg_dump's custom format, "
              << facts.entries << " entries, checked with pg_restore)\n";
    return;
  }
  const int64_t pages = BackUpDatabase(board.Directory() / "board.db", copy);
  std::cout << "backed up board.db to " << copy.string() << " (" << pages << " pages, integrity ok)\n";
}

void Restore(const BackupCommand &command) {
  std::error_code error;
  const fs::path directory = fs::absolute(command.board, error);
  if (error || !fs::is_regular_file(directory / kBoardIniFile))
    throw BoardError(command.board + " holds no board (no board.ini; see board init)");
  // Swapped under a running node, board.db would be the old file for it and the new one for the rest.
  if (const std::optional<pid_t> server = ServeLock::Holder(directory))
    throw BoardError("the board is served by board serve (PID " + std::to_string(*server) +
                     "): stop it before a restore");
  const BoardSettings settings = ReadBoardIni(directory / kBoardIniFile);
  for (int node = 1; node <= settings.nodes; ++node) {
    if (NodeLock::InUse(directory / settings.system, node))
      throw BoardError("node " + std::to_string(node) + " is in use: end it before a restore");
  }
  if (const StoreSettings store = ReadStoreSettings(directory / kBoardIniFile); store.kind == StoreKind::Postgresql) {
    const fs::path kept = directory / kPgBeforeRestore;
    const bool replaced =
        RestorePgDatabase(store.url, StorePassword(directory, store), fs::absolute(command.file), kept);
    OpenStore(directory, store, StoreOpening::Migrated); // a backup of an older board is brought up to this one
    Board board = Board::Open(directory);
    LogSysopChange(board);
    std::cout << "restored the PostgreSQL database from " << command.file;
    if (replaced) std::cout << "; the board it replaced is " << kPgBeforeRestore;
    std::cout << "\n";
    return;
  }
  const fs::path database = directory / "board.db";
  RestoreDatabase(database, fs::absolute(command.file));
  Board board = Board::Open(directory); // a copy from an older board is migrated here
  LogSysopChange(board);
  std::cout << "restored board.db from " << command.file << "; the board it replaced is board.db.before-restore\n";
}

} // namespace

void AddBackupCommands(CLI::App &app) {
  static BackupCommand backup;
  CLI::App *make = app.add_subcommand("backup", "copy board.db (or the PostgreSQL database) while the board runs, checked, mode 600");
  BoardOption(make, backup.board);
  make->add_option("FILE", backup.file, "the copy")->required();
  make->callback([] { Backup(backup); });
  CLI::App *restore = app.add_subcommand("restore", "put a copy from board backup in place of board.db (or the database)");
  BoardOption(restore, backup.board);
  restore->add_option("FILE", backup.file, "the copy")->required();
  restore->callback([] { Restore(backup); });
}

} // namespace board::cli
