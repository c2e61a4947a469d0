#include "board/cli/command_support.h"

#include <cstdio>
#include <iostream>

#include "board/common/cp437.h"
#include "board/common/error.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

struct AreaCommand {
  std::string board = ".";
  int number = 0;
  std::string name;
  std::string access = "0,0,0";
  bool withMessages = false;
};

void AreaAdd(const AreaCommand &command) {
  AreaRow area;
  area.number = command.number;
  area.name = command.name;
  area.access = ParseAccess(command.access);
  std::optional<std::string> cp437 = Utf8ToCp437(area.name);
  if (area.name.empty() || HasControlBytes(area.name) || !cp437 || cp437->size() > kMaxAreaName)
    throw BoardError("\"" + area.name +
                     "\" is not an area name (1 to 80 characters of code page 437, no control characters)");
  Board board = Board::Open(command.board);
  board.Data().AddArea(area);
  std::cout << "added area " << area.number << " " << area.name << "\n";
}

void AreaList(const AreaCommand &command) {
  Board board = Board::Open(command.board);
  for (const AreaRow &area : board.Data().Areas()) {
    char line[64];
    std::snprintf(line, sizeof line, "%4d  %5u,%u,%u  ", area.number, area.access[0], area.access[1], area.access[2]);
    std::cout << line << area.name << "\n";
  }
}

void AreaRemove(const AreaCommand &command) {
  Board board = Board::Open(command.board);
  try {
    if (!board.Data().RemoveArea(command.number, command.withMessages))
      throw BoardError("no area " + std::to_string(command.number));
  } catch (const AreaHoldsMessages &held) {
    throw BoardError(std::string(held.what()) + "; add --with-messages to remove them with it");
  }
  std::cout << "removed area " << command.number << "\n";
}

} // namespace

void AddAreaCommands(CLI::App &app) {
  static AreaCommand area;
  CLI::App *areaCommand = app.add_subcommand("area", "the board's message areas");
  areaCommand->require_subcommand(1);
  CLI::App *areaAdd = areaCommand->add_subcommand("add", "add a message area");
  BoardOption(areaAdd, area.board);
  areaAdd->add_option("NUMBER", area.number, "area number 1 to 1000")->required()->check(CLI::Range(1, 1000));
  areaAdd->add_option("NAME", area.name, "the area's name")->required();
  areaAdd->add_option("--access", area.access, "the three access words: level, flags 1-16, flags 17-32");
  areaAdd->callback([&] { AreaAdd(area); });
  CLI::App *areaList = areaCommand->add_subcommand("list", "list the message areas");
  BoardOption(areaList, area.board);
  areaList->callback([&] { AreaList(area); });
  CLI::App *areaRemove = areaCommand->add_subcommand("remove", "remove a message area");
  BoardOption(areaRemove, area.board);
  areaRemove->add_option("NUMBER", area.number, "area number")->required()->check(CLI::Range(1, 1000));
  areaRemove->add_flag("--with-messages", area.withMessages, "remove the area's messages too");
  areaRemove->callback([&] { AreaRemove(area); });
}

} // namespace board::cli
