#include "board/data/demo_board.h"

#include <sstream>
#include <stdexcept>

#include "board/data/area_list.h"
#include "board/data/sqlite.h"

namespace board {

BoardSettings DemoSettings() {
  BoardSettings settings;
  settings.name = "Zephyr Demo BBS";
  settings.user = kDemoUser;
  return settings;
}

std::string DemoMarklistIni() { return kDemoMarklistIni; }

void FillDemoBoard(Store &store) {
  sql::Transaction transaction(store.Database());
  std::istringstream lines(kDemoAreas);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    AreaRow area;
    fields >> area.number >> area.access[0] >> area.access[1] >> area.access[2] >> std::ws;
    bool numbers = !fields.fail();
    std::getline(fields, area.name);
    if (!numbers || area.name.empty()) throw std::runtime_error("demo/areas.txt: cannot read \"" + line + "\"");
    store.AddArea(area);
  }

  UserRow demo;
  demo.name = kDemoUser;
  demo.level = 20;
  demo.iniKey = 1;
  demo.currentArea = 8;
  demo.mailCheck = ParseAreaList("2-3");
  demo.combined = ParseAreaList("1-12");
  store.AddUser(demo, std::nullopt);

  UserRow sysop;
  sysop.name = kDemoSysop;
  sysop.level = 255;
  sysop.accessFlags = 0xFFFFFFFF;
  sysop.iniKey = 0;
  sysop.currentArea = 1;
  sysop.mailCheck = ParseAreaList("1-5");
  sysop.combined = ParseAreaList("1-60");
  store.AddUser(sysop, std::nullopt);
  transaction.Commit();
}

} // namespace board
