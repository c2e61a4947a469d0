// The message store on a store of its own of each backend: numbering, limits, who may read
// what, the unreceived mail of a name, the pointers and drafts; and SQLite's schema step from
// an older file.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "board/common/error.h"
#include "board/data/message_store.h"
#include "board/data/sqlite_store.h"
#include "tests/support/store_under_test.h"

namespace {

namespace fs = std::filesystem;
using board::MessageRow;
using board::MessageStore;
using board::NewMessage;
using board::SqliteStore;

// Each TEST_P below gets a fresh fixture, so a store with areas 1, 2 and 3 and no messages;
// numbers therefore start at 1 in each test. No users are added: ids such as 7 and 8 are bare
// numbers to the message store.
class MessageStoreTest : public testing::TestWithParam<support::Backend> {
protected:
  // The store member is built by its initializer before this body runs, so the areas can be added
  // here. An area has to exist before a message can be posted to it; area 9 stays absent, and the
  // refusal test counts on that.
  MessageStoreTest() {
    for (int area : {1, 2, 3}) store->AddArea({area, "Area " + std::to_string(area), {}});
    messages = &store->Messages();
  }

  // A message that passes every check unless the caller passes a bad name or subject, and that is
  // not marked private. Tests change single fields of the result, and compare stored rows with the
  // time and body set here.
  static NewMessage Message(int area, std::string from, std::string to, std::string subject = "Hello") {
    NewMessage message;
    message.area = area;
    message.from = std::move(from);
    message.to = std::move(to);
    message.subject = std::move(subject);
    message.posted = 1798000000;
    message.body = "Line one\nLine two\n";
    return message;
  }

  support::StoreUnderTest store{GetParam()};
  // Not owned: it points into `store`, so it is good only as long as the fixture is.
  MessageStore *messages = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Backends, MessageStoreTest, testing::ValuesIn(support::kBackends), support::BackendName);

// Area 1 hands out 1 and 2, loses 2, and then hands out 3, so it holds 1 and 3: a count of 2 with
// 3 as the highest number. Area 2 counts from 1 on its own.
TEST_P(MessageStoreTest, NumbersCountPerAreaAndAreNotReusedAfterARemoval) {
  EXPECT_EQ(messages->Post(Message(1, "Sysop", "All")), 1);
  EXPECT_EQ(messages->Post(Message(1, "Sysop", "All")), 2);
  EXPECT_EQ(messages->Post(Message(2, "Sysop", "All")), 1);
  ASSERT_TRUE(messages->Remove(1, 2));
  // Removing a number that is already gone reports false rather than throwing.
  EXPECT_FALSE(messages->Remove(1, 2));
  EXPECT_EQ(messages->Post(Message(1, "Sysop", "All")), 3);
  EXPECT_EQ(messages->Count(1), 2);
  EXPECT_EQ(messages->HighestNumber(1), 3);
  std::optional<MessageRow> stored = messages->Find(1, 3);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->from, "Sysop");
  EXPECT_EQ(stored->body, "Line one\nLine two\n");
  EXPECT_EQ(stored->posted, 1798000000);
  ASSERT_TRUE(messages->Remove(1, 3));
  // The two differ once the newest message is removed: HighestNumber looks at the messages still
  // there (only 1), LastNumber at the last number given out (3). The next post follows LastNumber,
  // hence 4.
  EXPECT_EQ(messages->HighestNumber(1), 1);
  EXPECT_EQ(messages->LastNumber(1), 3);
  EXPECT_EQ(messages->Post(Message(1, "Sysop", "All")), 4);
}

// Escape sequences and the bell are stored unchanged; the store only insists on valid UTF-8, so
// whatever shows a message has to deal with control bytes itself.
TEST_P(MessageStoreTest, TextRoundTripsAsTypedControlBytesAndAll) {
  NewMessage message = Message(1, "Zoë", "All", "\x1b[2J Ω café");
  message.body = "Box ╔═╗ and \x07 bell\n";
  int number = messages->Post(message);
  std::optional<MessageRow> stored = messages->Find(1, number);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->from, "Zoë");
  EXPECT_EQ(stored->subject, "\x1b[2J Ω café");
  EXPECT_EQ(stored->body, "Box ╔═╗ and \x07 bell\n");
}

