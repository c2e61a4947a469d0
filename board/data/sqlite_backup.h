// board.db copied whole while the board runs, through SQLite's online backup: a consistent
// copy of one moment however many nodes write meanwhile, in a single file (no -wal of its
// own) made 0600, since it holds the password hashes. Restore puts such a copy back.
#pragma once

#include <cstdint>
#include <filesystem>

namespace board {

// Copies `database` to `copy` (replaced when it is there, only once the new copy is whole
// and checked); the pages copied. Throws BoardError or sql::Error.
int64_t BackUpDatabase(const std::filesystem::path &database, const std::filesystem::path &copy);

// Throws BoardError unless `file` is a sound board database of a schema this board reads.
void CheckBoardDatabase(const std::filesystem::path &file);

// Puts `copy` in place of `database`, which is kept as `database`.before-restore. Nothing
// may have the board open. Throws BoardError or sql::Error, the board left as it was.
void RestoreDatabase(const std::filesystem::path &database, const std::filesystem::path &copy);

} // namespace board
