// A PostgreSQL 15 of the test program's own: initdb and pg_ctl from Debian's postgresql-15,
// run as an unprivileged account (as root: "nobody", as the served boards are handed over),
// a cluster in a temporary directory listening on a free loopback port, with one password
// account made at initdb. It starts at the first Shared() and is stopped and removed when
// the program ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace support {

class PostgresServer {
public:
  static PostgresServer &Shared();

  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer &) = delete;
  PostgresServer &operator=(const PostgresServer &) = delete;

  int Port() const { return port_; }
  const std::string &Account() const { return account_; }
  const std::string &Password() const { return password_; }
  // A new empty database, and the URL of it (the password goes beside it, never in it).
  std::string FreshDatabase();
  std::string Url(const std::string &database) const;
  void Drop(const std::string &url);
  // A query of one number, run as the cluster's superuser on its own connection to the
  // database of `url` (default: the cluster's own "postgres").
  int64_t Count(const std::string &query, const std::string &url = {});

private:
  void AsServer(const std::vector<std::string> &command) const; // runs it as the cluster's account, throws on failure

  void StartWatcher(); // stops the server and removes its directory when this process ends, however it ends

  std::filesystem::path top_;
  int watcher_ = -1; // the pipe whose closing tells the watcher to clean up
  int watcherPid_ = -1;
  int port_ = 0;
  std::string account_ = "board_test";
  std::string password_;
  int made_ = 0;
};

} // namespace support
