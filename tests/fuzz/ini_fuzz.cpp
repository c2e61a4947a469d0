// The board's .ini readers with random file contents, keys and capacities. Slot 193, as a
// module calls it: the answer agrees with a model of the `key = value` rules, a value is
// copied whole with its terminator inside the capacity or not at all, and no byte past
// the capacity is ever written. board.ini's own readers (settings, [menu], [serve]) on the
// same file: each either returns values inside their ranges or refuses the file with a
// BoardError, and nothing else.
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/data/board_ini.h"
#include "board/common/error.h"
#include "board/screens/menu.h"
#include "board/listener/serve.h"
#include "board/plugin/session.h"
#include "board/plugin/slots.h"
#include "host/binding.h"
#include "tests/support/no_caller.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

using test::NoCaller;

// Input: two bytes of capacity, a key length byte and the key, then the file's contents.
struct Script {
  int capacity;
  std::string key;
  std::string file;
};

Script Parse(const uint8_t *data, size_t size) {
  Script script{0, {}, {}};
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  const unsigned raw = next() | next() << 8;
  script.capacity = static_cast<int>(raw % 1100) - 50; // negative, zero, tight and roomy
  const size_t keyLength = next() % 32;
  while (script.key.size() < keyLength && at < size) script.key += static_cast<char>(next());
  if (at < size) script.file.assign(reinterpret_cast<const char *>(data + at), size - at);
  return script;
}

// The rules as the board's README states them, written apart from the reader.
std::string Trim(const std::string &text, const char *blanks = " \t\r") {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool SameKey(const std::string &a, const std::string &b) { // C texts, ASCII letters folded
  for (size_t i = 0;; ++i) {
    const char x = i < a.size() ? a[i] : '\0', y = i < b.size() ? b[i] : '\0';
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(x) != fold(y)) return false;
    if (x == '\0') return true;
  }
}

std::optional<std::string> ModelValue(const std::string &file, const std::string &key) {
  const std::string wanted = Trim(key.substr(0, key.find('\0')), " \t\r\n");
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    const std::string line = Trim(file.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = Trim(line.substr(0, equals));
    if (!name.empty() && SameKey(name, wanted)) return Trim(line.substr(equals + 1));
  }
  return std::nullopt;
}

// The file the readers read: unlinked as soon as it is made, and reached through this
// process's descriptor, so that no run leaves it behind (libFuzzer ends without destructors).
struct Fixture {
  int fd = -1;
  std::string path;
  void *slots[HOST_SERVICE_SLOTS] = {};
  NoCaller caller;
  board::BoardLog log{"/dev/null", 1};
  std::unique_ptr<board::Session> session;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ini_fuzz_XXXXXX").string();
    fd = mkstemp(pattern.data());
    Check(fd >= 0);
    unlink(pattern.c_str());
    path = "/proc/self/fd/" + std::to_string(fd);
    board::FillServiceSlots(slots);
    session = std::make_unique<board::Session>(caller, log, board::SessionSetup{});
  }

  void Write(const std::string &contents) const {
    Check(ftruncate(fd, 0) == 0);
    Check(pwrite(fd, contents.data(), contents.size(), 0) == static_cast<ssize_t>(contents.size()));
  }
};

void CheckSlot(Fixture &fixture, const Script &script) {
  const auto read = reinterpret_cast<SlotReadIni>(fixture.slots[SLOT_READ_INI]);
  constexpr char kUntouched = '\x5A';
  const size_t room = script.capacity > 0 ? static_cast<size_t>(script.capacity) : 0;
  // Exactly the capacity on the heap, so the sanitizer sees a byte written past it.
  std::unique_ptr<char[]> buffer(new char[room]);
  std::memset(buffer.get(), kUntouched, room);

  int found;
  {
    board::Session::Running running(*fixture.session);
    found = read(fixture.path.c_str(), script.key.c_str(), buffer.get(), script.capacity);
  }
  const std::optional<std::string> value = ModelValue(script.file, script.key);
  const bool fits = value && value->size() + 1 <= room;
  Check((found != 0) == fits);
  const size_t written = fits ? value->size() + 1 : 0;
  if (fits) {
    Check(std::memcmp(buffer.get(), value->data(), value->size()) == 0);
    Check(buffer[value->size()] == '\0');
  }
  for (size_t i = written; i < room; ++i) Check(buffer[i] == kUntouched);
}

void CheckBoardIni(const Fixture &fixture) {
  try {
    board::BoardSettings settings = board::ReadBoardIni(fixture.path);
    Check(settings.nodes >= 1 && settings.nodes <= board::kMaxNodes);
    Check(!settings.system.empty() && !settings.modules.empty() && !settings.logs.empty());
  } catch (const board::BoardError &) {
  }
  try {
    std::vector<board::MenuEntry> menu = board::ReadMenu(fixture.path);
    bool area = false, logOff = false;
    for (size_t i = 0; i < menu.size(); ++i) {
      const board::MenuEntry &entry = menu[i];
      const auto key = static_cast<unsigned char>(entry.key);
      Check((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'));
      for (size_t j = 0; j < i; ++j) Check(menu[j].key != entry.key);
      Check(!entry.label.empty() && entry.label.size() <= board::kMenuLabelLimit);
      for (unsigned char c : entry.label) Check(c >= 0x20 && c != 0x7F);
      if (entry.action == board::MenuEntry::Action::Module) Check(!entry.module.empty());
      area = area || entry.action == board::MenuEntry::Action::ChangeArea;
      logOff = logOff || entry.action == board::MenuEntry::Action::LogOff;
    }
    Check(area && logOff);
  } catch (const board::BoardError &) {
  }
  try {
    const board::ServeSettings serve = board::ReadServeSettings(fixture.path);
    Check(serve.inactivity.count() >= 1 && serve.inactivity.count() <= 24 * 60 * 60);
  } catch (const board::BoardError &) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Fixture fixture;
  const Script script = Parse(data, size);
  fixture.Write(script.file);
  CheckSlot(fixture, script);
  CheckBoardIni(fixture);
  return 0;
}
