// A store of a test's own on either backend: a board.db in a temporary directory, or a
// fresh database on the test program's PostgreSQL; removed or dropped at the end. Another()
// opens a second handle on the same data, as a second node (or machine) does.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "board/data/store.h"

namespace support {

enum class Backend { Sqlite, Postgresql };

inline constexpr Backend kBackends[] = {Backend::Sqlite, Backend::Postgresql};

std::string BackendName(const testing::TestParamInfo<Backend> &info);

class StoreUnderTest {
public:
  explicit StoreUnderTest(Backend backend);
  ~StoreUnderTest();
  StoreUnderTest(const StoreUnderTest &) = delete;
  StoreUnderTest &operator=(const StoreUnderTest &) = delete;

  board::Store &operator*() { return *store_; }
  board::Store *operator->() { return store_.get(); }
  board::Store *get() { return store_.get(); }
  std::unique_ptr<board::Store> Another() const;
  void Close() { store_.reset(); }
  Backend Kind() const { return backend_; }
  // True once another handle waits for a row this one holds, false when none came to wait
  // within 30 s (PostgreSQL; SQLite's writers queue on the file's lock, which Begin took
  // whole, so this is true at once).
  bool WaitForAWaitingWriter() const;
  // PostgreSQL only: every connection to the database is cut, as a server that went away.
  void CutConnections() const;

private:
  Backend backend_;
  std::filesystem::path directory_; // SQLite's
  std::string url_;                 // PostgreSQL's
  std::unique_ptr<board::Store> store_;
};

} // namespace support
