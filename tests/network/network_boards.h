// Two boards in a temporary directory, A (21:1/100) and B (21:1/200), linked to each other
// with a packet password and sharing the echo ZEPHYR.TEST in area 9 and netmail in area 10.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "board/data/board_directory.h"
#include "board/data/ftn_store.h"
#include "tests/support/store_under_test.h"

namespace nettest {

namespace fs = std::filesystem;

inline constexpr char kPassword[] = "s3cret";

// On PostgreSQL each board has a fresh database of its own on the test program's server,
// dropped at the end.
class NetworkBoards {
public:
  explicit NetworkBoards(support::Backend backend = support::Backend::Sqlite);
  ~NetworkBoards();
  NetworkBoards(const NetworkBoards &) = delete;
  NetworkBoards &operator=(const NetworkBoards &) = delete;

  fs::path Temporary() const { return temporary_; }
  fs::path A() const { return temporary_ / "a"; }
  fs::path B() const { return temporary_ / "b"; }
  // Plays binkd: the bundles A's flow files name move into B's inbound (or back).
  static int Carry(const fs::path &from, const fs::path &to);

private:
  fs::path temporary_;
  std::vector<std::string> databases_;
};

// The store for a new network board: board.db, or a fresh database on the test program's
// PostgreSQL (its URL added to `made`, its password in `temporary`/pg-password).
board::StoreSettings NetworkStore(support::Backend backend, const fs::path &temporary, std::vector<std::string> &made);
void DropNetworkStores(std::vector<std::string> &made);

// Makes a board at `directory` with address `own` linked to `link`, the echo in area 9
// and netmail in area 10, a user Bob. A board on PostgreSQL keeps its own copy of the
// password file, so it goes with the board when the board is handed over.
void MakeNetworkBoard(const fs::path &directory, const std::string &own, const std::string &link, const std::string &linkHost = {},
                      const std::string &binkp = {}, const board::StoreSettings &store = {});

std::string ReadFile(const fs::path &file);
void WriteFile(const fs::path &file, const std::string &bytes);

} // namespace nettest
