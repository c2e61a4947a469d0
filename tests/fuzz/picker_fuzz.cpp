// Whole picker runs from a random script of keys, screen sizes, area tables and forced
// lists. After every key: the number field holds at most 7 characters, the cursor is -1
// or a filled cell, no bit changed but those of forced or shown areas, and nothing
// outside the edited set of the user record changed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "marklist/page_build.h"
#include "marklist/picker_keys.h"
#include "marklist/picker_screen.h"
#include "marklist/picker_state.h"
#include "tests/support/fake_host.h"
#include "toolkit/frame.h"
#include "toolkit/keys.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Script {
  int screenLines;
  bool cursorPositioning;
  bool mailCheck;
  int areaCount;
  std::string forcedValue;
  std::vector<uint16_t> keys; // 0x100 and above go through the hook
};

Script Parse(const uint8_t *data, size_t size) {
  auto at = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
  Script script;
  script.screenLines = at(0) % 41 - 2;
  script.cursorPositioning = at(1) & 1;
  script.mailCheck = at(1) & 2;
  script.areaCount = at(2) * 6; // up to 1530: past the 1000-area cap
  size_t i = 4;
  while (i < size && data[i] != 0 && script.forcedValue.size() < 300)
    script.forcedValue += static_cast<char>(data[i++]);
  static constexpr uint16_t kKeys[] = {'0',
                                       '1',
                                       '2',
                                       '3',
                                       '4',
                                       '5',
                                       '6',
                                       '7',
                                       '8',
                                       '9',
                                       ' ',
                                       8,
                                       toolkit::KEY_UP,
                                       toolkit::KEY_DOWN,
                                       toolkit::KEY_LEFT,
                                       toolkit::KEY_RIGHT,
                                       toolkit::KEY_F1,
                                       toolkit::KEY_HOME,
                                       13,
                                       ' ',
                                       ' ',
                                       toolkit::KEY_DOWN};
  for (++i; i < size && script.keys.size() < 400; ++i) {
    uint8_t b = data[i];
    script.keys.push_back(b == 0xFF ? 27 : b >= 0xC0 ? static_cast<uint16_t>(b - 0xA0) : kKeys[b % std::size(kKeys)]);
  }
  return script;
}

// Areas: present, readable and accessible by a pattern of the area number and a seed.
void FillBoard(fake::FakeHost &host, const Script &script, uint8_t seed) {
  host.areaCount = script.areaCount;
  for (int n = 1; n <= std::min(script.areaCount, 1100); ++n) {
    unsigned mix = (static_cast<unsigned>(n) * 2654435761u) ^ (seed * 40503u);
    if (mix % 11 == 0) continue; // missing
    host.AddArea(n, "Area " + std::to_string(n) + std::string(mix % 40, 'x'), mix % 7 != 0);
    if (mix % 13 == 0) host.areas[n].readable = false;
  }
  host.SetScreenLines(script.screenLines);
  host.SetFlags(script.cursorPositioning ? USER_FLAGS_CURSOR_POSITIONING : 0);
  host.SetIniKey(1);
  if (!script.forcedValue.empty()) host.ini[{host.IniPath(), "1"}] = script.forcedValue;
}

bool Shown(const fake::FakeHost &host, int area) {
  auto found = host.areas.find(area);
  return area <= 1000 && found != host.areas.end() && found->second.readable &&
         host.Access(found->second.access[0], found->second.access[1], found->second.access[2]);
}

// The user record may change only in the edited set, only for areas the picker shows, and
// a forced area only from off to on.
void CheckUserRecord(const fake::FakeHost &host, const std::array<uint8_t, USER_RECORD_SIZE> &before, bool mailCheck,
                     const char *forcedList) {
  const int setAt = mailCheck ? USER_MAIL_CHECK_SET : USER_COMBINED_SET;
  for (int i = 0; i < USER_RECORD_SIZE; ++i) {
    if (i >= setAt && i < setAt + AREA_SET_SIZE) continue;
    Check(host.user[i] == before[i]);
  }
  for (int area = 1; area <= 1000; ++area) {
    bool was = host.InSet(before.data() + setAt, area);
    bool is = host.InSet(host.user.data() + setAt, area);
    if (was == is) continue;
    Check(Shown(host, area));
    if (marklist::IsForced(forcedList, area)) Check(is);
  }
}

void CheckState(const marklist::PickerState &state) {
  Check(std::strlen(toolkit::AreaNumField) <= 7);
  Check(state.lastIndex >= -1 && state.lastIndex < marklist::PageCapacity(state));
  Check(state.cursor == -1 ||
        (state.cursor >= 0 && state.cursor <= state.lastIndex && state.pageEntries[state.cursor].areaNumber > 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Script script = Parse(data, size);
  uint8_t seed = size > 3 ? data[3] : 0;

  // 1. The page cycle step by step, with the state checked after every key.
  {
    fake::FakeHost host;
    FillBoard(host, script, seed);
    for (size_t i = 0; i < host.user.size(); ++i) host.user[i] = static_cast<uint8_t>(i * 13 + 5);
    auto before = host.user;
    host.Run([](int, char **) { return 0; });
    char forcedList[256] = "";
    if (!script.forcedValue.empty()) {
      std::snprintf(forcedList, sizeof forcedList, ",%.253s,", script.forcedValue.c_str());
    }
    marklist::PickerState state;
    host::UserRecord user = host::User();
    state.editedSet = script.mailCheck ? user.MailCheck() : user.Combined();
    state.forcedList = forcedList;
    state.rowsPerPage = marklist::ClampRowsPerPage(script.screenLines - 5);
    state.areaCount = static_cast<int16_t>(std::min(script.areaCount, 1000));
    std::strcpy(toolkit::AreaNumField, "AreaNum");
    size_t next = 0;
    while (state.nextArea <= state.areaCount && state.key != 27) {
      marklist::BuildPage(state);
      marklist::DrawPage(state);
      CheckState(state);
      state.key = next < script.keys.size() ? script.keys[next++] : 27;
      while (state.key != 13 && state.key != 27) {
        marklist::HandlePickerKey(state);
        CheckState(state);
        CheckUserRecord(host, before, script.mailCheck, forcedList);
        if (state.key == 13) break; // a rebuild request
        state.key = next < script.keys.size() ? script.keys[next++] : 27;
      }
    }
    CheckUserRecord(host, before, script.mailCheck, forcedList);
  }

  // 2. The module as the host runs it, from keys on the input roads the host has.
  {
    fake::FakeHost host;
    FillBoard(host, script, seed);
    auto before = host.user;
    for (uint16_t key : script.keys) {
      if (key >= 0x100) {
        host.HookKey(key);
      } else {
        host.Type(std::string(1, static_cast<char>(key)), (key & 1) != 0);
      }
    }
    host.TypeLocal("\x1b");
    host.Run(ModuleMain, script.mailCheck ? std::vector<std::string>{"/M"} : std::vector<std::string>{});
    Check(host.installedFilter == nullptr);
    Check(host.openFiles == 0);
    char forcedList[256] = "";
    if (!script.forcedValue.empty()) {
      std::snprintf(forcedList, sizeof forcedList, ",%.253s,", script.forcedValue.c_str());
    }
    CheckUserRecord(host, before, script.mailCheck, forcedList);
  }
  return 0;
}
