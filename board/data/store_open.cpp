/*
 * Turns a board directory and its store settings into an open Store: a SQLite file inside the
 * directory, or else a PostgreSQL database. On the PostgreSQL path the URL is checked first, then
 * the password file is read, and PgStore::Open comes last, so a refusal in either step ends the
 * call before a connection is tried. OpenFtnStore works on a Store that is already open and picks
 * the matching record store by its dynamic type.
 */
#include "board/data/store_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include "board/common/error.h"
#include "board/data/ftn_store.h"
#include "board/data/postgresql/pg_ftn_store.h"
#include "board/data/postgresql/pg_store.h"
#include "board/data/sqlite_ftn_store.h"
#include "board/data/sqlite_store.h"

namespace board {

namespace fs = std::filesystem;

// Declared in ftn_store.h; here, where both backends are known.
std::unique_ptr<FtnStore> OpenFtnStore(Store &store) {
  if (auto *sqlite = dynamic_cast<SqliteStore *>(&store)) return std::make_unique<SqliteFtnStore>(sqlite->Connection());
  if (auto *postgresql = dynamic_cast<PgStore *>(&store)) return std::make_unique<PgFtnStore>(*postgresql);
  throw BoardError("this board's store keeps no network records");
}

std::optional<std::string> StorePassword(const fs::path &directory, const StoreSettings &settings) {
  if (settings.passwordFile.empty()) return std::nullopt;
  // A relative path counts from the board directory, not from the process's working directory.
  const fs::path file = settings.passwordFile.is_absolute() ? settings.passwordFile : directory / settings.passwordFile;
  // The board's account owns the board directory (a board still to be made: whoever makes it).
  struct stat owner {};
  const unsigned account = ::stat(directory.c_str(), &owner) == 0 ? owner.st_uid : ::geteuid();
  return pg::ReadPasswordFile(file.string(), account);
}

void CheckStoreUrl(const std::string &url) { pg::RefusePasswordInUrl(url); }

std::unique_ptr<Store> OpenStore(const fs::path &directory, const StoreSettings &settings, StoreOpening how) {
  if (settings.kind == StoreKind::Sqlite) {
    // Only Made is told apart here: Existing, Either and Migrated all take the Open below.
    if (how == StoreOpening::Made) return SqliteStore::Create(directory / kBoardDb);
    return SqliteStore::Open(directory / kBoardDb);
  }
  CheckStoreUrl(settings.url);
  const std::optional<std::string> password = StorePassword(directory, settings);
  PgStore::Schema schema = PgStore::Schema::Existing;
  if (how == StoreOpening::Made) schema = PgStore::Schema::Made;
  if (how == StoreOpening::Either) schema = PgStore::Schema::Either;
  if (how == StoreOpening::Migrated) schema = PgStore::Schema::Migrated;
  return PgStore::Open(settings.url, password, schema);
}

} // namespace board
