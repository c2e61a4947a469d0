/*
 * Opens an existing board directory and makes a new one. Open checks the files, reads the store's
 * settings and then the board's, and hands the results to a Board that owns the store. Init checks
 * what it can before it writes, then creates files and directories while an Undo records them; an
 * exception on the way removes them again, until Keep at the very end.
 */
#include "board/data/board_directory.h"

#include "board/common/node_lock.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "board/data/demo_board.h"
#include "board/data/new_users.h"
#include "board/data/postgresql/pg_store.h"
#include "board/data/store_open.h"
#include "board/common/board_file.h"
#include "board/common/error.h"

namespace board {
namespace {

namespace fs = std::filesystem;

constexpr char kMarklistIniTemplate[] =
    "; MARKLIST's forced areas: the user's MARKLIST key (`board user set NAME --key K`),\n"
    "; then the areas that are always on for users with that key, such as\n"
    ";\n"
    "; 1 = 1,5,12\n";

void WriteFile(const fs::path &file, const std::string &text, mode_t mode = kPrivateFile) {
  WriteBoardFile(file, text, mode);
}

// A directory made with `mode` whatever the umask.
void MakeOwnDirectory(const fs::path &directory, fs::perms mode) {
  fs::create_directory(directory);
  fs::permissions(directory, mode, fs::perm_options::replace);
}

// Removes what an unfinished init made, newest first, unless Keep was called.
class Undo {
public:
  ~Undo() {
    if (keep_) return;
    std::error_code ignored;
    // The error_code form does not throw on a failed removal, which matters in a destructor that
    // may run during an exception.
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) fs::remove_all(*made, ignored);
  }
  void Made(const fs::path &path) { made_.push_back(path); }
  void Keep() { keep_ = true; }

private:
  std::vector<fs::path> made_;
  bool keep_ = false;
};

void MakeDirectory(const fs::path &directory, Undo &undo) {
  // A directory that was there already keeps its mode and is not recorded, so a failed init does
  // not remove it.
  if (fs::exists(directory)) {
    if (!fs::is_directory(directory)) throw BoardError(directory.string() + " is not a directory");
    return;
  }
  // Climbs to the topmost missing directory, so that undoing takes away the whole new chain: for
  // /srv/a/b where just /srv exists, /srv/a is recorded.
  fs::path missing = directory;
  while (!missing.parent_path().empty() && !fs::exists(missing.parent_path()) && missing.parent_path() != missing)
    missing = missing.parent_path();
  fs::create_directories(directory);
  undo.Made(missing);
  fs::permissions(directory, kBoardDirectoryMode, fs::perm_options::replace);
}

} // namespace

Board Board::Open(const fs::path &directory) {
  std::error_code error;
  fs::path absolute = fs::absolute(directory, error);
  if (error || !fs::is_directory(absolute)) throw BoardError("no board directory " + directory.string());
  if (!fs::is_regular_file(absolute / kBoardIniFile))
    throw BoardError(directory.string() + " holds no board (no board.ini and board.db; see board init)");
  // Read before board.db is looked for, because a PostgreSQL board has no such file.
  const StoreSettings store = ReadStoreSettings(absolute / kBoardIniFile);
  if (store.kind == StoreKind::Sqlite && !fs::is_regular_file(absolute / kBoardDb))
    throw BoardError(directory.string() + " holds no board (no board.ini and board.db; see board init)");
  BoardSettings settings = ReadBoardIni(absolute / kBoardIniFile);
  return Board(absolute.lexically_normal(), settings, OpenStore(absolute, store));
}

void Board::Init(const fs::path &directory, int nodes, bool demo, const fs::path &builtModules, bool demoMessages,
                 const StoreSettings &store) {
  for (const char *name : kModuleNames)
    if (!fs::is_regular_file(builtModules / (std::string(name) + ".so")))
      throw BoardError("the built modules are not in " + builtModules.string() + " (build the project first)");
  if (fs::exists(directory / kBoardIniFile) || fs::exists(directory / kBoardDb))
    throw BoardError(directory.string() + " already holds a board");
  if (nodes < 1 || nodes > kMaxNodes) throw BoardError("--nodes: a node count from 1 to " + std::to_string(kMaxNodes));
  if (store.kind == StoreKind::Postgresql) {
    CheckStoreUrl(store.url);
    // The password itself is dropped here and asked for again below; a failure to get it thus
    // comes before anything is made.
    StorePassword(directory, store);
  }

  Undo undo;
  MakeDirectory(directory, undo);
  BoardSettings settings = demo ? DemoSettings() : BoardSettings{};
  settings.nodes = nodes;

  auto made = [&](const fs::path &path) {
    // Recorded before the path is created, so a half-written file is removed too; removing one
    // that was never made does no harm.
    undo.Made(path);
    return path;
  };
  std::string ini = BoardIniText(settings) + "\n" + NewUsersIniText();
  if (store.kind != StoreKind::Sqlite) ini = WithStoreSection(ini, store);
  WriteFile(made(directory / kBoardIniFile), ini);
  MakeOwnDirectory(made(directory / settings.system), kPrivateDirectoryMode);
  MakeOwnDirectory(made(directory / settings.modules), kPrivateDirectoryMode);
  MakeOwnDirectory(made(directory / settings.logs), kLogDirectoryMode);
  // One zeroed record for each node. Files inside system, modules and logs need no record in Undo,
  // since those directories are removed whole.
  WriteFile(directory / settings.system / NODE_FILE_NAME, std::string(NODE_RECORD_SIZE * static_cast<size_t>(nodes), '\0'));
  for (int node = 1; node <= nodes; ++node) WriteFile(NodeLockPath(directory / settings.system, node), "");
  WriteFile(directory / settings.logs / "board.log", "", kLogFile);
  for (const char *name : kModuleNames) {
    std::string file = std::string(name) + ".so";
    fs::copy_file(builtModules / file, directory / settings.modules / file);
    // Replaces whatever mode the copy got with 0700.
    fs::permissions(directory / settings.modules / file, fs::perms::owner_all, fs::perm_options::replace);
  }
  WriteFile(directory / settings.modules / "marklist.ini", demo ? DemoMarklistIni() : kMarklistIniTemplate);

  // Declared after `undo` and so destroyed before it: the store is closed before its files are
  // removed.
  std::unique_ptr<Store> data;
  bool fresh = true;
  if (store.kind == StoreKind::Sqlite) {
    undo.Made(directory / (std::string(kBoardDb) + "-wal"));
    undo.Made(directory / (std::string(kBoardDb) + "-shm"));
    made(directory / kBoardDb);
    data = OpenStore(directory, store, StoreOpening::Made);
  } else {
    std::unique_ptr<PgStore> shared = PgStore::Open(store.url, StorePassword(directory, store), PgStore::Schema::Either);
    // A second machine joins the board that is there, demo or not, and adds nothing to it.
    fresh = shared->Made();
    data = std::move(shared);
  }
  if (demo && fresh) FillDemoBoard(*data);
  if (demo && fresh && demoMessages) FillDemoMessages(*data);
  undo.Keep();
}

fs::path Board::ModulePath(const std::string &module) const {
  if (module.empty()) throw BoardError("no module named");
  fs::path path = module;
  // A slash or the ending .so makes it a path, taken from the current directory: "marklist" gives
  // marklist.so in the modules directory, "./marklist.so" the file in the current one.
  if (module.find('/') != std::string::npos || path.extension() == ".so") return fs::absolute(path);
  return ModulesDirectory() / (module + ".so");
}

} // namespace board
