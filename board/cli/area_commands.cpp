/*
 * Adds, changes, lists and removes the board's message areas from the command line. Parsing fills
 * one shared AreaCommand, and the chosen subcommand's callback hands it to a function that opens
 * the board, works on its store, and prints a result or throws BoardError. Typed names and access
 * words are checked before the board is opened. The sysop log is written after the store call, so
 * a refused change leaves no log line.
 */
#include "board/cli/command_support.h"

#include <cstdio>
#include <iostream>

#include "board/common/error.h"
#include "host/binding.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

// A new area takes access, zeros by default. newName and newAccess stay empty unless given, which
// tells a field to keep from one to replace.
struct AreaCommand {
  std::string board = ".";
  int number = 0;
  std::string name;
  std::string access = "0,0,0";
  bool withMessages = false;
  std::optional<std::string> newName;
  std::optional<std::string> newAccess;
};

void AreaAdd(const AreaCommand &command) {
  AreaRow area;
  area.number = command.number;
  area.name = command.name;
  area.access = ParseAccess(command.access);
  CheckAreaName(area.name);
  Board board = Board::Open(command.board);
  board.Data().AddArea(area);
  LogSysopChange(board);
  std::cout << "added area " << area.number << " " << area.name << "\n";
}

void AreaSet(const AreaCommand &command) {
  if (!command.newName && !command.newAccess) throw BoardError("area set: nothing to set (see board area set --help)");
  std::optional<std::array<uint16_t, 3>> access;
  if (command.newAccess) access = ParseAccess(*command.newAccess);
  if (command.newName) CheckAreaName(*command.newName);
  Board board = Board::Open(command.board);
  // UpdateArea takes a whole row, so the stored one is read first and only the given fields are
  // replaced: with --access 20,0,0 alone, the name goes back as it was. An unknown number throws
  // before Commit is reached.
  StoreTransaction transaction(board.Data(), Changing::Area(command.number));
  std::optional<AreaRow> area;
  for (const AreaRow &row : board.Data().Areas())
    if (row.number == command.number) area = row;
  if (!area) throw BoardError("no area " + std::to_string(command.number));
  if (command.newName) area->name = *command.newName;
  if (access) area->access = *access;
  board.Data().UpdateArea(*area);
  transaction.Commit();
  LogSysopChange(board);
}

void AreaList(const AreaCommand &command) {
  Board board = Board::Open(command.board);
  const std::vector<AreaRow> areas = board.Data().Areas();
  std::cout << "area  access       name\n";
  for (const AreaRow &area : areas) {
    char access[24];
    std::snprintf(access, sizeof access, "%u,%u,%u", area.access[0], area.access[1], area.access[2]);
    char line[64];
    // The access column is 11 wide: 20,0,0 gets five blanks of padding, while 65535,65535,65535
    // takes 17 and pushes the name right. The name is streamed separately, so its length is not
    // bound by this buffer.
    std::snprintf(line, sizeof line, "%4d  %-11s  ", area.number, access);
    std::cout << line << area.name << "\n";
  }
}

void AreaRemove(const AreaCommand &command) {
  Board board = Board::Open(command.board);
  try {
    // False means there is no such area; an area that still holds messages arrives as an exception
    // instead, and the catch adds the option that gets past it.
    if (!board.Data().RemoveArea(command.number, command.withMessages))
      throw BoardError("no area " + std::to_string(command.number));
  } catch (const AreaHoldsMessages &held) {
    throw BoardError(std::string(held.what()) + "; add --with-messages to remove them with it");
  }
  LogSysopChange(board);
  std::cout << "removed area " << command.number << "\n";
}

} // namespace

void AddAreaCommands(CLI::App &app) {
  // Static because the callbacks run during parsing, after this function has returned, and still
  // refer to it.
  static AreaCommand area;
  CLI::App *areaCommand = app.add_subcommand("area", "the board's message areas");
  areaCommand->require_subcommand(1);
  auto numbered = [&](const char *name, const char *description) {
    CLI::App *command = areaCommand->add_subcommand(name, description);
    BoardOption(command, area.board);
    // The range is checked while parsing, so add, set and remove never see a number outside the
    // area set.
    command->add_option("NUMBER", area.number, "area number 1 to " + std::to_string(AREA_SET_AREAS))->required()->check(CLI::Range(1, static_cast<int>(AREA_SET_AREAS)));
    return command;
  };
  CLI::App *areaAdd = numbered("add", "add a message area");
  areaAdd->add_option("NAME", area.name, "the area's name")->required();
  areaAdd->add_option("--access", area.access, "the three access words: level, flags 1-16, flags 17-32");
  areaAdd->callback([&] { AreaAdd(area); });
  CLI::App *areaSet = numbered("set", "change a message area");
  areaSet->add_option("--name", area.newName, "the area's new name");
  areaSet->add_option("--access", area.newAccess, "the three access words: level, flags 1-16, flags 17-32");
  areaSet->callback([&] { AreaSet(area); });
  CLI::App *areaList = areaCommand->add_subcommand("list", "list the message areas");
  BoardOption(areaList, area.board);
  areaList->callback([&] { AreaList(area); });
  CLI::App *areaRemove = numbered("remove", "remove a message area");
  areaRemove->add_flag("--with-messages", area.withMessages, "remove the area's messages too");
  areaRemove->callback([&] { AreaRemove(area); });
}

} // namespace board::cli
