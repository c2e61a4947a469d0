// Files and directories others could change behind the server's back, refused as sshd's
// StrictModes refuses them: writable by group or others, or owned by neither the account
// that uses them nor root. A symbolic link is judged by what it leads to.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace board {

// "" when `path` is sound for `owner`; otherwise the one line that says what is wrong and
// how to mend it, such as "PATH is writable by group or others (chmod go-w PATH)".
std::string UntrustedBecause(const std::filesystem::path &path, uid_t owner);

// The account's name for a line to the sysop ("uid 1234" when it has none).
std::string AccountName(uid_t uid);

} // namespace board
