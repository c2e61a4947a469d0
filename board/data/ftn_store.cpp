/*
 * Chooses the network records' implementation by the dynamic type of the board's store,
 * SqliteStore or PgStore, and throws BoardError for a store of another kind.
 */
#include "board/data/ftn_store.h"

#include "board/common/error.h"
#include "board/data/postgresql/pg_ftn_store.h"
#include "board/data/sqlite_ftn_store.h"
#include "board/data/sqlite_store.h"

namespace board {

std::unique_ptr<FtnStore> OpenFtnStore(Store &store) {
  if (auto *sqlite = dynamic_cast<SqliteStore *>(&store)) return std::make_unique<SqliteFtnStore>(sqlite->Connection());
  if (auto *postgresql = dynamic_cast<PgStore *>(&store)) return std::make_unique<PgFtnStore>(*postgresql);
  throw BoardError("this board's store keeps no network records");
}

} // namespace board
