// What `board serve` checks in the board directory before it takes a caller, as sshd's
// StrictModes does: the board directory, board.ini, system/, modules/, logs/ and every
// module file in modules/ belong to the account the board runs as (or root) and are not
// writable by group or others; and no file the board or its modules write there is a
// symbolic link (board.db and its -wal, -shm and -journal, the log, ZEPHYR.ON, the lock,
// status and end-message files, and `written`, further names in the board directory).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/data/board_ini.h"

namespace board {

// None of the board's directories (system/, modules/, logs/, and each part of them below
// the board directory) is a symbolic link; else BoardError with one line naming it.
void CheckBoardDirectories(const std::filesystem::path &directory, const BoardSettings &settings);

// Throws BoardError with one line naming the first path found and how to mend it.
// The directory and board.ini are checked before board.ini is read for the other paths.
void CheckBoardModes(const std::filesystem::path &directory, uid_t owner, const std::vector<std::string> &written = {});

// Throws BoardError with one line naming every one of board.db and its -wal and -shm (and
// the board directory, where SQLite makes them) that this process may not write, and the
// command that mends them; a file that is not there yet is nothing to refuse.
void CheckDatabaseWritable(const std::filesystem::path &directory);

} // namespace board
