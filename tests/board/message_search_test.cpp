// Searching the messages by their text: every word in from, to, subject or body, as the
// start of a word and whatever the case; newest first; only areas asked for and messages
// the searcher may read; and SQL or full-text syntax typed into it found as text only.
#include <gtest/gtest.h>

#include "board/data/message_store.h"
#include "tests/support/store_under_test.h"

namespace {

using board::NewMessage;

class MessageSearch : public testing::TestWithParam<support::Backend> {
protected:
  MessageSearch() {
    for (int area : {1, 2}) store->AddArea({area, "Area " + std::to_string(area), {}});
    Post(1, "Sysop", "All", "Lunch plans", "We meet at noon.\n", 100);
    Post(1, "Rita", "All", "Re: Lunch plans", "Noon suits me; the \"old\" place?\n", 200);
    Post(2, "Rita", "Sysop", "Quiet", "A body:lunch that is private.\n", 300, true);
    Post(2, "Sam", "All", "Weather", "Rain OR shine -- lunch is on.\n", 400);
  }
  void Post(int area, std::string from, std::string to, std::string subject, std::string body, int64_t posted,
            bool isPrivate = false) {
    NewMessage message;
    message.area = area;
    message.from = std::move(from);
    message.to = std::move(to);
    message.subject = std::move(subject);
    message.body = std::move(body);
    message.posted = posted;
    message.isPrivate = isPrivate;
    store->Messages().Post(message);
  }
  std::vector<std::string> Subjects(const std::string &words, const std::string &user = "Sam",
                                    std::vector<int> areas = {1, 2}) {
    std::vector<std::string> subjects;
    for (const auto &row : store->Messages().Search(areas, words, user, 20)) subjects.push_back(row.subject);
    return subjects;
  }

  support::StoreUnderTest store{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Backends, MessageSearch, testing::ValuesIn(support::kBackends), support::BackendName);

TEST_P(MessageSearch, EveryWordInAnyFieldNewestFirst) {
  using Found = std::vector<std::string>;
  EXPECT_EQ(Subjects("lunch"), (Found{"Weather", "Re: Lunch plans", "Lunch plans"}));
  EXPECT_EQ(Subjects("LUNCH noon"), (Found{"Re: Lunch plans", "Lunch plans"}));
  EXPECT_EQ(Subjects("lun"), (Found{"Weather", "Re: Lunch plans", "Lunch plans"})) << "the start of a word";
  EXPECT_EQ(Subjects("rita"), (Found{"Re: Lunch plans"})) << "from; the private one is not Sam's";
  EXPECT_EQ(Subjects("rita", "sysop"), (Found{"Quiet", "Re: Lunch plans"})) << "the addressee reads it";
  EXPECT_EQ(Subjects("lunch", "Sam", {2}), (Found{"Weather"}));
  EXPECT_EQ(Subjects("lunch", "Sam", {}), Found{});
}

TEST_P(MessageSearch, SyntaxInTheWordsIsOnlyText) {
  using Found = std::vector<std::string>;
  const struct {
    std::string words;
    Found found;
  } cases[] = {
      {"' OR 1=1 --", {}},
      {"\"; DROP TABLE messages; --", {}},
      {"lunch\" OR \"weather", {"Weather"}}, // three words, not two phrases either side of OR
      {"body:lunch", {"Quiet"}}, // a column filter is the two words "body lunch"
      {"NEAR(lunch noon)", {}},
      {"lunch*", {"Weather", "Quiet", "Re: Lunch plans", "Lunch plans"}},
      {"OR", {"Weather"}}, // an operator word is a word of the text
      {"\"old\"", {"Re: Lunch plans"}},
      {"lunch & !noon", {"Re: Lunch plans", "Lunch plans"}}, // no negation: both words must be there
      {"lun:* | weather", {"Weather"}},
      {"noon\\' ", {"Re: Lunch plans", "Lunch plans"}},
      {"(", {}},
      {"   ", {}},
      {"", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(Subjects(c.words, "Sysop"), c.found) << c.words;
  EXPECT_EQ(store->Messages().Count(1), 2) << "the messages are all still there";
}

TEST_P(MessageSearch, LettersBeyondAsciiMatchWhateverTheirCase) {
  Post(1, "Åsa", "All", "GRÜSSE", "Schöne Grüße aus ÅRHUS.\n", 500);
  using Found = std::vector<std::string>;
  EXPECT_EQ(Subjects("århus grü"), Found{"GRÜSSE"});
  EXPECT_EQ(Subjects("ÅSA SCHÖN"), Found{"GRÜSSE"});
}

TEST_P(MessageSearch, ARemovedMessageIsNotFoundAgain) {
  ASSERT_TRUE(store->Messages().Remove(2, 2));
  EXPECT_EQ(Subjects("weather"), std::vector<std::string>{});
}

} // namespace
