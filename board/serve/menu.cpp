#include "board/serve/menu.h"

#include <ini.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <sstream>

#include "board/common/error.h"

namespace board {

namespace {

constexpr char kAreaWord[] = "@area";
constexpr char kLogOffWord[] = "@logoff";

struct Reader {
  std::vector<MenuEntry> menu;
  std::string problem; // the first entry that was refused
};

std::string Trim(const std::string &text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Parse(const char *name, const char *value, MenuEntry &entry) {
  if (std::strlen(name) != 1 || !std::isalnum(static_cast<unsigned char>(name[0]))) {
    return "a menu key is one letter or digit";
  }
  entry.key = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  const std::string text = value;
  const size_t bar = text.find('|');
  if (bar == std::string::npos) return "not \"label | module [arguments]\"";
  entry.label = Trim(text.substr(0, bar));
  if (entry.label.empty()) return "no label";
  if (entry.label.size() > kMenuLabelLimit) return "a label longer than " + std::to_string(kMenuLabelLimit);
  for (unsigned char c : entry.label) {
    if (c < 0x20 || c == 0x7F) return "a control character in the label";
  }
  std::istringstream words(text.substr(bar + 1));
  std::string word;
  if (!(words >> word)) return "no module";
  if (word[0] == '@') {
    if (strcasecmp(word.c_str(), kAreaWord) == 0) {
      entry.action = MenuEntry::Action::ChangeArea;
    } else if (strcasecmp(word.c_str(), kLogOffWord) == 0) {
      entry.action = MenuEntry::Action::LogOff;
    } else {
      return "no built-in entry " + word + " (there are @area and @logoff)";
    }
    if (words >> word) return "a built-in entry takes no arguments";
    return {};
  }
  entry.module = word;
  while (words >> word) entry.arguments.push_back(word);
  return {};
}

int Handle(void *user, const char *section, const char *name, const char *value) {
  auto &reader = *static_cast<Reader *>(user);
  if (strcasecmp(section, "menu") != 0) return 1;
  MenuEntry entry;
  std::string problem = Parse(name, value, entry);
  if (problem.empty() && FindMenuEntry(reader.menu, entry.key) != nullptr) problem = "the key is used twice";
  if (!problem.empty()) {
    if (reader.problem.empty()) reader.problem = std::string("[menu] ") + name + ": " + problem;
    return 0;
  }
  reader.menu.push_back(std::move(entry));
  return 1;
}

void AddBuiltIn(std::vector<MenuEntry> &menu, MenuEntry::Action action, char key, const char *label, const char *word) {
  for (const auto &entry : menu) {
    if (entry.action == action) return;
  }
  if (FindMenuEntry(menu, key) != nullptr) {
    throw BoardError(std::string("[menu] ") + key + " is taken: give " + word + " a key of its own");
  }
  menu.push_back({key, label, action, {}, {}});
}

} // namespace

std::vector<MenuEntry> ReadMenu(const std::filesystem::path &boardIni) {
  Reader reader;
  const int result = ini_parse(boardIni.c_str(), Handle, &reader);
  if (result == -1) throw BoardError("cannot read " + boardIni.string());
  if (!reader.problem.empty()) throw BoardError(boardIni.string() + ": " + reader.problem);
  if (result != 0) throw BoardError(boardIni.string() + " line " + std::to_string(result) + ": not a setting");
  AddBuiltIn(reader.menu, MenuEntry::Action::ChangeArea, 'A', "Change the current message area", kAreaWord);
  AddBuiltIn(reader.menu, MenuEntry::Action::LogOff, 'G', "Log off", kLogOffWord);
  return reader.menu;
}

const MenuEntry *FindMenuEntry(const std::vector<MenuEntry> &menu, char key) {
  const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  for (const auto &entry : menu) {
    if (entry.key == wanted) return &entry;
  }
  return nullptr;
}

std::string MenuScreen(const std::vector<MenuEntry> &menu, const MenuView &view) {
  std::string text = "\f\x01" + view.boardName + "\x07, node " + std::to_string(view.node) + "\n\n";
  for (const auto &entry : menu) text += std::string("\x03 [") + entry.key + "]\x07 " + entry.label + "\n";
  text += "\n\x02 Current message area: \x03" + std::to_string(view.currentArea);
  if (!view.currentAreaName.empty()) text += " " + view.currentAreaName;
  text += "\n\x02 New mail check: \x03" + std::to_string(view.mailCheckAreas) + "\x02 areas, offline mail: \x03" +
          std::to_string(view.combinedAreas) + "\x02 areas\n";
  text += "\n\x07 " + view.userName + ", your choice: ";
  return text;
}

std::string DefaultMenuIniText() {
  return "[menu]\n"
         "; what a telnet caller may choose: key = label | module [arguments], or @area\n"
         "; (change the current message area) or @logoff\n"
         "M = Choose the areas checked for new mail | marklist /M\n"
         "Q = Choose the areas packed for offline mail (QWK) | marklist\n"
         "T = Offer the current area for the new mail check | tagalong\n"
         "1 = Check every area for new mail | marklist on /M\n"
         "2 = Check only the forced areas for new mail | marklist off /M\n"
         "3 = Add the forced areas to the new mail check | marklist force /M\n"
         "4 = Pack every area for offline mail | marklist on\n"
         "5 = Pack only the forced areas for offline mail | marklist off\n"
         "6 = Add the forced areas to offline mail | marklist force\n"
         "A = Change the current message area | @area\n"
         "G = Log off | @logoff\n";
}

} // namespace board
