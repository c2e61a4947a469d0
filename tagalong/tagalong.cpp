// TAGALONG: offers to add the caller's current area to the mail-check set.
#include "host/host.h"
#include "toolkit/frame.h"
#include "toolkit/node_activity.h"

namespace tagalong {
namespace {

constexpr char kActivityText[] = "Tagalonging Area";
constexpr char kLeftCaption[] = "Tagalong Area to PostWatch  v1.01";
constexpr char kNotCheckedText[] = "\n\x02You are not currently checking for Personal Mail in :\n\x03%s\n\n";
constexpr char kQuestionText[] = "\x02Would you like to include this area in your Personal Mail scan?\x07 ";
constexpr char kAddedLogLine[] = "TAGALONG: User added %s to their Personal Mail scan";
constexpr char kClosingText[] = "\x06\n\n";

void OfferCurrentArea() {
  host::UserRecord user = host::User();
  int area = user.CurrentArea();
  // A number outside 1..1000 has no bit in the set: nothing to offer.
  if (!host::AreaSet::Holds(area)) return;
  host::AreaSet mailCheck = user.MailCheck();
  if (mailCheck.Has(area)) return;

  // Without its record there is no name to ask about, so the caller sees nothing at all.
  host::AreaRecord record;
  if (!record.Read(area)) return;

  toolkit::WriteNodeActivity(kActivityText);
  toolkit::DrawTitleBox(kLeftCaption, toolkit::kNoticeText, toolkit::BoxStart::LineFeed);
  host::Print(kNotCheckedText, record.Name());
  host::Print(kQuestionText);
  if (host::AskYesNo()) {
    mailCheck.Set(area);
    host::Log(kAddedLogLine, record.Name());
  }
  host::Print(kClosingText);
  toolkit::WriteNodeActivity("");
}

} // namespace
} // namespace tagalong

// TAGALONG keeps no module-wide state of its own and uses none of the toolkit's (keys,
// multitasker, AreaNumField), so there is nothing to reset at entry.
extern "C" __attribute__((visibility("default"))) int ModuleMain(int, char **) {
  tagalong::OfferCurrentArea();
  return 0;
}
