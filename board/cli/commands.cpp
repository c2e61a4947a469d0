/*
 * Builds the CLI11 command tree from the groups' Add functions, checks the words against it, then
 * lets CLI11 parse them, which runs the chosen command's callback. The helpers before CheckWords
 * list or name parts of that tree for its error messages. RunCommandLine needs the tree complete
 * before CheckWords walks it, and the words stored before parsing, because a command may log them.
 * Bad words leave as a BoardError, while help, version and a command line with no command return
 * an exit code.
 */
#include "board/cli/commands.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "board/cli/command_support.h"
#include "board/common/error.h"

#ifndef BOARD_VERSION
#define BOARD_VERSION "unknown"
#endif

namespace board {
namespace {

std::vector<CLI::App *> CommandsOf(CLI::App *command) {
  // The filter matters: without one CLI11 returns only the subcommands already parsed, which
  // before parse() is none.
  return command->get_subcommands([](CLI::App *) { return true; });
}

// "user add" for board user add; "" for board itself.
std::string CommandPath(const CLI::App *command) {
  std::string path;
  // Climbs towards the root, putting each name in front: "add" becomes "user add". The root has no
  // parent and is left out.
  for (const CLI::App *at = command; at != nullptr && at->get_parent() != nullptr; at = at->get_parent())
    path = at->get_name() + (path.empty() ? "" : " " + path);
  return path;
}

std::string Of(const CLI::App *command) {
  return command->get_parent() == nullptr ? "" : " of \"" + CommandPath(command) + "\"";
}

std::string NamesOf(const std::vector<CLI::App *> &commands) {
  std::string names;
  for (const CLI::App *command : commands) names += (names.empty() ? "" : ", ") + command->get_name();
  return names;
}

std::string OptionNames(CLI::App *command) {
  std::string names;
  for (const CLI::Option *option : command->get_options()) {
    for (const std::string &name : option->get_lnames()) names += (names.empty() ? "--" : ", --") + name;
  }
  return names;
}

// Walks the words as CLI11 will, to name an unknown command or option with what there
// is in its place; CLI11's own words for these ("A subcommand is required") say neither.
// Returns the command the words choose.
CLI::App *CheckWords(CLI::App &app, int argc, char **argv) {
  CLI::App *command = &app;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") break;
    if (word.starts_with("--")) {
      // In "--board=x" the '=' is at index 7, so the 5 characters from index 2 give "board".
      std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
      if (name == "help" || name == "version") continue;
      const CLI::Option *known = nullptr;
      for (const CLI::Option *option : command->get_options())
        if (option->check_lname(name)) known = option;
      if (known == nullptr && !CommandsOf(command).empty() && command->get_parent() != nullptr)
        return command; // a command's option before the command: "needs a command"
      if (known == nullptr)
        throw BoardError("unknown option \"--" + name + "\"" + Of(command) + "; the options are " +
                         OptionNames(command));
      // A flag has type size 0 and takes no word. In "--board x" the x is skipped, or it would be
      // looked up as a command.
      if (known->get_type_size() != 0 && word.find('=') == std::string::npos) ++i; // its value
      continue;
    }
    if (word.starts_with("-") && word.size() > 1) continue;
    std::vector<CLI::App *> commands = CommandsOf(command);
    if (commands.empty()) continue; // an argument of the command
    CLI::App *next = nullptr;
    for (CLI::App *candidate : commands)
      if (candidate->check_name(word)) next = candidate;
    if (next == nullptr)
      throw BoardError("unknown command \"" + (CommandPath(command).empty() ? "" : CommandPath(command) + " ") +
                       word + "\"; the commands" + Of(command) + " are " + NamesOf(commands));
    command = next;
  }
  return command;
}

} // namespace

int RunCommandLine(int argc, char **argv) {
  CLI::App app{"board: keeps a board's users and message areas and runs the modules for its callers", "board"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("board ") + BOARD_VERSION);
  cli::AddInitRunCommands(app);
  cli::AddUserCommands(app);
  cli::AddAreaCommands(app);
  cli::AddNodeCommands(app);
  cli::AddMsgCommands(app);
  cli::AddQwkCommands(app);
  cli::AddLogCommands(app);
  cli::AddSshCommands(app);
  cli::AddBansCommands(app);
  cli::AddStoreCommands(app);
  cli::SetCommandWords(argc, argv);

  bool helpOrVersion = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // Help or version wins over a missing command, but not over an unknown one, since CheckWords
    // still runs.
    helpOrVersion = helpOrVersion || word == "--help" || word == "-h" || word == "--version";
  }
  CLI::App *chosen = CheckWords(app, argc, argv);
  if (!helpOrVersion && !CommandsOf(chosen).empty()) {
    if (chosen == &app) {
      std::cerr << app.help();
      return 2;
    }
    throw BoardError("\"" + CommandPath(chosen) + "\" needs a command: " + NamesOf(CommandsOf(chosen)));
  }

  // The help and version exceptions derive from ParseError too, so their handlers have to stand
  // before its own; after it they would become BoardErrors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp &help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion &version) {
    return app.exit(version);
  } catch (const CLI::ParseError &error) {
    throw BoardError(error.what());
  }
  return 0;
}

} // namespace board
