#include "board/data/board_ini.h"

#include <ini.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "board/common/error.h"

namespace board {
namespace {

struct Reader {
  BoardSettings settings;
  std::string problem; // the first value that was refused
};

bool Is(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

bool ParseNumber(const char *text, long low, long high, long &value) {
  errno = 0;
  char *end = nullptr;
  value = std::strtol(text, &end, 0);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

int Handle(void *user, const char *section, const char *name, const char *value) {
  auto &reader = *static_cast<Reader *>(user);
  BoardSettings &settings = reader.settings;
  long number = 0;
  auto refuse = [&](const std::string &why) {
    if (reader.problem.empty()) reader.problem = std::string("[") + section + "] " + name + ": " + why;
    return 0;
  };
  if (Is(section, "board")) {
    if (Is(name, "name")) {
      settings.name = value;
    } else if (Is(name, "nodes")) {
      if (!ParseNumber(value, 1, kMaxNodes, number)) return refuse("not a node count from 1 to 250");
      settings.nodes = static_cast<int>(number);
    } else if (Is(name, "user")) {
      settings.user = value;
    }
  } else if (Is(section, "colours")) {
    long colour = 0;
    if (!ParseNumber(name, 1, 7, colour)) return refuse("not a host colour from 1 to 7");
    if (!ParseNumber(value, 0, 0xFF, number)) return refuse("not a PC text attribute from 0x00 to 0xFF");
    settings.hostColours[static_cast<size_t>(colour)] = static_cast<uint8_t>(number);
  } else if (Is(section, "paths")) {
    if (*value == '\0') return refuse("empty path");
    if (Is(name, "system")) settings.system = value;
    if (Is(name, "modules")) settings.modules = value;
    if (Is(name, "logs")) settings.logs = value;
  }
  return 1;
}

} // namespace

BoardSettings ReadBoardIni(const std::filesystem::path &file) {
  Reader reader;
  int result = ini_parse(file.c_str(), Handle, &reader);
  if (result == -1) throw BoardError("cannot read " + file.string());
  if (!reader.problem.empty()) throw BoardError(file.string() + ": " + reader.problem);
  if (result != 0) throw BoardError(file.string() + " line " + std::to_string(result) + ": not a setting");
  return reader.settings;
}

std::string BoardIniText(const BoardSettings &settings) {
  std::string text = "; The sysop's settings of this board.\n\n[board]\nname = " + settings.name +
                     "\nnodes = " + std::to_string(settings.nodes) + "\n";
  text += "; the caller `board run` serves when no --user is given\n";
  text += "user = " + settings.user + "\n\n";
  text += "[colours]\n; the PC text attribute of each host colour: background in the high nibble,\n"
          "; foreground in the low one (0x0B: light cyan on black)\n";
  for (int colour = 1; colour <= 7; ++colour) {
    char line[32];
    std::snprintf(line, sizeof line, "%d = 0x%02X\n", colour, settings.hostColours[static_cast<size_t>(colour)]);
    text += line;
  }
  text += "\n[paths]\n; relative to this directory\nsystem = " + settings.system.string() +
          "\nmodules = " + settings.modules.string() + "\nlogs = " + settings.logs.string() + "\n";
  return text;
}

} // namespace board