// One refused message: `name` labels the case in a failure, and `refusal` is a part of the error
// text that must appear, not the whole of it.
struct BadMessage {
  const char *name;
  NewMessage message;
  const char *refusal;
};

// Builds a valid message for area 1 and lets `change` spoil it, so that each case breaks one rule
// only. The lambdas passed in must capture nothing, since they are converted to a plain function
// pointer.
NewMessage With(void (*change)(NewMessage &)) {
  NewMessage message;
  message.area = 1;
  message.from = "Sysop";
  message.to = "All";
  message.subject = "Hello";
  message.body = "text\n";
  change(message);
  return message;
}

TEST_P(MessageStoreTest, BadMessagesAreRefusedWithTheFieldAndNothingIsStored) {
  // The size cases go one past the limit: 36 characters against 35, 73 against 72, 65537 bytes
  // against 65536. The UTF-8 cases are a lone Latin-1 byte, a two-byte form of a character that
  // fits in one, and a lead byte with nothing after it.
  const BadMessage cases[] = {
      {"empty subject", With([](NewMessage &m) { m.subject = ""; }), "the subject is empty"},
      {"empty from", With([](NewMessage &m) { m.from = ""; }), "the sender's name is empty"},
      {"long from", With([](NewMessage &m) { m.from = std::string(36, 'a'); }), "36 characters long; at most 35"},
      {"long to", With([](NewMessage &m) { m.to = std::string(36, 'b'); }), "the addressee's name is 36"},
      {"long subject", With([](NewMessage &m) { m.subject = std::string(73, 'c'); }), "at most 72"},
      {"body bytes", With([](NewMessage &m) { m.body = std::string(64 * 1024 + 1, 'x'); }), "65537 bytes"},
      {"body lines", With([](NewMessage &m) {
         // With() has already put one line in the body; without the clear there would be 1002
         // lines and the expected text would not match. At 2002 bytes the body is far below the
         // byte limit, so only the line limit can refuse it.
         m.body.clear();
         for (int i = 0; i < 1001; ++i) m.body += "x\n";
       }),
       "1001 lines"},
      {"not utf-8", With([](NewMessage &m) { m.subject = "caf\xe9"; }), "the subject is not UTF-8"},
      {"overlong utf-8", With([](NewMessage &m) { m.body = "\xc0\xaf"; }), "the body is not UTF-8"},
      {"cut utf-8", With([](NewMessage &m) { m.to = "Zo\xc3"; }), "the addressee's name is not UTF-8"},
      {"no area", With([](NewMessage &m) { m.area = 9; }), "no area 9"},
  };
  for (const BadMessage &bad : cases) {
    try {
      // Only a BoardError is caught. Any other exception ends the test as a failure, while
      // ADD_FAILURE lets the remaining cases run.
      messages->Post(bad.message);
      ADD_FAILURE() << bad.name << ": stored";
    } catch (const board::BoardError &error) {
      EXPECT_NE(std::string(error.what()).find(bad.refusal), std::string::npos) << bad.name << ": " << error.what();
    }
  }
  EXPECT_EQ(messages->Count(1), 0);
  EXPECT_EQ(messages->Post(Message(1, "Sysop", "All")), 1) << "a refused message used up a number";
}

// The sender is 35 characters but 70 bytes, and the body is exactly 65536 bytes: both limits are
// inclusive, names being measured in characters and the body in bytes.
TEST_P(MessageStoreTest, LimitsCountCharactersNotBytes) {
  NewMessage message = Message(1, "", "All");
  for (int i = 0; i < 35; ++i) message.from += "é";
  message.body = std::string(64 * 1024, 'x');
  EXPECT_EQ(messages->Post(message), 1);
}

