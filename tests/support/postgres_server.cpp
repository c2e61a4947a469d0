/*
 * Runs one throwaway PostgreSQL server for a test program and hands out databases on it. The
 * constructor makes a temporary directory, forks a watcher, then runs initdb and pg_ctl through
 * AsServer, which drops root first. The watcher, not the destructor, stops the server and deletes
 * the directory, once the write end of its pipe is closed, be it by the destructor or by the death
 * of the program. FreshDatabase, Count and Drop go through Admin, which opens a connection for
 * each statement.
 */
#include "tests/support/postgres_server.h"

#include <arpa/inet.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "tests/support/hand_over.h"

namespace support {
namespace {

namespace fs = std::filesystem;

constexpr char kBin[] = "/usr/lib/postgresql/15/bin/";

// Binds to port 0, as the zeroed address has it, so the kernel picks a free port, and getsockname
// reads it back. The port is free again once the socket closes, so another program can take it
// before the server does; the constructor tries again for that.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    throw std::runtime_error("no free loopback port");
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string RandomPassword() {
  std::random_device random;
  constexpr char kLetters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string password;
  for (int i = 0; i < 24; ++i) password += kLetters[random() % (sizeof kLetters - 1)];
  return password;
}

// The one number a statement returns (0 for one that returns no rows).
int64_t Admin(const PostgresServer &server, const std::string &statement, std::string url = {}) {
  if (url.empty()) url = server.Url("postgres");
  const char *keys[] = {"dbname", "password", nullptr};
  const char *values[] = {url.c_str(), server.Password().c_str(), nullptr};
  // The last argument, 1, makes libpq read dbname as a whole connection URL; the password goes
  // beside it, as Url leaves it out.
  PGconn *conn = PQconnectdbParams(keys, values, 1);
  std::string failure;
  int64_t number = 0;
  if (PQstatus(conn) != CONNECTION_OK) {
    failure = PQerrorMessage(conn);
  } else {
    PGresult *result = PQexec(conn, statement.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
      number = std::stoll(PQgetvalue(result, 0, 0));
    } else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      // Copied into a string before PQclear frees the message; the throw waits until the
      // connection is closed.
      failure = PQresultErrorMessage(result);
    }
    PQclear(result);
  }
  PQfinish(conn);
  if (!failure.empty()) throw std::runtime_error(statement + ": " + failure);
  return number;
}

} // namespace

PostgresServer &PostgresServer::Shared() {
  static PostgresServer server;
  return server;
}

PostgresServer::PostgresServer() {
  std::string pattern = (fs::temp_directory_path() / "postgres_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
  top_ = pattern;
  password_ = RandomPassword();
  {
    std::ofstream(top_ / "pwfile") << password_ << "\n";
  }
  fs::permissions(top_ / "pwfile", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  // Comes after pwfile is written, so that in a run as root it changes owner too and initdb, no
  // longer root, can read it.
  HandOverToServer(top_, top_);
  // Comes before initdb, so a program that dies halfway still has its directory removed; top_ must
  // be set by now, as the watcher works on its own copy of this object.
  StartWatcher();
  AsServer({std::string(kBin) + "initdb", "-D", (top_ / "data").string(), "-U", account_, "--pwfile",
            (top_ / "pwfile").string(), "-A", "scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync", "-N"});
  fs::remove(top_ / "pwfile");
  // A port another program takes between our look and the server's bind: take another.
  for (int attempt = 0;; ++attempt) {
    port_ = FreeLoopbackPort();
    const std::string options = "-p " + std::to_string(port_) + " -k " + top_.string() +
                                " -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off"
                                " -c full_page_writes=off -c max_connections=300";
    try {
      AsServer({std::string(kBin) + "pg_ctl", "-D", (top_ / "data").string(), "-l", (top_ / "log").string(), "-o",
                options, "-w", "-t", "60", "start"});
      break;
    } catch (const std::runtime_error &) {
      // Attempts 0, 1 and 2 each look for a port anew; the third failure goes to the caller.
      if (attempt == 2) throw;
    }
  }
}

PostgresServer::~PostgresServer() {
  ::close(watcher_);
  int status = 0;
  while (::waitpid(watcherPid_, &status, 0) < 0 && errno == EINTR) {
  }
}

// A test program that crashes or is killed runs no destructor: a child that outlives it by
// a moment, reading a pipe only the program holds, stops the server when the pipe closes.
void PostgresServer::StartWatcher() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  watcherPid_ = ::fork();
  if (watcherPid_ < 0) throw std::runtime_error("cannot fork");
  if (watcherPid_ == 0) {
    ::close(ends[1]);
    ::setpgid(0, 0); // out of the test's process group, so its ^C reaches us only through the pipe
    char byte;
    while (::read(ends[0], &byte, 1) != 0 && errno == EINTR) {
    }
    try {
      // pg_ctl finds the server by its data directory, so the port, chosen after the fork, is not
      // needed. Immediate mode does not wait for clients to leave.
      AsServer({std::string(kBin) + "pg_ctl", "-D", (top_ / "data").string(), "-m", "immediate", "-w", "stop"});
    } catch (const std::exception &) {
      // Never started, or already gone: the directory goes all the same.
    }
    std::error_code ignored;
    fs::remove_all(top_, ignored);
    ::_exit(0);
  }
  ::close(ends[0]);
  watcher_ = ends[1];
}

void PostgresServer::AsServer(const std::vector<std::string> &command) const {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("cannot fork");
  if (child == 0) {
    if (::geteuid() == 0) {
      // Groups go first: after setuid the process may no longer change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
    }
    std::vector<char *> argv;
    for (const std::string &word : command) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      ::dup2(quiet, STDOUT_FILENO);
      ::dup2(quiet, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(command[0] + " failed (see " + (top_ / "log").string() + ")");
}

std::string PostgresServer::Url(const std::string &database) const {
  return "postgresql://" + account_ + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresServer::FreshDatabase() {
  // Process id and counter keep names apart, as in board_4711_1 and board_4711_2; with only
  // lower-case letters, digits and underscores they need no quoting.
  const std::string name = "board_" + std::to_string(::getpid()) + "_" + std::to_string(++made_);
  Admin(*this, "CREATE DATABASE " + name);
  return Url(name);
}

int64_t PostgresServer::Count(const std::string &query, const std::string &url) { return Admin(*this, query, url); }

void PostgresServer::Drop(const std::string &url) {
  const std::string name = url.substr(url.rfind('/') + 1);
  // Sent from the postgres database, since one cannot be dropped from a session of its own; FORCE
  // ends other sessions still on it.
  Admin(*this, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

} // namespace support
