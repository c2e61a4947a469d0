// One table of service cases run against both hosts' slot tables, board's and the tests'
// fake host's, so that a module tested on the fake host meets the same services on board.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "board/common/board_log.h"
#include "board/plugin/session.h"
#include "board/plugin/slots.h"
#include "host/binding.h"
#include "tests/support/fake_host.h"
#include "tests/support/no_caller.h"

// Each case calls services through a bare table of pointers and turns their answers into text, so
// one expected string can be held against either host. For each case the fixture makes both tables
// ready: the fake host fills the global one, and the fixture fills an array of its own with
// board's services while a session stands. The test then runs the same function once with each
// table.
extern "C" void *hostServiceSlots[HOST_SERVICE_SLOTS]; // the fake host's table

namespace {

// The table holds untyped pointers; the slot number picks the function type to call through, so a
// number and its arguments are checked together at compile time.
template <int N> auto At(void **table) { return reinterpret_cast<typename binding::Slot<N>::Type>(table[N]); }

// Keeps only the sign, so a case doesn't depend on how far from zero a comparison's answer lies.
std::string Sign(int value) { return value < 0 ? "<0" : value > 0 ? ">0" : "0"; }
// A found place is told as its distance from the start of the text, since the address itself can't
// stand in an expected string.
std::string Offset(const char *found, const char *text) {
  return found == nullptr ? "null" : std::to_string(found - text);
}

struct SlotCase {
  const char *name;
  std::function<std::string(void **)> call; // what the service answered, as text
  std::string expected;
};

// GoogleTest finds this by its name and the argument's type, and shows the case by name where it
// would print a parameter.
void PrintTo(const SlotCase &slotCase, std::ostream *out) { *out << slotCase.name; }

// A buffer of '#' the copy services write into; the text shows every byte, '.' for zero.
std::string Shown(const char *bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += bytes[i] == '\0' ? '.' : bytes[i];
  return text;
}

const SlotCase kCases[] = {
    {"DecimalReadsLeadingDigits", [](void **t) { return std::to_string(At<SLOT_DECIMAL>(t)("  -17abc")); }, "-17"},
    {"DecimalClampsAboveInt", [](void **t) { return std::to_string(At<SLOT_DECIMAL>(t)("99999999999")); },
     "2147483647"},
    {"DecimalClampsBelowInt", [](void **t) { return std::to_string(At<SLOT_DECIMAL>(t)("-99999999999")); },
     "-2147483648"},
    {"DecimalOfNoDigitsIsZero", [](void **t) { return std::to_string(At<SLOT_DECIMAL>(t)("x1")); }, "0"},
    {"CompareIgnoresCase", [](void **t) { return Sign(At<SLOT_COMPARE_TEXTS>(t)("/m", "/M")); }, "0"},
    {"CompareOrdersTexts", [](void **t) { return Sign(At<SLOT_COMPARE_TEXTS>(t)("abc", "ABD")); }, "<0"},
    {"CompareOfNullAndText", [](void **t) { return Sign(At<SLOT_COMPARE_TEXTS>(t)(nullptr, "a")); }, "<0"},
    {"UpperCaseOfLetters",
     [](void **t) {
       std::string text;
       // '`' and '{' are the neighbours of a to z and must stay. 0x161 has 'a' as its low byte: a
       // service that cut its argument to a byte would answer 65, not 353.
       for (int c : {int{'a'}, int{'z'}, int{'Q'}, int{'{'}, int{'`'}, 0x82, 0x161}) text += std::to_string(At<SLOT_UPPER_CASE>(t)(c)) + " ";
       return text;
     },
     "65 90 81 123 96 130 353 "},
    {"NextTokenCutsAtEachDelimiterRun",
     [](void **t) {
       // The comma in front, the double comma and the one at the end must give no empty tokens.
       char text[] = ",1,,5 9,";
       std::string tokens;
       for (char *token = At<SLOT_NEXT_TOKEN>(t)(text, ", "); token != nullptr;
            token = At<SLOT_NEXT_TOKEN>(t)(nullptr, ", "))
         tokens += std::string(token) + "|";
       return tokens;
     },
     "1|5|9|"},
    {"NextTokenGoesOnWhereItStoodAfterAnotherText",
     [](void **t) {
       char first[] = "a b";
       char second[] = "c d";
       std::string tokens = At<SLOT_NEXT_TOKEN>(t)(first, " ");
       tokens += At<SLOT_NEXT_TOKEN>(t)(second, " ");
       // The position belongs to the text given last: "d" follows from the second text, and "b" of
       // the first is never reached.
       tokens += At<SLOT_NEXT_TOKEN>(t)(nullptr, " ");
       return tokens;
     },
     "acd"},
    {"CopyTextCutsToTheCapacityAndTerminates",
     [](void **t) {
       // Capacity 4 leaves three letters and the zero. The '#' after them shows that nothing was
       // written past it; the last '.' is the array's own terminator.
       char buffer[6] = "#####";
       At<SLOT_COPY_TEXT>(t)(buffer, 4, "abcdef");
       return Shown(buffer, sizeof buffer);
     },
     "abc.#."},
    {"CopyTextOfCapacityZeroWritesNothing",
     [](void **t) {
       char buffer[3] = "##";
       At<SLOT_COPY_TEXT>(t)(buffer, 0, "abc");
       return Shown(buffer, sizeof buffer);
     },
     "##."},
    {"CopyAtMostPadsWithZeros",
     [](void **t) {
       // Two letters and two zeros make up the count of 4, and the fifth byte stays '#'.
       char buffer[6] = "#####";
       At<SLOT_COPY_AT_MOST>(t)(buffer, "ab", 4);
       return Shown(buffer, sizeof buffer);
     },
     "ab..#."},
    {"CopyBytesMayOverlap",
     [](void **t) {
       // The target starts one byte into the source. A plain copy from front to back would read
       // bytes it had just written and give "aaaaaf".
       char buffer[7] = "abcdef";
       At<SLOT_COPY_BYTES>(t)(buffer + 1, buffer, 4);
       return std::string(buffer);
     },
     "aabcdf"},
    {"FillBytesFillsCount",
     [](void **t) {
       char buffer[5] = "abcd";
       At<SLOT_FILL_BYTES>(t)(buffer, '-', 3);
       return std::string(buffer);
     },
     "---d"},
    {"FindCharacterFirstAndLast",
     [](void **t) {
       const char *text = "a,b,c";
       return Offset(At<SLOT_FIND_CHARACTER>(t)(text, ','), text) + " " +
              Offset(At<SLOT_FIND_LAST_CHARACTER>(t)(text, ','), text) + " " +
              Offset(At<SLOT_FIND_CHARACTER>(t)(text, 'x'), text) + " " +
              Offset(At<SLOT_FIND_CHARACTER>(t)(nullptr, ','), text);
     },
     "1 3 null null"},
    {"FindTextFindsThePart",
     [](void **t) {
       // The 5 of "15" stands at 4 with no comma before it, so the match is the whole entry at 5.
       const char *text = ",1,15,5,";
       return Offset(At<SLOT_FIND_TEXT>(t)(text, ",5,"), text) + " " + Offset(At<SLOT_FIND_TEXT>(t)(text, ",2,"), text);
     },
     "5 null"},
    {"TextLengthOfTextAndNull",
     [](void **t) {
       return std::to_string(At<SLOT_TEXT_LENGTH>(t)("abc")) + " " + std::to_string(At<SLOT_TEXT_LENGTH>(t)(nullptr));
     },
     "3 0"},
    {"FormatNeverPassesTheCapacityAndAnswersTheWholeLength",
     [](void **t) {
       // The whole text "12-xyz" has 6 characters, which is the answer, while capacity 5 takes
       // four of them and the zero.
       char buffer[8] = "#######";
       const int length = At<SLOT_FORMAT>(t)(buffer, 5, "%d-%s", 12, "xyz");
       return std::to_string(length) + " " + Shown(buffer, sizeof buffer);
     },
     "6 12-x.##."},
    {"FileTestOfAFileThereAndNot",
     [](void **t) {
       return std::to_string(At<SLOT_FILE_TEST>(t)("/", 0)) + " " +
              std::to_string(At<SLOT_FILE_TEST>(t)("/no/such/file", 0)) + " " +
              std::to_string(At<SLOT_FILE_TEST>(t)(nullptr, 0));
     },
     "0 -1 -1"},
};

// Members are built in the order they are declared and destroyed in reverse: the session is made
// from the link and the log, and the running mark from the session, so each must come after what
// it uses.
class SlotCases : public testing::TestWithParam<SlotCase> {
protected:
  SlotCases() : session_(caller_, log_, board::SessionSetup{}), running_(session_) {
    board::FillServiceSlots(boardSlots_.data());
  }

  fake::FakeHost fake_; // fills the module tables' slot table
  std::array<void *, HOST_SERVICE_SLOTS> boardSlots_{};
  test::NoCaller caller_;
  board::BoardLog log_{"/dev/null", 1};
  board::Session session_;
  board::Session::Running running_;
};

TEST_P(SlotCases, BothHostsAnswerAsTheBindingSays) {
  // EXPECT rather than ASSERT, so a failure on board still lets the fake host be checked.
  EXPECT_EQ(GetParam().call(boardSlots_.data()), GetParam().expected) << "board";
  EXPECT_EQ(GetParam().call(hostServiceSlots), GetParam().expected) << "fake host";
}

// The case's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Services, SlotCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SlotCase> &info) { return std::string(info.param.name); });

} // namespace
