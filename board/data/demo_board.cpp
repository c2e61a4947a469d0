/*
 * Fills a new board from texts built into the program. FillDemoBoard adds the areas and two users
 * in one transaction; FillDemoMessages has to come after it, because AddChatter writes a thread
 * for each area the store already has. Nothing is random, so the same texts give the same board.
 */
#include "board/data/demo_board.h"

#include <sstream>
#include <stdexcept>

#include "board/data/area_list.h"
#include "board/data/message_store.h"

namespace board {

BoardSettings DemoSettings() {
  BoardSettings settings;
  settings.name = "Zephyr Demo BBS";
  settings.user = kDemoUser;
  return settings;
}

std::string DemoMarklistIni() { return kDemoMarklistIni; }

void FillDemoBoard(Store &store) {
  StoreTransaction transaction(store, Changing::NewRows());
  std::istringstream lines(kDemoAreas);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    AreaRow area;
    // The leading fields end at white space, std::ws skips the gap, and the getline below takes
    // the rest, so an area's name may contain spaces.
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
  // Reached only when every area line could be read and both users were added.
  transaction.Commit();
}

namespace {

// Strips spaces only, not tabs: "  a b " has its first other character at 2 and its last at 4, so
// 3 characters are kept, "a b".
std::string Trimmed(const std::string &text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// An empty field in the middle is kept, but a separator at the very end adds none: "a||b" gives
// three fields, "a|b|" two.
std::vector<std::string> Fields(const std::string &text, char separator) {
  std::vector<std::string> fields;
  std::istringstream parts(text);
  std::string part;
  while (std::getline(parts, part, separator)) fields.push_back(Trimmed(part));
  return fields;
}

// The everyday messages: a short thread in every area, the same on every demo board.
void AddChatter(const std::vector<std::string> &names, const std::vector<std::string> &subjects,
                const std::vector<std::string> &lines, const std::vector<AreaRow> &areas, int64_t start,
                std::vector<NewMessage> &out) {
  // The sizes are divisors below, so an empty list would divide by zero.
  if (names.empty() || subjects.empty() || lines.empty()) throw std::runtime_error("demo/messages.txt: no chatter");
  size_t turn = 0;
  for (const AreaRow &area : areas) {
    const std::string &subject = subjects[static_cast<size_t>(area.number) % subjects.size()];
    // `turn` runs on across the areas while `k` starts again, so the second area opens at turn 5,
    // posted 5 * 3517 = 17585 s after `start`.
    for (size_t k = 0; k < 5; ++k, ++turn) {
      NewMessage message;
      message.area = area.number;
      message.from = names[(turn * 7 + k) % names.size()];
      message.subject = k == 0 ? subject : "Re: " + subject;
      message.replyTo = k == 0 ? 0 : 1; // the thread opens each area, so its first message is 1
      message.posted = start + static_cast<int64_t>(turn) * 3517;
      message.body = lines[(turn * 3) % lines.size()] + "\n" + lines[(turn * 5 + 1) % lines.size()] + "\n\n-- " +
                     message.from + "\n";
      out.push_back(std::move(message));
    }
  }
}

} // namespace

void FillDemoMessages(Store &store) {
  std::vector<NewMessage> written, chatter;
  std::vector<std::string> names, subjects, lines;
  std::istringstream text(kDemoMessages);
  std::string line;
  bool inChatter = false;
  const int64_t chatterStart = 1796083200; // 2026-12-01 00:00 UTC
  const int64_t writtenStart = 1798156800; // 2026-12-25 00:00 UTC: after the chatter
  while (std::getline(text, line)) {
    // The chatter section runs to the end of the text; a later "== " heading would not start a
    // message.
    if (inChatter) {
      if (line.starts_with("names:")) names = Fields(line.substr(6), ',');
      if (line.starts_with("subjects:")) subjects = Fields(line.substr(9), ',');
      if (line.starts_with("lines:")) lines.push_back(Trimmed(line.substr(6)));
      continue;
    }
    // Once a message has begun, a line starting with "#" belongs to its body.
    if (line.starts_with("#") && written.empty()) continue;
    // Has to precede the general "== " test, which would refuse this line for not having four
    // fields.
    if (line == "== chatter") {
      inChatter = true;
      continue;
    }
    if (line.starts_with("== ")) {
      std::string header = line.substr(3);
      NewMessage message;
      if (header.starts_with("private ")) {
        message.isPrivate = true;
        header = header.substr(8);
      }
      std::vector<std::string> fields = Fields(header, '|');
      if (fields.size() != 4) throw std::runtime_error("demo/messages.txt: cannot read \"" + line + "\"");
      message.area = std::stoi(fields[0]);
      message.from = fields[1];
      message.to = fields[2];
      message.subject = fields[3];
      // Starts 19 days after the chatter does and goes on by the hour. At five messages an area,
      // 3517 s apart, the chatter stays earlier for up to 93 areas.
      message.posted = writtenStart - 86400 * 5 + static_cast<int64_t>(written.size()) * 3600;
      written.push_back(std::move(message));
      continue;
    }
    if (!written.empty()) written.back().body += line + "\n";
  }
  // The blank lines before the next heading were added to the body; "Hi\n\n\n" is cut back to
  // "Hi\n".
  for (NewMessage &message : written) {
    while (message.body.ends_with("\n\n")) message.body.pop_back();
  }
  AddChatter(names, subjects, lines, store.Areas(), chatterStart, chatter);
  // Oldest first, so the numbers of every area follow the dates.
  std::vector<NewMessage> all = std::move(chatter);
  // Appending keeps the order only because the chatter's dates all come before these. It also
  // leaves each area's thread opener as message 1, which AddChatter's replyTo counts on.
  for (NewMessage &message : written) all.push_back(std::move(message));
  store.Messages().PostBatch(all);
}

} // namespace board
