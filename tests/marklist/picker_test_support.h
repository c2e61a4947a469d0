// Shared pieces of the picker tests: a page set up on the fake host, and the single-cell
// rewrites read back from the output as "cell k", "bar k", "mark k on|off", "help" (the help
// line alone) and "legend" (the rule and help line under a drawn page).
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "marklist/page_build.h"
#include "marklist/picker_state.h"
#include "tests/support/fake_host.h"

namespace pickertest {

// Fills the variable block as an entry would, without running a module.
inline void Enter(fake::FakeHost &host) {
  host.Run([](int, char **) { return 0; });
}

// The picker state over the host's mail-check set, as the run sets it up.
inline void Prepare(fake::FakeHost &host, marklist::PickerState &state, int rowsPerPage, const char *forcedList = "") {
  Enter(host);
  state.editedSet = host::User().MailCheck();
  state.forcedList = forcedList;
  state.rowsPerPage = static_cast<int16_t>(rowsPerPage);
  state.areaCount = static_cast<int16_t>(host.AreaCount() >= 1000 ? 1000 : host.AreaCount());
}

inline const std::string kHelpLineStart = "\x07"
                                          "Cursor Up/Down";
inline const std::string kLegendRuleStart = "\x01\xc4";

// From output event `from` on.
inline std::vector<std::string> Drawn(const std::vector<fake::OutputEvent> &output, int rowsPerPage, size_t from = 0) {
  std::vector<std::string> drawn;
  for (size_t i = from; i < output.size(); ++i) {
    const fake::OutputEvent &event = output[i];
    if (event.kind == fake::OutputEvent::Kind::Text && event.text.rfind(kHelpLineStart, 0) == 0) {
      bool afterRule = i > from && output[i - 1].text.rfind(kLegendRuleStart, 0) == 0;
      drawn.push_back(afterRule ? "legend" : "help");
      continue;
    }
    if (event.kind != fake::OutputEvent::Kind::Move || i == from) continue;
    const fake::OutputEvent &before = output[i - 1];
    const int column = event.first;
    const int row = event.second;
    auto cell = [&](int firstColumn) { return (firstColumn - 1) / 40 * rowsPerPage + (row - 4); };
    if (before.kind == fake::OutputEvent::Kind::Colour && before.first == 0x1E) {
      drawn.push_back("bar " + std::to_string(cell(column)));
    } else if (before.kind == fake::OutputEvent::Kind::Text && before.text == "\x1b[s\x02") {
      bool on = i + 1 < output.size() && output[i + 1].text == "\xfb";
      drawn.push_back("mark " + std::to_string(cell(column - 5)) + (on ? " on" : " off"));
    } else {
      drawn.push_back("cell " + std::to_string(cell(column)));
    }
  }
  return drawn;
}

inline std::vector<std::string> Drawn(const fake::FakeHost &host, int rowsPerPage) {
  return Drawn(host.output, rowsPerPage);
}

// Areas whose bit differs between two copies of a set.
inline std::vector<int> Changed(const uint8_t *before, const uint8_t *after) {
  std::vector<int> areas;
  for (int area = 1; area <= AREA_SET_AREAS; ++area) {
    int bit = 1 << ((area - 1) % 8);
    if ((before[(area - 1) / 8] & bit) != (after[(area - 1) / 8] & bit)) areas.push_back(area);
  }
  return areas;
}

} // namespace pickertest
