/*
 * Applies one command word to a whole area set, without reading any keys. The new set is built in
 * a work buffer and copied over the caller's set only at the end, so an unknown word is logged and
 * leaves that set as it was.
 */
#include "marklist/bulk_mode.h"

#include "host/host.h"

namespace marklist {
namespace {

constexpr char kLogEnabled[] = "MARKLIST: All Message areas enabled";
constexpr char kLogDisabled[] = "MARKLIST: All Message areas disabled";
constexpr char kLogForced[] = "MARKLIST: All Forced Message areas enabled";
constexpr char kLogUndefined[] = "MARKLIST: Undefined parameter, %s";

// Sets the bit of every area named between the commas of the forced list; pieces that
// name no area of the set (0, negative, above 1000) change nothing.
void AddForcedAreas(uint8_t *work, char *forcedList) {
  if (forcedList[0] != ',') return;
  host::AreaSet set(work);
  for (char *piece = host::NextToken(forcedList + 1, ","); piece != nullptr; piece = host::NextToken(nullptr, ",")) {
    set.Set(host::Decimal(piece));
  }
}

} // namespace

// argv[1] is read without a check, so argc must be at least 2; ChooseMode answers CommandLine only
// then.
void RunBulkMode(int argc, char **argv, char *forcedList) {
  const char *word = argv[1];
  bool mailCheck = argc >= 3 && host::TextsEqual(argv[2], "/M");
  host::UserRecord user = host::User();
  uint8_t *target = mailCheck ? user.MailCheck().Bytes() : user.Combined().Bytes();
  uint8_t work[AREA_SET_SIZE];
  const char *line;

  if (host::TextsEqual(word, "on")) {
    host::FillBytes(work, 0xFF, AREA_SET_SIZE);
    line = kLogEnabled;
  } else if (host::TextsEqual(word, "off")) {
    host::FillBytes(work, 0, AREA_SET_SIZE);
    AddForcedAreas(work, forcedList);
    line = kLogDisabled;
  } else if (host::TextsEqual(word, "force")) {
    // Starts from the set as it stands, so the forced areas are added and the caller's earlier
    // choices stay.
    host::CopyBytes(work, target, AREA_SET_SIZE);
    AddForcedAreas(work, forcedList);
    line = kLogForced;
  } else {
    host::Log(kLogUndefined, word);
    return;
  }
  host::CopyBytes(target, work, AREA_SET_SIZE);
  host::Log(line);
}

} // namespace marklist
