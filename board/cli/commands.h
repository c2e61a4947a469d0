// The command line: every command group (CLI11). Every bad argument is a
// BoardError; main turns it into one line and exit code 2.
#pragma once

namespace board {

int RunCommandLine(int argc, char **argv);

} // namespace board
