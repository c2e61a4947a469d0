// The sysop's errors: a bad argument, a board or user that is not there, a file that is
// not a module. The command line turns each into one line and exit code 2.
#pragma once

#include <stdexcept>
#include <string>

namespace board {

class BoardError : public std::runtime_error {
public:
  explicit BoardError(const std::string &message) : std::runtime_error(message) {}
};

} // namespace board