// The third message has an empty addressee, so the two good ones before it must be undone as well.
// Once it is dropped, the same two get number 1 in their areas, which shows that the failed batch
// used up no numbers.
TEST_P(MessageStoreTest, ABatchIsStoredWhollyOrNotAtAll) {
  std::vector<NewMessage> batch = {Message(1, "Demo", "All"), Message(2, "Demo", "Sysop"), Message(1, "Demo", "")};
  EXPECT_THROW(messages->PostBatch(batch), board::BoardError);
  EXPECT_EQ(messages->Count(1) + messages->Count(2), 0);
  batch.pop_back();
  EXPECT_EQ(messages->PostBatch(batch), (std::vector<int>{1, 1}));
}

TEST_P(MessageStoreTest, PrivateMessagesAreReadOnlyBySenderAndReceiver) {
  messages->Post(Message(1, "Sysop", "All", "public"));
  NewMessage secret = Message(1, "Sysop", "Demo", "secret");
  secret.isPrivate = true;
  messages->Post(secret);
  messages->Post(Message(1, "Carol", "All", "after"));
  auto subjects = [&](const char *reader) {
    std::vector<std::string> seen;
    // Asks for numbers above 0, so from the start of the area, and for at most 10 rows.
    for (const MessageRow &row : messages->After(1, 0, reader, 10)) seen.push_back(row.subject);
    return seen;
  };
  EXPECT_EQ(subjects("demo"), (std::vector<std::string>{"public", "secret", "after"}));
  EXPECT_EQ(subjects("SYSOP"), (std::vector<std::string>{"public", "secret", "after"}));
  EXPECT_EQ(subjects("Carol"), (std::vector<std::string>{"public", "after"}));
  ASSERT_TRUE(messages->Before(1, 3, "Carol"));
  // Message 2 is the private one. Carol, reading back from 3, is taken past it to 1, while Demo,
  // its addressee, gets 2.
  EXPECT_EQ(messages->Before(1, 3, "Carol")->number, 1);
  EXPECT_EQ(messages->Before(1, 3, "Demo")->number, 2);
  EXPECT_FALSE(messages->Before(1, 1, "Demo"));
  // Messages 2 and 3 both follow 1 and Demo may read both; the limit of 1 cuts the answer to one
  // row.
  EXPECT_EQ(messages->After(1, 1, "Demo", 1).size(), 1u);
  EXPECT_TRUE(board::MayRead(*messages->Find(1, 2), "DEMO"));
  EXPECT_FALSE(board::MayRead(*messages->Find(1, 2), "Carol"));
}

// Names match whole, so mail to "Demon" is not Demo's, and mail to "All" is not counted as
// anyone's. Areas with nothing waiting are left out of the counts instead of appearing with 0,
// which is why two entries come back for three areas.
TEST_P(MessageStoreTest, UnreceivedMailIsFoundByNameWithoutCaseUntilMarked) {
  messages->Post(Message(1, "Sysop", "demo"));
  messages->Post(Message(1, "Sysop", "All"));
  messages->Post(Message(3, "Sysop", "DEMO"));
  messages->Post(Message(3, "Sysop", "Demo"));
  messages->Post(Message(2, "Sysop", "Demon"));
  std::vector<board::AreaMailCount> counts = messages->UnreceivedCounts("Demo");
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].area, 1);
  EXPECT_EQ(counts[0].count, 1);
  EXPECT_EQ(counts[1].area, 3);
  EXPECT_EQ(counts[1].count, 2);
  // Marking goes by the row's id, not by its number within the area. With both of area 3's
  // messages marked, that area drops out of the counts.
  for (const MessageRow &row : messages->Unreceived(3, "Demo")) messages->MarkReceived(row.id);
  counts = messages->UnreceivedCounts("Demo");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].area, 1);
}

