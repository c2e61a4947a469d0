// A board directory:
//
//   board.ini        the sysop's settings (board_ini.h)
//   board.db         users and message areas (store.h), unless board.ini's [store] names a database
//   system/          the system directory the modules are handed; ZEPHYR.ON lives here
//   modules/         marklist.so, tagalong.so and the sysop's marklist.ini
//   logs/board.log   the log (board_log.h)
//
// Made by init for the account that runs the board: the board's group may go through the
// board directory into logs/ and read the log (board_file.h has the files' modes), and
// nothing more; system/ and modules/ are the owner's alone.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "board/data/board_ini.h"
#include "board/data/store.h"
#include "host/binding.h"

namespace board {

class Board {
public:
  // Throws BoardError when the directory holds no board.
  static Board Open(const std::filesystem::path &directory);
  // Makes a board in `directory` (made when missing; refused when it holds a board), with
  // copies of the module files in `builtModules`. Leaves nothing behind when it fails.
  // `demoMessages` false leaves the demo board without its messages. A PostgreSQL `store`
  // gets the schema when its database is empty and is joined as it is otherwise.
  static void Init(const std::filesystem::path &directory, int nodes, bool demo,
                   const std::filesystem::path &builtModules, bool demoMessages = true,
                   const StoreSettings &store = {});

  const std::filesystem::path &Directory() const { return directory_; }
  const BoardSettings &Settings() const { return settings_; }
  std::filesystem::path IniFile() const { return directory_ / kBoardIniFile; }
  std::filesystem::path SystemDirectory() const { return directory_ / settings_.system; }
  std::filesystem::path ModulesDirectory() const { return directory_ / settings_.modules; }
  std::filesystem::path LogFile() const { return directory_ / settings_.logs / "board.log"; }
  std::filesystem::path NodeFile() const { return SystemDirectory() / NODE_FILE_NAME; }
  Store &Data() { return *store_; }

  // MODULE as `board run` takes it: a name in modules/ ("marklist") or a path to a file.
  std::filesystem::path ModulePath(const std::string &module) const;

private:
  Board(std::filesystem::path directory, BoardSettings settings, std::unique_ptr<Store> store)
      : directory_(std::move(directory)), settings_(std::move(settings)), store_(std::move(store)) {}

  std::filesystem::path directory_;
  BoardSettings settings_;
  std::unique_ptr<Store> store_;
};

inline constexpr const char *kModuleNames[] = {"marklist", "tagalong"};

inline constexpr std::filesystem::perms kBoardDirectoryMode = static_cast<std::filesystem::perms>(0710);
inline constexpr std::filesystem::perms kLogDirectoryMode = static_cast<std::filesystem::perms>(0750);
inline constexpr std::filesystem::perms kPrivateDirectoryMode = static_cast<std::filesystem::perms>(0700);

} // namespace board
