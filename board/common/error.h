// The board's errors, all of one base, so each is caught by its kind and a database
// failure is never caught as something else. The command line turns a BoardError or a
// StoreError (data/store_error.h) into one line and exit code 2, anything else into exit
// code 1.
#pragma once

#include <stdexcept>
#include <string>

namespace board {

class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The sysop's errors: a bad argument, a board or user that is not there, a file that is
// not a module.
class BoardError : public Error {
public:
  explicit BoardError(const std::string &message) : Error(message) {}
};

// What the board needs and the system would not give: a lock, a socket pair, a library
// that will not start.
class SystemError : public Error {
public:
  explicit SystemError(const std::string &message) : Error(message) {}
};

} // namespace board