TEST_P(MessageStoreTest, PointersAndDraftsAreKeptPerUser) {
  // A pointer that was never set reads as 0. Setting it again replaces the old value, and the
  // last-read and offline pointers of the same user and area are kept apart.
  EXPECT_EQ(messages->LastRead(7, 1), 0);
  messages->SetLastRead(7, 1, 5);
  messages->SetLastRead(7, 1, 6);
  messages->SetOfflinePointer(7, 1, 2);
  EXPECT_EQ(messages->LastRead(7, 1), 6);
  EXPECT_EQ(messages->LastRead(8, 1), 0);
  EXPECT_EQ(messages->OfflinePointer(7, 1), 2);
  EXPECT_TRUE(messages->Drafts(7).empty());
  board::Draft draft{2, "Sysop", "Half done", true, 4, "first line\n"};
  draft.node = 1;
  // StoreDraft writes the new row's id back into `draft`. The second call carries that id and so
  // updates the row; a caller that lost the id would leave a second draft behind.
  messages->StoreDraft(7, draft);
  ASSERT_NE(draft.id, 0);
  draft.body += "second line\n";
  messages->StoreDraft(7, draft);
  std::vector<board::Draft> drafts = messages->Drafts(7);
  ASSERT_EQ(drafts.size(), 1u) << "a draft is written over while its node writes it";
  EXPECT_EQ(drafts[0].area, 2);
  EXPECT_EQ(drafts[0].subject, "Half done");
  EXPECT_TRUE(drafts[0].isPrivate);
  EXPECT_EQ(drafts[0].replyTo, 4);
  EXPECT_EQ(drafts[0].body, "first line\nsecond line\n");
  EXPECT_EQ(drafts[0].node, 1);
  EXPECT_TRUE(messages->Drafts(8).empty());
  messages->DropDraft(draft.id);
  EXPECT_TRUE(messages->Drafts(7).empty());
}

// One user on two nodes: neither node's text is written over, whoever writes when.
TEST_P(MessageStoreTest, TwoNodesOfOneUserKeepADraftEach) {
  board::Draft first{2, "Sysop", "From node 1", false, 0, "one\n"};
  first.node = 1;
  board::Draft second{3, "All", "From node 2", false, 0, "two\n"};
  second.node = 2;
  messages->StoreDraft(7, first);
  messages->StoreDraft(7, second);
  ASSERT_EQ(messages->Drafts(7).size(), 2u);

  // Node 2 takes over node 1's draft (its caller went on with it there); node 1, still
  // writing, then stores a draft of its own rather than over node 2's.
  ASSERT_TRUE(messages->TakeDraft(first.id, 2));
  // The copy keeps the draft's id and takes node 2, matching what TakeDraft has just set in the
  // store. StoreDraft writes over a row only when both id and node agree.
  board::Draft taken = first;
  taken.node = 2;
  taken.body = "one, as node 2 goes on\n";
  messages->StoreDraft(7, taken);
  first.body = "one, as node 1 goes on\n";
  // `first` still names node 1, but the row with its id now belongs to node 2, so this becomes a
  // new row. It is listed last; the draft taken over keeps its first place, giving three in all.
  messages->StoreDraft(7, first);
  std::vector<std::string> bodies;
  for (const board::Draft &draft : messages->Drafts(7)) bodies.push_back(draft.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"one, as node 2 goes on\n", "two\n", "one, as node 1 goes on\n"}));

  // Posting one draft drops that one only.
  NewMessage message = Message(2, "Demo", "Sysop");
  messages->PostDraft(taken.id, message);
  EXPECT_EQ(messages->Drafts(7).size(), 2u);
  EXPECT_FALSE(messages->TakeDraft(taken.id, 1)) << "a posted draft is gone";
}

// An import run twice takes each message once: a Message-ID is known per area, a batch's own
// posts included, and one that no message came with is never found.
TEST_P(MessageStoreTest, AMessageIdIsFoundInItsAreaOnly) {
  NewMessage imported = Message(1, "Demo", "All");
  imported.messageId = "<a@example.org>";
  NewMessage plain = Message(1, "Demo", "All");
  // PostEach calls back for one message after another until it gets false. `left` goes 2, 1, 0:
  // the first call gives the imported message, the second the plain one, and the third ends the
  // batch. The second call can already find the first one's id.
  messages->PostEach([&, left = 2](NewMessage &next) mutable {
    if (left == 0) return false;
    next = left-- == 2 ? imported : plain;
    if (left == 0) {
      EXPECT_TRUE(messages->HasMessageId(1, "<a@example.org>")) << "seen inside the batch";
    }
    return true;
  });
  EXPECT_TRUE(messages->HasMessageId(1, "<a@example.org>"));
  EXPECT_FALSE(messages->HasMessageId(2, "<a@example.org>"));
  EXPECT_FALSE(messages->HasMessageId(1, "<A@example.org>")) << "compared byte for byte";
  // Message 2 is stored with an empty id, so a plain comparison would find it here; an empty id
  // has to count as no id.
  EXPECT_FALSE(messages->HasMessageId(1, ""));
  EXPECT_EQ(messages->Find(1, 1)->messageId, "<a@example.org>");
  EXPECT_EQ(messages->Find(1, 2)->messageId, "");
}

