// FtnStore in the PostgreSQL database: sqlite_ftn_store.h's tables with PostgreSQL's types
// (tags unique by board_fold(tag), BOOLEAN flags), on the board's one connection, so a
// toss's messages and their records commit together.
#pragma once

#include "board/data/ftn_store.h"
#include "board/data/postgresql/pg_store.h"

namespace board {

class PgFtnStore final : public FtnStore {
public:
  explicit PgFtnStore(const PgStore &store) : db_(store.Connection()), messages_(store.PgMessages()) {}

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
  const pg::Connection &db_;
  const PgMessageStore &messages_;
};

} // namespace board
