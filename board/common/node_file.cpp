/*
 * Keeps one fixed-size record per node in a shared file, found by node number, and turns its
 * zero-ended text into UTF-8 for display. Readers load the whole file and cut records out of
 * memory, so a short or missing file simply gives short or empty records. Writers touch a single
 * record at its own offset, which lets processes on different nodes write without a lock on the
 * file. Only the sweep over several nodes asks the node locks first, since it writes records that
 * are not its own.
 */
#include "board/common/node_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "board/common/board_file.h"
#include "board/common/cp437.h"
#include "board/common/fd_io.h"
#include "board/common/visible_text.h"
#include "board/common/node_lock.h"
#include "host/records.h"

namespace board {
namespace {

constexpr size_t kRecordSize = NODE_RECORD_SIZE;

std::filesystem::path NodeFileIn(const std::filesystem::path &systemDir) { return systemDir / NODE_FILE_NAME; }

std::string ReadAll(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The node's record in `bytes` (the whole file), shorter where the file stops inside it.
std::string RecordOf(const std::string &bytes, int node) {
  // The bound is tested first because substr throws when the start lies past the end of the
  // string.
  const auto start = static_cast<size_t>(record::NodeRecordOffset(node));
  return start < bytes.size() ? bytes.substr(start, kRecordSize) : std::string();
}

bool WriteEmptyRecord(int fd, int node) {
  static constexpr std::array<char, kRecordSize> kEmpty{};
  return PwriteAll(fd, std::string_view(kEmpty.data(), kEmpty.size()), static_cast<off_t>(record::NodeRecordOffset(node)));
}

} // namespace

std::vector<std::string> ReadNodeActivity(const std::filesystem::path &file, int nodeCount) {
  const std::string bytes = ReadAll(file);
  std::vector<std::string> texts;
  for (int node = 1; node <= nodeCount; ++node) {
    const std::string record = RecordOf(bytes, node);
    // Without a zero byte find gives npos, and the whole record becomes the text.
    std::string text = record.substr(0, record.find('\0'));
    BlankControls(text);
    texts.push_back(Cp437ToUtf8(text));
  }
  return texts;
}

std::optional<int> CutRecord(const std::filesystem::path &file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  // A file of two and a half records leaves a remainder, and 2 + 1 names node 3; an empty file
  // leaves none and gives nullopt.
  if (error || size % kRecordSize == 0) return std::nullopt;
  return static_cast<int>(size / kRecordSize) + 1;
}

std::vector<int> CleanNodeRecords(const std::filesystem::path &systemDir, int nodeCount) {
  const std::filesystem::path file = NodeFileIn(systemDir);
  const std::string bytes = ReadAll(file);
  std::vector<int> cleaned;
  const int fd = OpenBoardFile(file, O_WRONLY);
  if (fd < 0) return cleaned;
  for (int node = 1; node <= nodeCount; ++node) {
    if (NodeLock::InUse(systemDir, node)) continue;
    const std::string record = RecordOf(bytes, node);
    // A record the file cuts short differs in length, so it is written out even when all its bytes
    // are zero.
    if (record == std::string(kRecordSize, '\0')) continue;
    if (!WriteEmptyRecord(fd, node)) continue;
    if (!record.empty() && record[0] != '\0') cleaned.push_back(node);
  }
  ::close(fd);
  return cleaned;
}

void ClearNodeRecord(const std::filesystem::path &systemDir, int number) {
  if (number < 1) return;
  const int fd = OpenBoardFile(NodeFileIn(systemDir), O_WRONLY);
  if (fd < 0) return;
  struct stat status {};
  // One byte of the record in the file is enough: the write then fills out the rest.
  if (::fstat(fd, &status) == 0 && status.st_size > record::NodeRecordOffset(number)) {
    // A failed write leaves the old text; the node goes on, as the modules do.
    if (!WriteEmptyRecord(fd, number)) ReportWriteFailure("cannot clear node " + std::to_string(number) + "'s activity");
  }
  ::close(fd);
}

void WriteNodeRecord(const std::filesystem::path &systemDir, int number, int nodeCount, std::string_view text) {
  if (number < 1) return;
  // No O_TRUNC: another node may be writing its own record while this one makes the file.
  const int fd = OpenBoardFile(NodeFileIn(systemDir), O_WRONLY | O_CREAT);
  if (fd < 0) return;
  struct stat status {};
  // For number 3 and nodeCount 5 this is the offset of record 6, so one byte written just before
  // it stretches the file over record 5, and the gap reads as zeros.
  const off_t end = static_cast<off_t>(record::NodeRecordOffset(std::max(number, nodeCount) + 1));
  if (::fstat(fd, &status) == 0 && status.st_size < end) {
    // The last byte of a record is zero in every record, as the modules make the file.
    const char zero = 0;
    if (!PwriteAll(fd, std::string_view(&zero, 1), end - 1)) {
      ReportWriteFailure("cannot make room for node " + std::to_string(number) + "'s activity");
      ::close(fd);
      return;
    }
  }
  // Starting from zeros, a short text also wipes the tail of a longer one before it.
  std::array<char, kRecordSize> record{};
  std::copy_n(text.data(), std::min<size_t>(text.size(), NODE_TEXT_LIMIT), record.data());
  if (!PwriteAll(fd, std::string_view(record.data(), record.size()), static_cast<off_t>(record::NodeRecordOffset(number))))
    ReportWriteFailure("cannot write node " + std::to_string(number) + "'s activity");
  ::close(fd);
}

} // namespace board
