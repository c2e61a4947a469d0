// Reads ZEPHYR.ON, the node activity file the modules write: one 31-byte record per node
// (the activity text in code page 437, zero-terminated), node 1 first.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace board {

// The activity text of nodes 1..nodeCount in UTF-8; "" where the record is empty or the
// file does not reach it.
std::vector<std::string> ReadNodeActivity(const std::filesystem::path &file, int nodeCount);

} // namespace board
