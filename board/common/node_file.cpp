#include "board/common/node_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "board/common/cp437.h"
#include "board/common/node_lock.h"

namespace board {
namespace {

constexpr size_t kRecordSize = 31;

std::string ReadAll(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

std::vector<std::string> ReadNodeActivity(const std::filesystem::path &file, int nodeCount) {
  const std::string bytes = ReadAll(file);
  std::vector<std::string> texts;
  for (int node = 1; node <= nodeCount; ++node) {
    size_t start = static_cast<size_t>(node - 1) * kRecordSize;
    std::string text;
    if (start < bytes.size()) {
      std::string record = bytes.substr(start, kRecordSize);
      text = record.substr(0, record.find('\0'));
    }
    for (char &c : text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    texts.push_back(Cp437ToUtf8(text));
  }
  return texts;
}

std::optional<int> CutRecord(const std::filesystem::path &file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error || size % kRecordSize == 0) return std::nullopt;
  return static_cast<int>(size / kRecordSize) + 1;
}

std::vector<int> CleanNodeRecords(const std::filesystem::path &systemDir, int nodeCount) {
  const std::filesystem::path file = systemDir / "ZEPHYR.ON";
  const std::string bytes = ReadAll(file);
  std::vector<int> cleaned;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return cleaned;
  static constexpr std::array<char, kRecordSize> kEmpty{};
  for (int node = 1; node <= nodeCount; ++node) {
    if (NodeLock::InUse(systemDir, node)) continue;
    const size_t start = static_cast<size_t>(node - 1) * kRecordSize;
    const std::string record = start < bytes.size() ? bytes.substr(start, kRecordSize) : std::string();
    if (record == std::string(kRecordSize, '\0')) continue;
    if (::pwrite(fd, kEmpty.data(), kEmpty.size(), static_cast<off_t>(start)) != static_cast<ssize_t>(kEmpty.size()))
      continue;
    if (!record.empty() && record[0] != '\0') cleaned.push_back(node);
  }
  ::close(fd);
  return cleaned;
}

} // namespace board