// Without the flag a filled area is refused and left intact. With it, the messages, the users'
// pointers and the numbering all go, so an area added again under the same number starts at 1. The
// empty area 3 needs no flag.
TEST_P(MessageStoreTest, AnAreaWithMessagesIsRemovedOnlyWhenAskedToTakeThem) {
  messages->Post(Message(2, "Sysop", "All"));
  messages->SetLastRead(7, 2, 1);
  EXPECT_THROW(store->RemoveArea(2), board::AreaHoldsMessages);
  EXPECT_EQ(messages->Count(2), 1);
  EXPECT_TRUE(store->RemoveArea(2, true));
  store->AddArea({2, "Again", {}});
  EXPECT_EQ(messages->Count(2), 0);
  EXPECT_EQ(messages->LastRead(7, 2), 0);
  EXPECT_EQ(messages->Post(Message(2, "Sysop", "All")), 1);
  EXPECT_TRUE(store->RemoveArea(3));
}

TEST(MessageSchema, AnOlderBoardDbGainsTheMessagesWhenOpened) {
  std::string pattern = (fs::temp_directory_path() / "schema_XXXXXX").string();
  fs::path directory = mkdtemp(pattern.data());
  {
    // The store is a temporary and closes at the end of this statement, before a plain connection
    // changes the file underneath.
    SqliteStore::Create(directory / "board.db")->AddArea({5, "Old", {}});
    // Turns a current file back into a version 2 one by dropping what later versions added;
    // user_version is set last. A new schema step needs its undoing added here, or the file would
    // claim version 2 while holding newer parts.
    board::sql::Database(directory / "board.db", board::sql::Database::Mode::Existing).Execute("DROP TABLE messages; DROP TABLE lastread; DROP TABLE offline_pointers; "
                                                                                               "DROP TABLE drafts; DROP TABLE login_failures; DROP TABLE login_bans; "
                                                                                               "DROP TABLE ftn_areas; DROP TABLE ftn_links; DROP TABLE ftn_messages; DROP TABLE ftn_runs; "
                                                                                               "DROP TABLE rep_replies; DROP TABLE qwk_notices; DROP TABLE sign_ups; "
                                                                                               "ALTER TABLE areas DROP COLUMN last_number; ALTER TABLE users DROP COLUMN backspace; ALTER TABLE users DROP COLUMN pages; "
                             "DROP TRIGGER users_changes; ALTER TABLE users DROP COLUMN changes; ALTER TABLE users DROP COLUMN editor; ALTER TABLE users DROP COLUMN hot_keys; ALTER TABLE users DROP COLUMN lines_from_terminal; "
                             "PRAGMA user_version=2");
  }
  {
    // Opening has to bring the schema up to date, since posting needs tables and a column that
    // were just dropped. The area made beforehand must survive and number its first message 1.
    std::unique_ptr<SqliteStore> store = SqliteStore::Open(directory / "board.db");
    MessageStore &messages = store->Messages();
    NewMessage message;
    message.area = 5;
    message.from = "Sysop";
    message.subject = "First";
    EXPECT_EQ(messages.Post(message), 1);
    EXPECT_EQ(store->Areas().at(0).name, "Old");
  }
  fs::remove_all(directory);
}

