/*
 * Puts one store interface over two backends, with the data in a directory of its own for SQLite
 * and in a database of its own on the shared server for PostgreSQL. The waiting and cutting
 * methods act from outside the store, through the server's own query connection.
 */
#include "tests/support/store_under_test.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "board/data/postgresql/pg_store.h"
#include "board/data/sqlite_store.h"
#include "tests/support/postgres_server.h"

namespace support {

namespace fs = std::filesystem;

std::string BackendName(const testing::TestParamInfo<Backend> &info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}

StoreUnderTest::StoreUnderTest(Backend backend) : backend_(backend) {
  if (backend == Backend::Sqlite) {
    std::string pattern = (fs::temp_directory_path() / "store_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
    directory_ = pattern;
    store_ = board::SqliteStore::Create(directory_ / "board.db");
  } else {
    PostgresServer &server = PostgresServer::Shared();
    url_ = server.FreshDatabase();
    store_ = board::PgStore::Open(url_, server.Password(), board::PgStore::Schema::Made);
  }
}

StoreUnderTest::~StoreUnderTest() {
  // The store's handle closes first, so its data is not removed while this object still has it
  // open.
  store_.reset();
  if (backend_ == Backend::Sqlite) {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  } else {
    PostgresServer::Shared().Drop(url_);
  }
}

std::unique_ptr<board::Store> StoreUnderTest::Another() const {
  if (backend_ == Backend::Sqlite) return board::SqliteStore::Open(directory_ / "board.db");
  return board::PgStore::Open(url_, PostgresServer::Shared().Password());
}

bool StoreUnderTest::WaitForAWaitingWriter() const {
  if (backend_ != Backend::Postgresql) return true;
  const std::string name = url_.substr(url_.rfind('/') + 1);
  PostgresServer &server = PostgresServer::Shared();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Counts the sessions of this database that wait for a lock, asking again until one shows up.
  // The deadline is checked after each query, so at least one is made.
  while (server.Count("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = '" + name +
                      "'") == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

void StoreUnderTest::CutConnections() const {
  const std::string name = url_.substr(url_.rfind('/') + 1);
  // Count connects to the cluster's own database by default, so its session is not among those it
  // ends.
  PostgresServer::Shared().Count("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" +
                                 name + "'");
}

} // namespace support
