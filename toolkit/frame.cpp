#include "toolkit/frame.h"

#include "host/host.h"

namespace toolkit {

char AreaNumField[kAreaNumFieldSize];

namespace {

constexpr char kRule = '\xc4';
constexpr int kTitleWidth = 77;      // the columns between the box's corners or bars
constexpr int kRightCaptionEnd = 75; // the column of the right caption's last character
constexpr int kLegendWidth = 85;     // bytes of the legend rule, its colour bytes included

// Counts the characters of a caption, at most `limit`: a longer caption is taken as its
// first `limit` characters, so it can never run past the caption line.
int CaptionLength(const char *caption, int limit) {
  if (caption == nullptr) return 0;
  int length = 0;
  while (length < limit && caption[length] != '\0') ++length;
  return length;
}

} // namespace

void DrawTitleBox(const char *leftCaption, const char *rightCaption, BoxStart start) {
  char ruleLine[kTitleWidth + 1];
  char captionLine[kTitleWidth + 1];
  for (int column = 0; column < kTitleWidth; ++column) {
    ruleLine[column] = kRule;
    captionLine[column] = ' ';
  }
  ruleLine[kTitleWidth] = '\0';
  captionLine[kTitleWidth] = '\0';

  // One space stays before the left caption.
  int leftLength = CaptionLength(leftCaption, kTitleWidth - 1);
  for (int i = 0; i < leftLength; ++i) captionLine[1 + i] = leftCaption[i];
  // The right caption ends in column 75 and is copied last, so it wins where they overlap.
  int rightLength = CaptionLength(rightCaption, kRightCaptionEnd + 1);
  int rightStart = kRightCaptionEnd + 1 - rightLength;
  for (int i = 0; i < rightLength; ++i) captionLine[rightStart + i] = rightCaption[i];

  if (start == BoxStart::ClearScreen) {
    host::Print("\x0c\x01\xda%s\xbf\n", ruleLine);
  } else {
    host::Print("\n\x01\xda%s\xbf\n", ruleLine);
  }
  host::Print("\xb3\x07%s\x01\xb3\n", captionLine);
  host::Print("\xc0%s\xd9\n", ruleLine);
}

void DrawLegend(int16_t flag) {
  if (flag == 0) {
    static constexpr char kSelectedText[] = " \x02\xfb\x03 - Area Selected\x01 ";
    static constexpr char kForcedText[] = " \x01!\x03 - Area Forced on\x01 ";
    static_assert(sizeof kSelectedText - 1 == 22 && sizeof kForcedText - 1 == 23);
    constexpr int kSelectedAt = 16;
    constexpr int kForcedAt = 48;
    static_assert(kForcedAt + sizeof kForcedText - 1 <= kLegendWidth);

    char legendRule[kLegendWidth + 1];
    for (int i = 0; i < kLegendWidth; ++i) legendRule[i] = kRule;
    legendRule[kLegendWidth] = '\0';
    for (int i = 0; i < static_cast<int>(sizeof kSelectedText) - 1; ++i) legendRule[kSelectedAt + i] = kSelectedText[i];
    for (int i = 0; i < static_cast<int>(sizeof kForcedText) - 1; ++i) legendRule[kForcedAt + i] = kForcedText[i];
    host::Print("\x01%s\n", legendRule);
  }
  // The field shows in colour 7 while it holds the placeholder, in colour 3 once digits are typed.
  const char *fieldColour = AreaNumField[0] == 'A' ? "\x07" : "\x03";
  host::Print("\x07"
              "Cursor Up/Down, [%s%-7.7s\x07], Space - Toggle Check, Esc - Exit, Enter - Next Page\r",
              fieldColour, AreaNumField);
}

} // namespace toolkit
