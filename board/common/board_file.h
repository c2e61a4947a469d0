// Files the board writes in its own directory: opened from their directory's descriptor
// without following a symbolic link at the last part, nor at the directory's own last part
// (the board's directories are checked whenever a board is opened, board_modes.h), never a FIFO, socket or block device, and
// made with the board's own modes whatever the umask:
//
//   kPrivateFile  0600  board.db and its -wal, -shm and -journal, lock files, ZEPHYR.ON,
//                       node status files, the SSH host key, what the modules write
//   kLogFile      0640  logs/board.log: the sysop's group may read the log (log watchers)
//
// A file made by root in a directory of another account is given to that account, as
// SQLite does with its -wal and -shm files, so a sysop's command run as root leaves no file
// the server cannot open. A file that was there with more bits than its mode loses them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace board {

inline constexpr mode_t kPrivateFile = 0600;
inline constexpr mode_t kLogFile = 0640;

// open(2) flags (O_CREAT made with `mode`); the descriptor, or -1 with errno: ELOOP for a
// symbolic link, EINVAL for a FIFO, socket, block device or directory.
int OpenBoardFile(const std::filesystem::path &file, int flags, mode_t mode = kPrivateFile);

// OpenBoardFile's checks and mode for a file that is not opened: SQLite's files, which
// another descriptor of this process opened and closed would rob of their POSIX locks.
// 0, or -1 with errno (ENOENT for no file, ELOOP and EINVAL as OpenBoardFile's).
int CheckBoardFile(const std::filesystem::path &file, mode_t mode = kPrivateFile);

// The one line that says why OpenBoardFile failed for `file` (its directory, when that
// is the link).
std::string OpenFailure(const std::filesystem::path &file, int error);
std::string DirectoryLinkFailure(const std::filesystem::path &directory);

// Writes `text` as the whole of `file` (made or emptied first); throws BoardError with
// OpenFailure's line, or "cannot write PATH: why".
void WriteBoardFile(const std::filesystem::path &file, std::string_view text, mode_t mode = kPrivateFile);

} // namespace board
