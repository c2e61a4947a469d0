// board.ini, the sysop's settings, read with inih:
//
//   [board]    name, nodes (1..250), user (the caller `board run` serves when no --user is given)
//   [colours]  1..7 = the PC text attribute of each host colour (0x00..0xFF)
//   [paths]    system, modules, logs: directories, relative to the board directory
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace board {

inline constexpr int kMaxNodes = 250;

struct BoardSettings {
  std::string name = "Zephyr BBS";
  int nodes = 4;
  std::string user;
  std::array<uint8_t, 8> hostColours{0x07, 0x0B, 0x0A, 0x0E, 0x0D, 0x0C, 0x0F, 0x07}; // index 0 unused
  std::filesystem::path system = "system";
  std::filesystem::path modules = "modules";
  std::filesystem::path logs = "logs";
};

BoardSettings ReadBoardIni(const std::filesystem::path &file);
std::string BoardIniText(const BoardSettings &settings);

} // namespace board
