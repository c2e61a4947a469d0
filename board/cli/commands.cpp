#include "board/cli/commands.h"

#include <CLI/CLI.hpp>

#include "board/cli/command_support.h"
#include "board/common/error.h"

namespace board {

int RunCommandLine(int argc, char **argv) {
  CLI::App app{"board: keeps a board's users and message areas and runs the modules for its callers"};
  app.require_subcommand(1);
  cli::AddInitRunCommands(app);
  cli::AddUserCommands(app);
  cli::AddAreaCommands(app);
  cli::AddNodeCommands(app);
  cli::AddMsgCommands(app);
  cli::AddQwkCommands(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp &help) {
    return app.exit(help);
  } catch (const CLI::ParseError &error) {
    throw BoardError(error.what());
  }
  return 0;
}

} // namespace board
