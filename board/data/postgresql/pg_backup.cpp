/*
 * Backs up, checks and restores a board's PostgreSQL database by running the PostgreSQL client
 * programs as child processes. Each operation makes a RunDirectory, puts its pgpass file and the
 * programs' output there, and goes through RunOrThrow, which turns a nonzero exit into a
 * BoardError. CheckPgDump is shared by both directions: a backup must pass it before it takes its
 * final name, and a restore before the database is contacted. A restore then checks the target,
 * writes the script, backs up the present board and only then replaces anything.
 */
#include "board/data/postgresql/pg_backup.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "board/common/error.h"
#include "board/data/postgresql/pg.h"
#include "board/data/postgresql/pg_store.h"

extern char **environ;

namespace board {
namespace {

namespace fs = std::filesystem;

// A 0700 directory of the run's own for the pgpass file, the programs' output and the
// restore's script; removed with everything in it at the end.
class RunDirectory {
public:
  RunDirectory() {
    std::string pattern = (fs::temp_directory_path() / "board-pg-XXXXXX").string();
    // mkdtemp creates the directory with mode 0700 and writes the chosen name over the X's in
    // `pattern`, so the path is taken from there afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
      throw BoardError("cannot make a directory in " + fs::temp_directory_path().string() + ": " + std::strerror(errno));
    path_ = pattern;
  }
  ~RunDirectory() {
    // With an error_code remove_all reports failure instead of throwing, which a destructor that
    // may run during another exception needs.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  RunDirectory(const RunDirectory &) = delete;
  RunDirectory &operator=(const RunDirectory &) = delete;
  fs::path operator/(const char *name) const { return path_ / name; }

private:
  fs::path path_;
};

// O_EXCL makes an existing file or link an error, so the caller gets a file it created itself; a
// name that may be in use has to be removed first. The fchmod sets exactly 0600 even where the
// umask took bits away from the mode given to open. The caller closes the descriptor.
int MakePrivateFile(const fs::path &file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw BoardError("cannot make " + file.string() + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  return fd;
}

void WritePrivateFile(const fs::path &file, const std::string &text) {
  const int fd = MakePrivateFile(file);
  // A short write counts as a failure. The descriptor is closed before the outcome is judged, so
  // it does not stay open when this throws.
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (::close(fd) != 0 || !whole) throw BoardError("cannot write " + file.string() + ": " + std::strerror(errno));
}

// A file that cannot be opened reads as empty text, which FirstLine then reports as "no message".
std::string ReadAll(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line a program wrote to its stderr, for a one-line error.
std::string FirstLine(const fs::path &file) {
  std::istringstream text(ReadAll(file));
  for (std::string line; std::getline(text, line);)
    if (!line.empty()) return line;
  return "no message";
}

// "key='value'" as libpq reads it: the value quoted, its quotes and backslashes escaped,
// so nothing in a URL's value can add a setting of its own.
std::string Quoted(const std::string &keyword, const std::string &value) {
  std::string text = keyword + "='";
  for (char c : value) {
    // For example, the value a'b under the keyword options becomes options='a\'b'.
    if (c == '\'' || c == '\\') text += '\\';
    text += c;
  }
  return text + "'";
}

// The URL's parts as the client programs' arguments: host, port and user of their own, the
// database and every other setting (sslmode, ...) quoted in one --dbname connection string.
std::vector<std::string> ConnectionArguments(const std::string &url) {
  // Comes first because a keyword without a case of its own below lands in --dbname, and a
  // password there would show on the command line.
  pg::RefusePasswordInUrl(url);
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(url.c_str(), nullptr),
                                                                      &PQconninfoFree);
  if (!options) throw BoardError("[store] url: not a PostgreSQL connection URL");
  std::vector<std::string> arguments;
  std::string rest;
  for (const PQconninfoOption *option = options.get(); option->keyword != nullptr; ++option) {
    // Settings the URL does not give have no value and are left to the program's defaults.
    if (option->val == nullptr) continue;
    const std::string keyword = option->keyword;
    if (keyword == "host") arguments.push_back("--host=" + std::string(option->val));
    else if (keyword == "port") arguments.push_back("--port=" + std::string(option->val));
    else if (keyword == "user") arguments.push_back("--username=" + std::string(option->val));
    else rest += (rest.empty() ? "" : " ") + Quoted(keyword, option->val);
  }
  // The database name is one of the quoted settings. Host db, port 5433, database board and
  // sslmode require give --host=db, --port=5433 and --dbname=dbname='board' sslmode='require'. No
  // shell splits this, so the space inside the last argument is harmless.
  if (!rest.empty()) arguments.push_back("--dbname=" + rest);
  arguments.push_back("--no-password"); // never a prompt: the pgpass file, or nothing
  return arguments;
}

// The password in a pgpass file of the run's own (its ':' and '\' escaped as pgpass reads them).
std::optional<fs::path> PasswordFile(const RunDirectory &run, const std::optional<std::string> &password) {
  if (!password) return std::nullopt;
  // Host, port, database and user are all wildcards, so the line matches whatever the URL names.
  // The password a:b\c is written as a\:b\\c.
  std::string line = "*:*:*:*:";
  for (char c : *password) {
    // A pgpass entry is one line, so a line break would cut the password short.
    if (c == '\n' || c == '\r') throw BoardError("[store] password file: the password holds a line break");
    if (c == ':' || c == '\\') line += '\\';
    line += c;
  }
  // The name is fixed and the file must be new, so this can be called once for each RunDirectory.
  const fs::path file = run / "pgpass";
  WritePrivateFile(file, line + "\n");
  return file;
}

struct Program {
  std::vector<std::string> arguments; // [0] the program, found on PATH
  std::optional<fs::path> passwordFile;
  fs::path out, err;                  // where its stdout and stderr go
};

// Runs it to its end without a shell; its exit status (127: it could not be started).
int Run(const Program &program) {
  std::vector<std::string> environment;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    // Dropped from the inherited environment: libpq prefers PGPASSWORD to a password file, and an
    // inherited PGPASSFILE would compete with this run's, or stand in when there is no password.
    if (variable.starts_with("PGPASSWORD=") || variable.starts_with("PGPASSFILE=")) continue;
    environment.emplace_back(variable);
  }
  if (program.passwordFile) environment.push_back("PGPASSFILE=" + program.passwordFile->string());
  // These arrays hold pointers into `arguments` and `environment`, so both must be complete before
  // this point; growing `environment` later could move its strings. The null at the end of each is
  // what exec stops at.
  std::vector<char *> argv, envp;
  for (const std::string &argument : program.arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  for (const std::string &variable : environment) envp.push_back(const_cast<char *>(variable.c_str()));
  envp.push_back(nullptr);
  // Opened before the fork, so a failure here can still throw in the parent.
  const int out = MakePrivateFile(program.out);
  const int err = MakePrivateFile(program.err);
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    // The opened descriptors are close-on-exec, but the copies dup2 makes are not, so the program
    // keeps its 0, 1 and 2. Input from /dev/null means it reads end of file at once.
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    ::execvpe(argv[0], argv.data(), envp.data());
    // Nothing that allocates between fork and exit: the message in pieces.
    for (const char *piece : {"cannot run ", static_cast<const char *>(argv[0]), ": not found or not runnable\n"})
      (void)!::write(2, piece, std::strlen(piece));
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  if (child < 0) throw BoardError(std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
  int status = 0;
  // A signal can interrupt the wait before the child ends, so it is tried again.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal gets the shell's convention: signal 9 gives 128 + 9 = 137, so it
  // counts as failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs it and throws its first line of stderr when it fails.
std::string RunOrThrow(const Program &program) {
  const std::string name = program.arguments.front();
  // Several programs may share one run's output names, as a restore's pg_restore and psql do, and
  // MakePrivateFile refuses names that exist.
  fs::remove(program.out);
  fs::remove(program.err);
  const int status = Run(program);
  if (status != 0)
    throw BoardError(name + " failed: " + FirstLine(program.err) +
                     (status == 127 ? " (install postgresql-client-15)" : ""));
  return ReadAll(program.out);
}

// The one row of board_schema the dump holds, read from its COPY block.
void ReadSchemaRow(const std::string &script, PgDumpFacts &facts) {
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    // A matching line looks like "COPY public.board_schema (version, board_id) FROM stdin;", with
    // the row on the next line.
    if (!line.starts_with("COPY ") || line.find("board_schema (") == std::string::npos) continue;
    const size_t open = line.find('('), close = line.find(')', open);
    std::vector<std::string> columns;
    // Columns are matched by name, not position, so their order in the table does not matter. For
    // "(version, board_id)" this gives "version" and "board_id", the leading space removed.
    std::istringstream names(line.substr(open + 1, close - open - 1));
    for (std::string name; std::getline(names, name, ',');) {
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      columns.push_back(name);
    }
    std::string row;
    // "\." alone ends a COPY block, so here the table was empty. The facts then keep version 0,
    // which CheckPgDump refuses.
    if (!std::getline(lines, row) || row == "\\.") return;
    std::vector<std::string> values;
    std::istringstream fields(row);
    // COPY's text format separates fields with tabs, in the order of the column list.
    for (std::string value; std::getline(fields, value, '\t');) values.push_back(value);
    for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
      if (columns[i] == "version") facts.version = std::atoi(values[i].c_str());
      if (columns[i] == "board_id") facts.boardId = values[i];
    }
    return;
  }
}

std::string ListOf(const fs::path &file) {
  RunDirectory run;
  // Listing reads the archive's table of contents only, so it needs no database, URL or password.
  return RunOrThrow({{"pg_restore", "--list", "--file=-", file.string()}, std::nullopt, run / "out", run / "err"});
}

} // namespace

PgDumpFacts CheckPgDump(const fs::path &file) {
  if (!fs::is_regular_file(file)) throw BoardError(file.string() + " is no backup to check: no such file");
  PgDumpFacts facts;
  try {
    // Two readings of the file: the list shows that pg_restore can parse it and gives the entry
    // count, without the lines starting with ';', which are comments. The second extracts the data
    // of board_schema alone, to learn whose board it is and of which schema.
    std::istringstream list(ListOf(file));
    for (std::string line; std::getline(list, line);)
      if (!line.empty() && line.front() != ';') ++facts.entries;
    RunDirectory run;
    ReadSchemaRow(RunOrThrow({{"pg_restore", "--data-only", "--table=board_schema", "--file=-", file.string()},
                                   std::nullopt,
                                   run / "out",
                                   run / "err"}),
                  facts);
  } catch (const BoardError &error) {
    throw BoardError(file.string() + " is no board backup pg_restore reads: " + error.what());
  }
  // 0 is the default, left when no row or no version column was found.
  if (facts.version == 0) throw BoardError(file.string() + " is no board backup: it holds no board_schema row");
  if (facts.boardId.empty())
    throw BoardError(file.string() + " is a board of schema " + std::to_string(facts.version) +
                     ", older than board backups: restore it with pg_restore by hand");
  return facts;
}

PgDumpFacts BackUpPgDatabase(const std::string &url, const std::optional<std::string> &password, const fs::path &copy) {
  RunDirectory run;
  // Beside the final name, so that the rename below stays within one file system, where it
  // replaces an earlier copy in a single step. Whatever a previous run left under this name is
  // removed, as MakePrivateFile needs a new file.
  const fs::path partial = copy.string() + ".partial";
  std::error_code ignored;
  fs::remove(partial, ignored);
  ::close(MakePrivateFile(partial)); // 0600 before pg_dump writes a byte (it keeps the file's mode)
  // Removes the partial file on the way out of any throw below, be it from the arguments, pg_dump,
  // the check or the rename. `done` is set only after the rename.
  struct RemoveUnlessDone {
    fs::path file;
    bool done = false;
    ~RemoveUnlessDone() {
      std::error_code ignored;
      if (!done) fs::remove(file, ignored);
    }
  } cleanup{partial};
  std::vector<std::string> arguments = {"pg_dump", "--format=custom", "--file=" + partial.string()};
  for (std::string &argument : ConnectionArguments(url)) arguments.push_back(std::move(argument));
  RunOrThrow({arguments, PasswordFile(run, password), run / "out", run / "err"});
  PgDumpFacts facts;
  try {
    // Checks the partial file, so an earlier copy at the final name stays untouched when the new
    // one fails.
    facts = CheckPgDump(partial);
  } catch (const BoardError &error) {
    throw BoardError(std::string("the copy did not check out, and was removed: ") + error.what());
  }
  if (::rename(partial.c_str(), copy.c_str()) != 0)
    throw BoardError("cannot put the copy at " + copy.string() + ": " + std::strerror(errno));
  cleanup.done = true;
  return facts;
}

bool RestorePgDatabase(const std::string &url, const std::optional<std::string> &password, const fs::path &copy,
                       const fs::path &kept) {
  const PgDumpFacts facts = CheckPgDump(copy);
  // Older schemas are let through; only a dump newer than this program's own schema is refused.
  if (facts.version > PgStore::kSchemaVersion)
    throw BoardError(copy.string() + " was made by a newer board (schema " + std::to_string(facts.version) + ")");
  bool holdsBoard = false;
  {
    // This block's scope closes the connection before the client programs start. It only reads;
    // refusals here leave the database as it was.
    pg::Connection db(url, password);
    // Counts client sessions on this database other than this one; the server's background
    // processes are left out by backend_type.
    const int64_t others = db.Run("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND pid <> pg_backend_pid() AND backend_type = 'client backend'")
                               .Integer(0, 0);
    if (others > 0)
      throw BoardError("the database has " + std::to_string(others) +
                       (others == 1 ? " other connection" : " other connections") +
                       " (a board served on another machine?): stop them before a restore");
    // to_regclass gives null instead of an error when the table does not exist.
    const bool hasSchema = db.Run("SELECT to_regclass('board_schema') IS NOT NULL").Boolean(0, 0);
    if (hasSchema) {
      // A board_schema without a board_id column would make the next query fail, so the column is
      // looked up first. Its id then stays empty and cannot equal the dump's, which CheckPgDump
      // requires to be nonempty, so such a database is refused.
      const bool named = db.Run("SELECT count(*) FROM information_schema.columns WHERE table_schema = current_schema() "
                                "AND table_name = 'board_schema' AND column_name = 'board_id'")
                             .Integer(0, 0) > 0;
      const std::string id = named ? db.Run("SELECT board_id FROM board_schema").Text(0, 0) : std::string();
      if (id != facts.boardId)
        throw BoardError("[store] url: " + url + " holds another board than the one " + copy.string() +
                         " is a backup of: give this board's backup, or an empty database");
      holdsBoard = true;
    } else if (db.Run("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema()").Integer(0, 0) > 0) {
      throw BoardError("[store] url: " + url + " holds no board but other tables; give an empty database");
    }
  }
  RunDirectory run;
  // The script first, whole: psql never runs the half of one pg_restore failed to write, and
  // a restore of the kept copy itself reads it before it is replaced.
  const fs::path script = run / "restore.sql";
  RunOrThrow({{"pg_restore", "--no-owner", "--no-privileges", "--file=" + script.string(), copy.string()},
              std::nullopt,
              run / "out",
              run / "err"});
  // After the script is written and before anything is dropped. If this backup throws, the restore
  // stops with the database unchanged.
  if (holdsBoard) BackUpPgDatabase(url, password, kept);
  // In the same transaction as the script: the board's tables and functions go, so nothing
  // of a newer schema stays beside the restored ones.
  const fs::path drop = run / "drop.sql";
  WritePrivateFile(drop, R"sql(
DO $$DECLARE t record; BEGIN
  FOR t IN SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = current_schema() LOOP
    EXECUTE format('DROP TABLE %I CASCADE', t.tablename);
  END LOOP;
  FOR t IN SELECT p.oid::regprocedure AS name FROM pg_catalog.pg_proc p
           WHERE p.pronamespace = current_schema()::regnamespace AND p.prokind = 'f' LOOP
    EXECUTE format('DROP FUNCTION %s CASCADE', t.name);
  END LOOP;
END$$;
)sql");
  // psql runs the files in the order given, the drop first. ON_ERROR_STOP makes it quit at the
  // first error, and --single-transaction puts both files in one transaction, so an error in the
  // script also undoes the drops.
  std::vector<std::string> arguments = {"psql", "--no-psqlrc", "--quiet", "--set=ON_ERROR_STOP=1", "--single-transaction",
                                        "--file=" + drop.string(), "--file=" + script.string()};
  for (std::string &argument : ConnectionArguments(url)) arguments.push_back(std::move(argument));
  RunOrThrow({arguments, PasswordFile(run, password), run / "out", run / "err"});
  return holdsBoard;
}

} // namespace board
