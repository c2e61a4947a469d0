// What the command groups share: the --board option, the parsers of flags and access
// words, the checks of names, the password prompt.
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "board/data/board_directory.h"
#include "board/data/new_users.h"

namespace board::cli {

constexpr size_t kMaxAreaName = 80;
// What MARKLIST's picker shows of an area name.
constexpr size_t kPickerAreaName = 30;

// Where the module files are: beside the executable in a build tree, else where they
// were installed.
std::filesystem::path BuiltModules();

uint32_t ParseFlags(const std::string &text);
std::array<uint16_t, 3> ParseAccess(const std::string &text);
bool HasControlBytes(const std::string &text);
// Refuses a name that is not one; warns on standard error when the picker shows less of it.
void CheckAreaName(const std::string &name);
UserRow FindUser(Board &board, const std::string &name);
// The password from standard input, without echo on a terminal.
std::string ReadPassword();
void BoardOption(CLI::App *command, std::string &board);

// The words the command line was given, kept for the log line of a sysop's change.
void SetCommandWords(int argc, char **argv);
// The operating-system user running this command (and who ran sudo, if it is sudo).
std::string OsUser();
// Logs the change the command made, as the command line said it (without --board).
void LogSysopChange(Board &board);

// Each group adds its subcommands to the app.
void AddInitRunCommands(CLI::App &app);
void AddUserCommands(CLI::App &app);
void AddAreaCommands(CLI::App &app);
void AddNodeCommands(CLI::App &app);
void AddMsgCommands(CLI::App &app);
void AddQwkCommands(CLI::App &app);
void AddLogCommands(CLI::App &app);
void AddSshCommands(CLI::App &app);
void AddBansCommands(CLI::App &app);
void AddStoreCommands(CLI::App &app);

} // namespace board::cli