TEST(MessageSchema, ADraftOfTheOneDraftPerUserTableIsKeptByTheStep) {
  std::string pattern = (fs::temp_directory_path() / "schema_XXXXXX").string();
  fs::path directory = mkdtemp(pattern.data());
  SqliteStore::Create(directory / "board.db");
  // Here the file goes back to version 5, where user_id was the drafts table's primary key and a
  // user could have only one. The index goes before the message_id column because SQLite will not
  // drop an indexed column.
  board::sql::Database(directory / "board.db", board::sql::Database::Mode::Existing)
      .Execute("DROP TABLE drafts; CREATE TABLE drafts(user_id INTEGER PRIMARY KEY, area INTEGER NOT NULL, "
               "to_name TEXT NOT NULL, subject TEXT NOT NULL, private INTEGER NOT NULL DEFAULT 0, "
               "reply_to INTEGER NOT NULL DEFAULT 0, body TEXT NOT NULL); "
               "INSERT INTO drafts VALUES (7, 2, 'Sysop', 'Kept', 1, 3, 'typed\n'); "
               "DROP TABLE ftn_areas; DROP TABLE ftn_links; DROP TABLE ftn_messages; DROP TABLE ftn_runs; "
               "DROP INDEX messages_message_id; ALTER TABLE messages DROP COLUMN message_id; "
               "DROP TABLE rep_replies; DROP TABLE qwk_notices; DROP TABLE sign_ups; ALTER TABLE users DROP COLUMN pages; "
               "DROP TRIGGER users_changes; ALTER TABLE users DROP COLUMN changes; ALTER TABLE users DROP COLUMN editor; ALTER TABLE users DROP COLUMN hot_keys; ALTER TABLE users DROP COLUMN lines_from_terminal; PRAGMA user_version=5");
  {
    std::vector<board::Draft> drafts = SqliteStore::Open(directory / "board.db")->Messages().Drafts(7);
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].subject, "Kept");
    EXPECT_EQ(drafts[0].body, "typed\n");
    EXPECT_TRUE(drafts[0].isPrivate);
    // The old table had no id of its own, so the step must give the row one; updating, taking over
    // and dropping a draft all go by it.
    EXPECT_NE(drafts[0].id, 0);
  }
  fs::remove_all(directory);
}

} // namespace

TEST(MessageSchema, ALimitedCacheReadsABoardManyTimesItsSizeWholeAndStaysWithinItsBound) {
  std::string pattern = (fs::temp_directory_path() / "cache_XXXXXX").string();
  fs::path directory = mkdtemp(pattern.data());
  {
    std::unique_ptr<SqliteStore> store = SqliteStore::Create(directory / "board.db");
    store->AddArea({1, "Big", {}});
    NewMessage message;
    message.area = 1;
    message.from = "Sysop";
    message.body = std::string(2000, 'x') + "\n";
    for (int i = 0; i < 200; ++i) {
      message.subject = "Number " + std::to_string(i + 1);
      store->Messages().Post(message);
    }
  }
  // Reopened so that the page cache, which belongs to the connection, starts empty and holds only
  // what this reading brings in.
  std::unique_ptr<SqliteStore> store = SqliteStore::Open(directory / "board.db");
  constexpr int kPages = 4;
  // Set before the listing: some 400 KB of message text then has to pass through four pages, and
  // every body must still come back whole.
  store->LimitCache(kPages);
  const std::vector<MessageRow> all = store->Messages().List(1);
  ASSERT_EQ(all.size(), 200U);
  EXPECT_EQ(all.back().subject, "Number 200");
  EXPECT_EQ(all.front().body.size(), 2001U);
  int used = 0, highest = 0;
  // CACHE_USED gives the bytes of page cache held at this moment, after the listing. The bound
  // below works out at 6 * 4608 = 27648 bytes.
  ASSERT_EQ(sqlite3_db_status(store->Connection().Handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0), SQLITE_OK);
  // Some 150 pages were read (600 KiB held without the limit); a page's slot is its size
  // plus SQLite's header, and the cache has a little bookkeeping of its own.
  EXPECT_LE(used, (kPages + 2) * (4096 + 512)) << used;
  // Closes the database before its directory is deleted.
  store.reset();
  fs::remove_all(directory);
}
