// MARKLIST's command-line mode with random argument lists and .ini values: it never
// writes outside the target set, changes at most one set, and logs exactly one line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/fake_host.h"

namespace {

// Input: one flag byte (bit 0: a forced-list value exists; bit 1: case-insensitive
// compare; bits 2-3: argument count 1..4), then newline-separated fields: the .ini
// value, then the arguments.
struct Script {
  bool hasValue;
  bool caseInsensitive;
  std::string value;
  std::vector<std::string> arguments;
};

Script Parse(const uint8_t *data, size_t size) {
  Script script{false, false, {}, {"on"}};
  if (size == 0) return script;
  script.arguments.clear();
  script.hasValue = data[0] & 1;
  script.caseInsensitive = data[0] & 2;
  size_t count = 1 + ((data[0] >> 2) & 3);
  std::vector<std::string> fields(1);
  for (size_t i = 1; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\n') {
      fields.emplace_back();
    } else if (c != '\0') {
      fields.back() += c;
    }
  }
  script.value = fields[0];
  for (size_t i = 1; i < fields.size() && script.arguments.size() < count; ++i) script.arguments.push_back(fields[i]);
  while (script.arguments.size() < count) script.arguments.push_back("on");
  return script;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Script script = Parse(data, size);
  fake::FakeHost host;
  host.caseInsensitiveCompare = script.caseInsensitive;
  host.SetIniKey(3);
  if (script.hasValue) host.ini[{host.IniPath(), "3"}] = script.value;
  for (size_t i = 0; i < host.user.size(); ++i) host.user[i] = static_cast<uint8_t>(i * 7 + 1);
  auto before = host.user;

  host.Run(ModuleMain, script.arguments);

  bool mailChanged = std::memcmp(host.MailCheckSet(), before.data() + USER_MAIL_CHECK_SET, AREA_SET_SIZE) != 0;
  bool combinedChanged = std::memcmp(host.CombinedSet(), before.data() + USER_COMBINED_SET, AREA_SET_SIZE) != 0;
  Check(!(mailChanged && combinedChanged));
  for (int i = 0; i < USER_RECORD_SIZE; ++i) {
    bool inSets = i >= USER_MAIL_CHECK_SET && i < USER_COMBINED_SET + AREA_SET_SIZE;
    if (!inSets) Check(host.user[i] == before[i]);
  }
  // A picker run (no keys scripted) leaves at the first poll the host answers with ESC.
  const std::string &first = script.arguments[0];
  bool pickerMode = script.arguments.size() == 1 && (first == "/M" || (script.caseInsensitive && first == "/m"));
  if (!pickerMode) {
    Check(host.log.size() == 1);
    Check(host.log[0].level == 0 && host.log[0].text.rfind("MARKLIST: ", 0) == 0);
  }
  return 0;
}
