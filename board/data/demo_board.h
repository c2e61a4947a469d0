// The demo board `board init --demo` makes: the areas of demo/areas.txt (about 60, some
// above the demo user's level), the demo user and the sysop, and demo/marklist.ini.
#pragma once

#include <string>

#include "board/data/board_ini.h"
#include "board/data/store.h"

namespace board {

inline constexpr char kDemoUser[] = "Demo";
inline constexpr char kDemoSysop[] = "Sysop";

BoardSettings DemoSettings();
void FillDemoBoard(Store &store);
// The messages of demo/messages.txt and a short thread in every area (a few hundred).
void FillDemoMessages(Store &store);
std::string DemoMarklistIni();

// demo/areas.txt and demo/marklist.ini, built in (demo_data.cpp.in).
extern const char kDemoAreas[];
extern const char kDemoMarklistIni[];
extern const char kDemoMessages[];

} // namespace board
