/*
 * Reads the whole activity file into memory and cuts it into fixed-size records, one UTF-8 text
 * per node. A file that cannot be opened reads as empty, so the result still has nodeCount
 * entries.
 */
#include "board/node_file.h"

#include <fstream>
#include <iterator>

#include "board/cp437.h"

namespace board {
namespace {

constexpr size_t kRecordSize = 31;

} // namespace

std::vector<std::string> ReadNodeActivity(const std::filesystem::path &file, int nodeCount) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> texts;
  for (int node = 1; node <= nodeCount; ++node) {
    // Node 1 starts at byte 0, node 3 at byte 62.
    size_t start = static_cast<size_t>(node - 1) * kRecordSize;
    std::string text;
    if (start < bytes.size()) {
      std::string record = bytes.substr(start, kRecordSize);
      // A record without a NUL, or one cut short by the file's end, is taken whole.
      text = record.substr(0, record.find('\0'));
    }
    texts.push_back(Cp437ToUtf8(text));
  }
  return texts;
}

} // namespace board
