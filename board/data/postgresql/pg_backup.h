// A board's PostgreSQL database backed up and put back with Debian's pg_dump, pg_restore
// and psql (postgresql-client-15), run without a shell: the URL's host, port and user as
// arguments of their own, the password in a 0600 pgpass file of the run's own that
// PGPASSFILE names (never on a command line or in the environment).
//
// A backup is a custom-format dump, 0600 from its first byte, put in place only once
// pg_restore --list reads it back and it holds the board's board_schema row. A restore
// takes only a dump of this board (the board_id in board_schema) into the board's own
// database or an empty one, in one transaction that first drops the board's tables, so
// nothing of the board it replaces is left mixed in.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace board {

struct PgDumpFacts {
  std::string boardId;
  int version = 0;     // the schema's
  size_t entries = 0;  // pg_restore --list's
};

// Throws BoardError unless `file` is a board's custom-format dump pg_restore reads.
PgDumpFacts CheckPgDump(const std::filesystem::path &file);

// Dumps the database at `url` to `copy` (replaced only once the new one is whole and checked).
PgDumpFacts BackUpPgDatabase(const std::string &url, const std::optional<std::string> &password,
                             const std::filesystem::path &copy);

// Puts the dump `copy` in place of what the database at `url` holds, refused when the
// database holds another board or other tables, or another connection is on it (a board
// served on some machine). What it held is first dumped to `kept` (when there was a board:
// then true).
bool RestorePgDatabase(const std::string &url, const std::optional<std::string> &password,
                       const std::filesystem::path &copy, const std::filesystem::path &kept);

} // namespace board
