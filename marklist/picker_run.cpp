/*
 * Runs the interactive picker page by page: scan, draw, then read keys until the page is left. All
 * steps share one PickerState, in which nextArea decides whether another page follows and key
 * carries the caller's last answer.
 */
#include "marklist/picker_run.h"

#include "host/host.h"
#include "marklist/page_build.h"
#include "marklist/picker_keys.h"
#include "marklist/picker_screen.h"
#include "marklist/picker_state.h"
#include "toolkit/frame.h"
#include "toolkit/keys.h"
#include "toolkit/node_activity.h"

namespace marklist {
namespace {

constexpr char kCombinedCaption[] = "Select Combined (QWK) Areas  v1.02";
constexpr char kMailCheckCaption[] = "Select Areas To Check for New Mail  v1.02";
constexpr char kCombinedActivity[] = "User Selecting QWK Areas";
constexpr char kMailCheckActivity[] = "User Selecting New Mail Areas";
constexpr char kNoActivity[] = "";

constexpr int kTakenLines = 5; // title box (3), legend rule, help line

// Keeps the count within 0 to kAreaLimit before it is narrowed to 16 bits.
int16_t CappedAreaCount() {
  const int count = host::MessageAreaCount();
  if (count >= kAreaLimit) return kAreaLimit;
  if (count < 0) return 0;
  return static_cast<int16_t>(count);
}

} // namespace

void RunPicker(Mode mode, const char *forcedList) {
  const bool mailCheck = mode == Mode::MailCheckPicker;
  const char *caption = mailCheck ? kMailCheckCaption : kCombinedCaption;
  const char *activity = mailCheck ? kMailCheckActivity : kCombinedActivity;
  host::UserRecord user = host::User();

  PickerState state;
  // editedSet is a view of the user record's own bytes, so each flip takes effect at once and Esc
  // doesn't undo it.
  state.editedSet = mailCheck ? user.MailCheck() : user.Combined();
  state.forcedList = forcedList != nullptr ? forcedList : "";

  toolkit::HookCursorKeys(1);
  state.nextArea = 1;
  state.cursor = -1;
  // Any value but Esc lets the first page start.
  state.key = kKeyEnter;
  // A 24-line screen leaves 24 - 5 = 19 rows before clamping.
  state.rowsPerPage = ClampRowsPerPage(user.ScreenLines() - kTakenLines);
  host::CopyText(toolkit::AreaNumField, toolkit::kAreaNumFieldSize, kAreaNumPlaceholder);
  state.areaCount = CappedAreaCount();

  // Enter moves on to the page at nextArea; the page that reached the last area, like Esc,
  // ends the picker.
  while (state.nextArea <= state.areaCount && state.key != kKeyEscape) {
    StartPageBuild(state);
    toolkit::DrawTitleBox(caption, toolkit::kNoticeText, toolkit::BoxStart::ClearScreen);
    toolkit::WriteNodeActivity(activity);
    ScanPage(state);
    DrawPage(state);
    // May come back with nextArea rewound to pageFirstArea, which repeats this page even when it
    // was the last one.
    PickerKeyLoop(state);
  }

  // Reached after Esc, after the last page and with no areas at all, so the hook set above is
  // always released.
  toolkit::HookCursorKeys(0);
  toolkit::WriteNodeActivity(kNoActivity);
}

} // namespace marklist
