// A failure of the store's database itself (not of what was asked of it): where it is,
// what the database said, and what the sysop can do about it. Each store's own error
// type derives from it, so the command line and the server need not know which store.
#pragma once

#include <string>

#include "board/common/error.h"

namespace board {

class StoreError : public Error {
public:
  using Error::Error;
  virtual std::string Where() const = 0;   // the file, or the database's address
  virtual std::string Message() const = 0; // without Where
  virtual std::string Advice() const = 0;  // in a few words
};

} // namespace board
