// Started as root, `board serve` becomes the owner of the board directory and never serves
// callers as root. A test run as root therefore gives its board to "nobody" (and lets it
// into the temporary directory) before it serves it; otherwise this does nothing.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace support {

inline constexpr uid_t kNobody = 65534;

inline void HandOverToServer(const std::filesystem::path &temporary, const std::filesystem::path &board) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) return;
  fs::permissions(temporary, fs::perms::others_exec, fs::perm_options::add);
  auto give = [](const fs::path &path) {
    if (::lchown(path.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("cannot hand over " + path.string());
  };
  give(board);
  for (const auto &entry : fs::recursive_directory_iterator(board)) give(entry.path());
}

} // namespace support
