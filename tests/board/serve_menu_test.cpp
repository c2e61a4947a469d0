// The menu as board.ini defines it: entries in order, the built-in entries, and every way
// an entry can be wrong.
#include "board/screens/menu.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "board/common/error.h"

namespace {

namespace fs = std::filesystem;
using Action = board::MenuEntry::Action;

// Gives each test a directory of its own, where Read() writes a board.ini around the given text
// and parses it with ReadMenu. A refused menu leaves Read() as a BoardError.
struct MenuIni : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // mkdtemp replaces the X's in place, so `pattern` holds the real directory name only after the
    // call.
    std::string pattern = (fs::temp_directory_path() / "menu_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  // The text goes between two other sections, so the menu must also end where [paths] begins. Each
  // call overwrites the file, which lets one test read several menus in turn.
  std::vector<board::MenuEntry> Read(const std::string &text) {
    std::ofstream(dir / "board.ini") << "[board]\nname = Test\n\n" << text << "\n[paths]\nsystem = system\n";
    return board::ReadMenu(dir / "board.ini");
  }
};

TEST_F(MenuIni, EntriesKeepTheirOrderAndTheBuiltInsAreAdded) {
  // The lower-case m must come back as M, and the run of spaces between "one" and "two" must yield
  // no empty argument. Neither built-in is given here, so both are appended after the two entries,
  // which makes four.
  auto menu = Read("[menu]\nm = Mail areas | marklist /M\n"
                   "Z = Someone's module | /opt/mods/thing.so  one   two\n");
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].key, 'M');
  EXPECT_EQ(menu[0].label, "Mail areas");
  EXPECT_EQ(menu[0].action, Action::Module);
  EXPECT_EQ(menu[0].module, "marklist");
  EXPECT_EQ(menu[0].arguments, std::vector<std::string>{"/M"});
  EXPECT_EQ(menu[1].module, "/opt/mods/thing.so");
  EXPECT_EQ(menu[1].arguments, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(menu[2].key, 'A');
  EXPECT_EQ(menu[2].action, Action::ChangeArea);
  EXPECT_EQ(menu[3].key, 'G');
  EXPECT_EQ(menu[3].action, Action::LogOff);
  // The result points into `menu` itself, so it is good only as long as the vector is neither
  // changed nor destroyed. The lookup ignores case: z finds Z.
  EXPECT_EQ(board::FindMenuEntry(menu, 'z'), &menu[1]);
  EXPECT_EQ(board::FindMenuEntry(menu, 'x'), nullptr);
}

TEST_F(MenuIni, BuiltInsKeepTheKeysTheSysopGaveThem) {
  // @area and @logoff already have keys here, so nothing is appended and the size stays 3. That
  // also leaves A free for a module. The mixed case of @LogOff must not matter.
  auto menu = Read("[menu]\nX = Bye | @LogOff\nA = Areas | marklist\nN = New area | @area\n");
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].action, Action::LogOff);
  EXPECT_EQ(menu[2].action, Action::ChangeArea);
  // Without a [menu] section, the built-ins alone.
  EXPECT_EQ(Read("").size(), 2u);
}

TEST_F(MenuIni, TheDefaultMenuOffersBothPickersTheBulkCommandsAndTagalong) {
  auto menu = Read(board::DefaultMenuIniText());
  // Nine module entries and thirteen built-in ones.
  ASSERT_EQ(menu.size(), 22u);
  std::vector<std::string> commands;
  for (const auto &entry : menu) {
    // A built-in entry has an empty module and no arguments, so it yields "". The empty strings
    // check where the built-ins stand, but not which ones they are.
    std::string command = entry.module;
    for (const auto &argument : entry.arguments) command += " " + argument;
    commands.push_back(command);
  }
  EXPECT_EQ(commands,
            (std::vector<std::string>{"marklist /M", "marklist", "tagalong", "marklist on /M", "marklist off /M",
                                      "marklist force /M", "marklist on", "marklist off", "marklist force", "", "", "", "",
                                      "", "", "", "", "", "", "", "", ""}));
  using Action = board::MenuEntry::Action;
  // Tells apart the entries that the list of commands shows only as "", again in menu order.
  std::vector<Action> builtIns;
  for (const auto &entry : menu)
    if (entry.action != Action::Module) builtIns.push_back(entry.action);
  EXPECT_EQ(builtIns, (std::vector<Action>{Action::ReadArea, Action::PostMessage, Action::NewMail,
                                           Action::ReadCombined, Action::QwkDownload, Action::RepUpload,
                                           Action::Undo, Action::WhoOnline, Action::SendPage, Action::Settings,
                                           Action::Search, Action::ChangeArea, Action::LogOff}));
}

TEST_F(MenuIni, AnEntryThatIsNotOneIsRefusedWithItsKey) {
  // `message` is only a part of the expected text, so the list of built-ins may grow after @read.
  // The label of 61 characters is one over the limit. M and m clash because keys ignore case, yet
  // the message names the key as written. G clashes with the @logoff that would be added, as the
  // menu gives it no other key.
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"MM = Two letters | marklist", "[menu] MM: a menu key is one letter or digit"},
      {"- = Dash | marklist", "[menu] -: a menu key is one letter or digit"},
      {"M = No bar marklist", "[menu] M: not \"label | module [arguments]\""},
      {"M =  | marklist", "[menu] M: no label"},
      {"M = Label |   ", "[menu] M: no module"},
      {"M = Label | @shell", "[menu] M: no built-in entry @shell (there are @area, @logoff, @read"},
      {"M = Label | @logoff now", "[menu] M: a built-in entry takes no arguments"},
      {"M = " + std::string(61, 'x') + " | marklist", "[menu] M: a label longer than 60"},
      {"M = One | marklist\nm = Two | tagalong", "[menu] m: the key is used twice"},
      {"G = Games | tagalong", "[menu] G is taken: give @logoff a key of its own"},
  };
  for (const auto &c : cases) {
    try {
      Read("[menu]\n" + c.line + "\n");
      // Reached only when Read() did not throw. It records the failure and lets the loop go on to
      // the remaining cases.
      ADD_FAILURE() << c.line << ": accepted";
    } catch (const board::BoardError &error) {
      std::string message = error.what();
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

} // namespace
