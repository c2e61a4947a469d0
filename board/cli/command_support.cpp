/*
 * Holds what the board's subcommands share: finding the modules, opening a board for writing,
 * checking typed values, reading a password and logging a sysop's change. The checks throw
 * BoardError with a message that names the bad input, so callers go on only with usable values.
 * SetCommandWords must run before a command does, because LogSysopChange builds its log line from
 * the words kept there.
 */
#include "board/cli/command_support.h"

#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "board/common/board_log.h"
#include "board/common/cp437.h"
#include "board/common/error.h"
#include "board/common/visible_text.h"
#include "board/common/json.h"
#include "board/data/board_modes.h"

namespace board::cli {

namespace fs = std::filesystem;

fs::path BuiltModules() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) throw SystemError("cannot find the board executable");
  // A build tree's modules/ beside the executable, else where `cmake --install` (or the
  // package) put them, both found from the executable so an installed tree may move.
  fs::path built = (executable.parent_path() / BOARD_MODULES_FROM_EXECUTABLE).lexically_normal();
  fs::path installed = (executable.parent_path() / BOARD_INSTALLED_MODULES_FROM_EXECUTABLE).lexically_normal();
  // The installed directory is chosen only when it has marklist.so and the build tree has not.
  // With neither present the build path is returned, so the caller still gets a path that may not
  // exist.
  if (!fs::is_regular_file(built / "marklist.so", error) && fs::is_regular_file(installed / "marklist.so", error))
    return installed;
  return built;
}

Board OpenToWrite(const std::string &directory) {
  // Before the open, which gives SQLite's companions their modes: the line names them as they were.
  std::error_code error;
  if (fs::is_regular_file(fs::path(directory) / "board.db", error)) CheckDatabaseWritable(fs::absolute(directory));
  Board board = Board::Open(directory);
  board.Data().CheckIntact();
  return board;
}

uint32_t ParseFlags(const std::string &text) {
  errno = 0;
  char *end = nullptr;
  // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so 010 is 8. A leading
  // minus is refused by hand, because strtoull would take it and wrap the value around without an
  // error.
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || text[0] == '-' || errno != 0 || *end != '\0' || value > 0xFFFFFFFFull)
    throw BoardError("--flags: \"" + text + "\" is not a 32-bit flag mask such as 0x0003");
  return static_cast<uint32_t>(value);
}

std::array<uint16_t, 3> ParseAccess(const std::string &text) {
  std::array<uint16_t, 3> words{};
  size_t start = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    size_t comma = text.find(',', start);
    // The first two words must be followed by a comma and the third must not. So "20,0" stops at
    // the second word and "20,0,0,0" at the third, and both reach the throw below.
    if ((i < 2) != (comma != std::string::npos)) break;
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    errno = 0;
    char *end = nullptr;
    unsigned long value = std::strtoul(piece.c_str(), &end, 0);
    if (piece.empty() || piece[0] == '-' || errno != 0 || *end != '\0' || value > 0xFFFF) break;
    words[i] = static_cast<uint16_t>(value);
    if (i == 2) return words;
    start = comma + 1;
  }
  throw BoardError("--access: \"" + text + "\" is not three access words from 0 to 65535 such as 20,0,0");
}

bool HasControlBytes(const std::string &text) {
  // The cast matters where char is signed: the bytes of a UTF-8 character above 0x7F would be
  // negative and pass for control bytes.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

void CheckAreaName(const std::string &name) {
  std::optional<std::string> cp437 = Utf8ToCp437(name);
  // The search for a non-blank comes first and also catches the empty name, so front and back are
  // not called on an empty string. Length is counted in code page 437, one byte a character, not
  // in UTF-8 bytes.
  if (name.find_first_not_of(' ') == std::string::npos || HasControlBytes(name) || !cp437 ||
      cp437->size() > kMaxAreaName || name.front() == ' ' || name.back() == ' ')
    throw BoardError("\"" + name +
                     "\" is not an area name (1 to 80 characters of code page 437, no control characters, no blank "
                     "at either end)");
  // A longer name is still accepted. The cut is made in code page 437, where it cannot split a
  // character.
  if (cp437->size() > kPickerAreaName)
    std::cerr << "board: warning: the area picker shows the first " << kPickerAreaName << " characters only: \""
              << Cp437ToUtf8(cp437->substr(0, kPickerAreaName)) << "\"\n";
}

UserRow FindUser(Board &board, const std::string &name) {
  std::optional<UserRow> user = board.Data().FindUser(name);
  if (!user) throw BoardError("no user \"" + VisibleText(name) + "\" on the board in " + board.Directory().string());
  return *user;
}

std::string ReadPassword() {
  struct termios saved {};
  // Piped input skips the prompt and leaves the terminal settings alone.
  bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Echo goes off before the prompt appears, and TCSAFLUSH drops anything typed ahead, which
    // would have been echoed.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::cerr << "Password: " << std::flush;
  }
  std::string password;
  std::getline(std::cin, password);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The Enter that ended the password was not echoed, so the line is ended here.
    std::cerr << "\n";
  }
  // A line piped with CR LF ends keeps its CR after getline; it is not part of the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) throw BoardError("--password-stdin: no password on standard input");
  return password;
}

void BoardOption(CLI::App *command, std::string &board) {
  command->add_option("--board", board, "the board directory (default: the current directory)");
}

namespace {
std::vector<std::string> commandWords;
} // namespace

// Skips argv[0], the program's own name.
void SetCommandWords(int argc, char **argv) { commandWords.assign(argv + 1, argv + argc); }

std::string OsUser() {
  std::string name;
  if (const passwd *entry = getpwuid(getuid()); entry != nullptr) {
    name = entry->pw_name;
  } else {
    name = "uid " + std::to_string(getuid());
  }
  // Under sudo the user ID is root's, so the caller is added from SUDO_USER, as in "root (sudo by
  // alice)".
  if (const char *sudo = std::getenv("SUDO_USER"); sudo != nullptr && *sudo != '\0' && name != sudo)
    name += " (sudo by " + std::string(sudo) + ")";
  return name;
}

// Logs the command as typed, without the board directory: area add --board /b 7 "Local Events"
// becomes area add 7 "Local Events". Call it after the change has succeeded.
void LogSysopChange(Board &board) {
  std::string line;
  for (size_t i = 0; i < commandWords.size(); ++i) {
    const std::string &word = commandWords[i];
    if (word == "--board") {
      // Skips the directory, which is a word of its own in this form.
      ++i;
      continue;
    }
    if (word.starts_with("--board=")) continue;
    // Empty words and words with blanks or quotes are quoted, so the log shows where each one
    // begins and ends.
    bool quote = word.empty() || word.find_first_of(" \"'") != std::string::npos;
    line += (line.empty() ? "" : " ") + (quote ? JsonString(word) : word);
  }
  BoardLog(board.LogFile(), 0).Sysop(OsUser(), line);
}

} // namespace board::cli
