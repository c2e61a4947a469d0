/*
 * Keeps the message areas in memory, sorted and indexed by number, and rebuilds the table when the
 * store's areas version differs. A rebuild makes a new table, so a caller that still holds the old
 * one keeps it unchanged.
 */
#include "board/data/area_cache.h"

#include <algorithm>

#include "board/common/cp437.h"

namespace board {

std::shared_ptr<const AreaTable> AreaTable::Make(std::vector<AreaRow> rows) {
  auto table = std::make_shared<AreaTable>();
  std::sort(rows.begin(), rows.end(), [](const AreaRow &a, const AreaRow &b) { return a.number < b.number; });
  table->rows = std::move(rows);
  table->cp437Names.reserve(table->rows.size());
  for (size_t i = 0; i < table->rows.size(); ++i) {
    const AreaRow &row = table->rows[i];
    table->cp437Names.push_back(Utf8ToCp437(row.name).value_or("?"));
    // Positions count from 1 because 0 means no area; a number out of range stays in rows, but
    // Find does not return it.
    if (row.number >= 1 && row.number <= AREA_SET_AREAS) table->index_[static_cast<size_t>(row.number)] = static_cast<int16_t>(i + 1);
  }
  return table;
}

const AreaRow *AreaTable::Find(int number) const {
  if (number < 1 || number > AREA_SET_AREAS || index_[static_cast<size_t>(number)] == 0) return nullptr;
  return &rows[static_cast<size_t>(index_[static_cast<size_t>(number)] - 1)];
}

const std::string *AreaTable::Cp437Name(int number) const {
  const AreaRow *row = Find(number);
  return row == nullptr ? nullptr : &cp437Names[static_cast<size_t>(row - rows.data())];
}

AreaCache::AreaCache(Store &store) : store_(store) {}

std::shared_ptr<const AreaTable> AreaCache::Current() {
  // Asked before the rows are read: a change in between costs another read instead of leaving old
  // rows under a new version.
  const int64_t now = store_.AreasVersion();
  if (!table_ || now != read_) {
    table_ = AreaTable::Make(store_.Areas());
    read_ = now;
  }
  return table_;
}

} // namespace board
