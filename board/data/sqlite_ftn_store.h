// FtnStore in board.db:
//
//   ftn_areas     area -> tag (unique without regard to case; NULL for netmail), netmail, scanned
//   ftn_links     area, address: the links an echo is sent to and taken from
//   ftn_messages  message_id (messages.id) -> area, dupe_key (unique per area), msgid, reply,
//                 kludges, seen_by, path, address, tossed, sent
//   ftn_runs      kind ('toss', 'scan', 'serial') -> at, messages
#pragma once

#include "board/data/ftn_store.h"
#include "board/data/sqlite.h"

namespace board {

class SqliteFtnStore final : public FtnStore {
public:
  explicit SqliteFtnStore(sql::Database &db) : db_(db) {}

  std::vector<FtnArea> Areas() const override;
  void SetEcho(int area, const std::string &tag, const std::vector<std::string> &links) override;
  void SetNetmail(int area) override;
  void SetScanned(int area, int number) override;
  bool IsDupe(int area, const std::string &dupeKey) const override;
  void Record(const FtnMessage &message) override;
  std::optional<FtnMessage> ByMessage(int64_t messageId) const override;
  std::optional<int> NumberOfMsgid(int area, const std::string &msgid) const override;
  std::vector<FtnMessage> UnsentNetmail() const override;
  std::optional<int> NumberOfMessage(int64_t messageId) const override;
  void MarkSent(int64_t messageId) override;
  int64_t LastPostedId() const override;
  uint32_t NextSerial(uint32_t atLeast) override;
  uint32_t LastSerial() const override;
  void NoteRun(const FtnRun &run) override;
  std::vector<FtnRun> Runs() const override;
  std::vector<FtnAreaCounts> Counts() const override;

private:
  sql::Database &db_;
};

} // namespace board
