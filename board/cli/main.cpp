// board: keeps a board's data and runs the modules for its callers.
#include <cerrno>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "board/cli/commands.h"
#include "board/common/error.h"
#include "board/common/visible_text.h"
#include "board/data/store_error.h"

namespace {

std::string FileAdvice(const std::error_code &code) {
  switch (code.value()) {
  case EACCES:
  case EPERM:
    return "check its permissions and that this user may write there";
  case EROFS:
    return "that file system is read-only: choose another place";
  case ENOSPC:
  case EDQUOT:
    return "the disk is full: free some space and try again";
  case ENOENT:
  case ENOTDIR:
    return "check the path";
  case EEXIST:
    return "move it away or choose another name";
  default:
    return "check the path and the disk";
  }
}

} // namespace

int main(int argc, char **argv) {
  try {
    return board::RunCommandLine(argc, argv);
  } catch (const board::BoardError &error) {
    // An error may carry a name or a path from outside: nothing in it acts on the terminal.
    std::cerr << "board: " << board::VisibleText(error.what(), true) << "\n";
    return 2;
  } catch (const board::StoreError &error) {
    std::cerr << "board: " << error.Where() << ": " << error.Message() << "; " << error.Advice() << "\n";
    return 2;
  } catch (const std::filesystem::filesystem_error &error) {
    // what() is "filesystem error: cannot create directories: <reason> [<path>]".
    std::string what = error.what();
    std::string operation = "cannot use";
    if (size_t start = what.find(": "); start != std::string::npos) {
      size_t end = what.find(": ", start + 2);
      if (end != std::string::npos) operation = what.substr(start + 2, end - start - 2);
    }
    std::cerr << "board: " << operation << " " << board::VisibleText(error.path1().string()) << ": " << error.code().message() << "; "
              << FileAdvice(error.code()) << "\n";
    return 2;
  } catch (const std::exception &error) {
    std::cerr << "board: " << board::VisibleText(error.what(), true) << "\n";
    return 1;
  }
}
