// board: keeps a board's data and runs the modules for its callers.
#include <exception>
#include <iostream>

#include "board/cli/commands.h"
#include "board/common/error.h"

int main(int argc, char **argv) {
  try {
    return board::RunCommandLine(argc, argv);
  } catch (const board::BoardError &error) {
    std::cerr << "board: " << error.what() << "\n";
    return 2;
  } catch (const std::exception &error) {
    std::cerr << "board: " << error.what() << "\n";
    return 1;
  }
}
