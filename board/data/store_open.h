// The store board.ini's [store] names, opened for a board directory: board.db there, or
// the PostgreSQL database at its url with the password read from its password file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "board/data/board_ini.h"
#include "board/data/store.h"

namespace board {

inline constexpr char kBoardDb[] = "board.db";

enum class StoreOpening {
  Existing, // a board's store of this schema (SQLite's board.db is migrated, as it has one writer's file)
  Made,     // a new one, refused when a board is there
  Either,   // new when empty, else Existing (a second machine on one database)
  Migrated, // an older schema brought up to this one
};

std::unique_ptr<Store> OpenStore(const std::filesystem::path &directory, const StoreSettings &settings,
                                 StoreOpening how = StoreOpening::Existing);

// The password [store] password file holds (relative to the board directory), refused
// unless the file is 0600 and the board directory's owner's; nullopt when none is named.
std::optional<std::string> StorePassword(const std::filesystem::path &directory, const StoreSettings &settings);

// The URL checked before anything is connected: a password in it is refused.
void CheckStoreUrl(const std::string &url);

} // namespace board
