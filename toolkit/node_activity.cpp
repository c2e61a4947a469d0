#include "toolkit/node_activity.h"

#include "host/host.h"

namespace toolkit {
namespace {

constexpr int kPathSize = 256;
constexpr int kAttempts = 10;

} // namespace

uint8_t WriteNodeActivity(const char *text) {
  int node = host::NodeNumber();
  if (node < 1) return 0; // no record
  const char *directory = host::SystemDirectory();
  if (directory == nullptr) return 0;
  char path[kPathSize];
  int pathLength = host::Format(path, sizeof path, "%s" NODE_FILE_NAME, directory);
  // A directory too long for the buffer would leave a cut path naming some other file.
  if (pathLength < 0 || pathLength >= kPathSize) return 0;

  uint8_t record[NODE_RECORD_SIZE];
  host::FillBytes(record, 0, sizeof record);
  if (text != nullptr) {
    size_t length = host::TextLength(text);
    if (length > NODE_TEXT_LIMIT) length = NODE_TEXT_LIMIT;
    host::CopyBytes(record, text, length);
  }
  const auto position = static_cast<int32_t>(record::NodeRecordOffset(node));

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (host::FileTest(path) != 0) {
      // Exclusive, so that a node that finds the file missing at the same moment as
      // another cannot empty the record the other has just written.
      void *file = host::OpenFile(path, "wbx");
      if (file != nullptr) {
        // The file gets its length from one zero byte at the end of the last node's
        // record; the records before it read as zero. Writing every zero record instead
        // could overwrite a record another node writes while the file is being made; the
        // last byte of a record is zero in every record.
        int16_t nodeCount = host::Config().NodeCount();
        if (nodeCount > 0) {
          const uint8_t zero = 0;
          host::Seek(file, static_cast<int32_t>(record::NodeRecordOffset(nodeCount + 1)) - 1);
          host::WriteFile(&zero, 1, 1, file);
        }
        host::CloseFile(file);
      } else if (host::FileTest(path) != 0) {
        return 0; // it cannot be made, and no other node made it meanwhile
      }
    }
    void *file = host::OpenFile(path, "r+b");
    if (file == nullptr) continue;
    host::Seek(file, position);
    size_t written = host::WriteFile(record, sizeof record, 1, file);
    host::CloseFile(file);
    if (written == 1) return 1;
  }
  return 0;
}

} // namespace toolkit
