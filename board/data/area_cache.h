// The message areas as a node hands them to the menu and to every module run: read from
// the store once, each name converted to code page 437 once, and read again only when the
// store's areas version has moved since.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/data/store.h"

namespace board {

struct AreaTable {
  std::vector<AreaRow> rows;           // by number
  std::vector<std::string> cp437Names; // rows[i]'s name in code page 437 ("?" when it has none)

  const AreaRow *Find(int number) const;
  const std::string *Cp437Name(int number) const;
  int Highest() const { return rows.empty() ? 0 : rows.back().number; }

  // `rows` sorted by number, the names converted and the numbers indexed.
  static std::shared_ptr<const AreaTable> Make(std::vector<AreaRow> rows);

private:
  std::array<int16_t, AREA_SET_AREAS + 1> index_{}; // number -> position in rows, from 1; 0 = none
};

class AreaCache {
public:
  explicit AreaCache(Store &store);
  AreaCache(const AreaCache &) = delete;
  AreaCache &operator=(const AreaCache &) = delete;

  // The areas as board.db holds them now; the same table as last time while nothing changed.
  std::shared_ptr<const AreaTable> Current();

private:
  Store &store_;
  int64_t read_ = -1;
  std::shared_ptr<const AreaTable> table_;
};

} // namespace board
