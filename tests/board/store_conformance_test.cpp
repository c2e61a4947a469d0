// What every backend of the store must do alike, beside the message store's and the login
// records' own suites: users and their refusals, the sets' merge between two handles (two
// nodes, or two machines), a transaction that holds what it names, numbers that two writers
// never share, and a commit that fails storing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "board/common/error.h"
#include "board/data/ftn_store.h"
#include "board/data/message_store.h"
#include "board/data/offline_records.h"
#include "board/data/postgresql/pg_store.h"
#include "tests/support/postgres_server.h"
#include "tests/support/store_under_test.h"

namespace {

using board::AreaSetBytes;
using board::Changing;
using board::SetChange;
using board::UserRow;
using support::Backend;

// Area numbers start at 1 and bits at 0: area 10 is byte 9 / 8 = 1, bit 9 % 8 = 1, and area 1000
// is byte 124, bit 7. Being an exclusive or, it turns an area off as well as on, so a test must
// know the state it starts from. The tests use it to build the "after" half of a SetChange, store
// that through one handle and look at the merged result with Has.
void Flip(AreaSetBytes &set, int area) {
  set[static_cast<size_t>((area - 1) / 8)] ^= static_cast<uint8_t>(1u << ((area - 1) % 8));
}
// Uses the same byte and bit as Flip, so the two must change together.
bool Has(const AreaSetBytes &set, int area) {
  return (set[static_cast<size_t>((area - 1) / 8)] >> ((area - 1) % 8)) & 1;
}

// Every TEST_P runs once per backend on a store that holds only the user Demo. Through the arrow a
// test reaches the board's store; through the dot it reaches the helper's own tools, such as
// Another, which opens a second handle on the same data.
class StoreConformance : public testing::TestWithParam<Backend> {
protected:
  // Mail check starts with area 1 on and combined with area 1000 on; later tests turn these off or
  // check that they survive.
  StoreConformance() {
    UserRow user;
    user.name = "Demo";
    user.level = 20;
    Flip(user.mailCheck, 1);
    Flip(user.combined, 1000);
    store->AddUser(user, std::string("$argon2id$stub"));
    // Read back to get the id the store gave. This is a snapshot: it does not follow later
    // changes, and the merge tests use it as the state a node found earlier.
    demo = *store->FindUser("Demo");
  }
  support::StoreUnderTest store{GetParam()};
  UserRow demo;
};

INSTANTIATE_TEST_SUITE_P(Backends, StoreConformance, testing::ValuesIn(support::kBackends), support::BackendName);

TEST_P(StoreConformance, AUserRoundTripsEveryFieldAndNamesCompareWithoutCase) {
  UserRow changed = *store->FindUser("dEMO");
  // The numbers sit at the edges of their ranges, such as 65535 and -32768, so a column that is
  // too narrow or has the wrong sign shows up.
  changed.level = 65535;
  changed.accessFlags = 0xFFFFFFFFu;
  changed.iniKey = -32768;
  changed.screenLines = 255;
  changed.terminalFlags = 0x6002;
  changed.currentArea = 1000;
  // One set gets a mixed pattern and the other is emptied, so a mix-up between the two would be
  // noticed.
  changed.mailCheck.fill(0xA5);
  changed.combined.fill(0x00);
  changed.utf8 = false;
  changed.delIsBackspace = false;
  changed.pagesOn = false;
  changed.fullScreenEditor = false;
  store->UpdateUser(changed);
  // A second handle reads the row, so the values must have reached the database and cannot come
  // from something the first handle kept.
  const UserRow read = *store.Another()->FindUser("DEMO");
  EXPECT_EQ(read.name, "Demo");
  EXPECT_TRUE(read.hasPassword);
  EXPECT_EQ(read.level, 65535);
  EXPECT_EQ(read.accessFlags, 0xFFFFFFFFu);
  EXPECT_EQ(read.iniKey, -32768);
  EXPECT_EQ(read.screenLines, 255);
  EXPECT_EQ(read.terminalFlags, 0x6002u);
  EXPECT_EQ(read.currentArea, 1000);
  EXPECT_EQ(read.mailCheck, changed.mailCheck);
  EXPECT_EQ(read.combined, changed.combined);
  EXPECT_FALSE(read.utf8);
  // The field is optional, so a stored false must come back as false and not as unset.
  EXPECT_EQ(read.delIsBackspace, std::optional<bool>(false));
  EXPECT_FALSE(read.pagesOn);
  EXPECT_FALSE(read.fullScreenEditor);
  // UpdateUser was given a row without the hash, and must leave the stored one alone.
  EXPECT_EQ(store->PasswordHash(read.id), std::optional<std::string>("$argon2id$stub"));
}

TEST_P(StoreConformance, NamesTakenWithoutRegardToCaseAreRefusedAndNothingChanges) {
  UserRow other;
  other.name = "DEMO";
  EXPECT_THROW(store->AddUser(other, std::nullopt), board::BoardError);
  other.name = "Zed";
  store->AddUser(other, std::nullopt);
  const UserRow zed = *store->FindUser("zed");
  EXPECT_FALSE(zed.hasPassword);
  EXPECT_FALSE(store->PasswordHash(zed.id));
  EXPECT_THROW(store->RenameUser(zed.id, "demo"), board::BoardError);
  store->RenameUser(zed.id, "Amy");
  std::vector<std::string> names;
  for (const UserRow &user : store->Users()) names.push_back(user.name);
  // Amy was added after Demo but comes first, so the list is ordered by name. It also shows that
  // the refused add and the refused rename left no trace.
  EXPECT_EQ(names, (std::vector<std::string>{"Amy", "Demo"}));
  EXPECT_TRUE(store->RemoveUser(zed.id));
  EXPECT_FALSE(store->RemoveUser(zed.id));
  EXPECT_FALSE(store->FindUser("Amy"));
  // The change holds a real flip, area 1 turned on, yet the answer is false because the user is
  // gone.
  EXPECT_FALSE(store->StoreChangedSets(zed.id, {{}, AreaSetBytes{1}}, {}));
  // Only ASCII letters fold, as the reader's own name test does: these are two names.
  other.name = "Zoë";
  store->AddUser(other, std::nullopt);
  other.name = "ZOË";
  EXPECT_NO_THROW(store->AddUser(other, std::nullopt));
  // The z folds and the ë matches byte for byte, so this finds the first name; the second differs
  // in its last letter.
  EXPECT_EQ(store->FindUser("zoë")->name, "Zoë");
}

TEST_P(StoreConformance, AreasOutsideTheirLimitsOrTakenAreRefused) {
  store->AddArea({1, "General", {1, 2, 65535}});
  EXPECT_THROW(store->AddArea({1, "Again", {}}), board::BoardError);
  // The two numbers just outside the range of 1 to 1000.
  for (int number : {0, 1001}) EXPECT_ANY_THROW(store->AddArea({number, "Out", {}})) << number;
  EXPECT_TRUE(store->UpdateArea({1, "Renamed", {0, 0, 7}}));
  // An update of an unknown area answers false and must not add it, as the size checked next
  // confirms.
  EXPECT_FALSE(store->UpdateArea({2, "Nowhere", {}}));
  ASSERT_EQ(store->Areas().size(), 1u);
  EXPECT_EQ(store->Areas()[0].name, "Renamed");
  EXPECT_EQ(store->Areas()[0].access[2], 7);
  EXPECT_FALSE(store->RemoveArea(2));
}

// Two nodes found the same sets; each stores only its own flips, and both survive.
TEST_P(StoreConformance, TwoHandlesStoringOneUsersFlipsMergeBitByBit) {
  std::unique_ptr<board::Store> other = store.Another();
  // Starting with equal halves means "no change"; only the bits that differ between before and
  // after are to be stored.
  SetChange mineMail{demo.mailCheck, demo.mailCheck}, mineCombined{demo.combined, demo.combined};
  Flip(mineMail.after, 2);
  Flip(mineCombined.after, 1000); // off
  SetChange theirsMail{demo.mailCheck, demo.mailCheck};
  Flip(theirsMail.after, 1); // off
  Flip(theirsMail.after, 999);
  ASSERT_TRUE(store->StoreChangedSets(demo.id, mineMail, mineCombined));
  // Both changes start from the same old set. Theirs still has area 2 off and combined area 1000
  // on, in before and after alike. Writing the whole after sets would undo the first handle's
  // work; applying only the differing bits leaves mail check with 2 and 999 on and 1 off.
  ASSERT_TRUE(other->StoreChangedSets(demo.id, theirsMail, {demo.combined, demo.combined}));
  const UserRow read = *store->FindUser("Demo");
  EXPECT_FALSE(Has(read.mailCheck, 1));
  EXPECT_TRUE(Has(read.mailCheck, 2));
  EXPECT_TRUE(Has(read.mailCheck, 999));
  EXPECT_FALSE(Has(read.combined, 1000));
}

// Every change of the row, by any writer on any handle, moves its change mark (which a
// session looks at each key in place of the whole row); reads and other users' changes do not.
TEST_P(StoreConformance, EveryChangeOfAUserRowMovesItsChangeMarkAndNothingElseDoes) {
  std::unique_ptr<board::Store> other = store.Another();
  UserRow bystander;
  bystander.name = "Bystander";
  store->AddUser(bystander, std::nullopt);
  const int64_t bystanderId = store->FindUser("Bystander")->id;
  // Each change is made through the other handle while the mark is read through the first. The
  // rename comes last, since "user set" looks the user up by the old name.
  const struct {
    const char *change;
    std::function<void(board::Store &)> make;
  } changes[] = {
      {"user set", [&](board::Store &s) { UserRow row = *s.FindUser("Demo"); row.level = 31; s.UpdateUser(row); }},
      {"flips merged", [&](board::Store &s) {
         SetChange mail{demo.mailCheck, demo.mailCheck};
         Flip(mail.after, 5);
         s.StoreChangedSets(demo.id, mail, {demo.combined, demo.combined});
       }},
      {"current area", [&](board::Store &s) { s.SetCurrentArea(demo.id, 9); }},
      {"password", [&](board::Store &s) { s.SetPasswordHash(demo.id, "$argon2id$other"); }},
      {"rename", [&](board::Store &s) { s.RenameUser(demo.id, "Demo Two"); }},
  };
  int64_t mark = *store->UserChanges(demo.id);
  EXPECT_EQ(store->FindUser("Demo")->changes, mark);
  for (const auto &change : changes) {
    change.make(*other);
    const int64_t now = *store->UserChanges(demo.id);
    // The mark only has to differ from the one before; nothing here relies on it growing.
    EXPECT_NE(now, mark) << change.change;
    mark = now;
  }
  store->FindUser("Demo Two");
  other->SetCurrentArea(bystanderId, 3);
  // Equal halves hold no flip, so this store must not count as a change of the row.
  store->StoreChangedSets(demo.id, {demo.mailCheck, demo.mailCheck}, {demo.combined, demo.combined}); // no change
  EXPECT_EQ(*store->UserChanges(demo.id), mark);
  EXPECT_EQ(store->FindUser("Demo Two")->changes, mark);
  ASSERT_TRUE(store->RemoveUser(demo.id));
  // A removed user has no mark at all, which a caller can tell apart from an unchanged one.
  EXPECT_EQ(store->UserChanges(demo.id), std::nullopt);
}

// Many writers at once on their own handles, each flipping areas of its own: every flip is there.
TEST_P(StoreConformance, ConcurrentWritersOnOneUserLoseNoFlip) {
  constexpr int kWriters = 4, kFlips = 25;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      std::unique_ptr<board::Store> own = store.Another();
      for (int flip = 0; flip < kFlips; ++flip) {
        // Each writer has a block of 25 areas: writer 0 takes 100 to 124, writer 1 takes 125 to
        // 149, up to 199. With no area shared, a missing bit can only be a lost write.
        const int area = 100 + writer * kFlips + flip;
        // The read and the store below are not in one transaction, so this row may be out of date
        // by the time the flip is stored. The merge has to make up for that.
        const UserRow now = *own->FindUser("Demo");
        SetChange change{now.combined, now.combined};
        Flip(change.after, area);
        own->StoreChangedSets(demo.id, {now.mailCheck, now.mailCheck}, change);
      }
    });
  }
  for (std::thread &writer : writers) writer.join();
  const UserRow read = *store->FindUser("Demo");
  for (int area = 100; area < 100 + kWriters * kFlips; ++area) EXPECT_TRUE(Has(read.combined, area)) << area;
  EXPECT_TRUE(Has(read.combined, 1000));
}

// A sysop's `user set` reads and writes the whole row in a transaction that names the user:
// a node's flips stored meanwhile wait for it and then merge onto what it wrote.
TEST_P(StoreConformance, ATransactionOnAUserHoldsTheRowAgainstAnotherWriter) {
  std::unique_ptr<board::Store> node = store.Another();
  {
    // Naming the user takes hold of the row before it is read. If it were held only from the
    // update on, flips stored between the read and the write would be overwritten by the old sets
    // in row.
    board::StoreTransaction transaction(*store, Changing::User(demo.id));
    UserRow row = *store->FindUser("Demo");
    std::thread flips([&] {
      SetChange change{row.mailCheck, row.mailCheck};
      Flip(change.after, 5);
      node->StoreChangedSets(demo.id, change, {row.combined, row.combined});
    });
    // Makes sure the other thread is already waiting. Without this it might start only after the
    // commit, and the test would pass without showing anything.
    EXPECT_TRUE(store.WaitForAWaitingWriter());
    row.level = 99;
    store->UpdateUser(row);
    // The commit must come before the join: the thread waits for this transaction, so joining
    // first would hang both.
    transaction.Commit();
    flips.join();
  }
  const UserRow read = *store->FindUser("Demo");
  EXPECT_EQ(read.level, 99);
  // The row written above did not have area 5, so it can only be on if the flip was merged after
  // the commit.
  EXPECT_TRUE(Has(read.mailCheck, 5));
  EXPECT_TRUE(Has(read.mailCheck, 1));
}

TEST_P(StoreConformance, ATransactionNotCommittedLeavesNothing) {
  {
    // The block ends without Commit, so leaving it is what must undo both the area and the user.
    board::StoreTransaction transaction(*store, Changing::NewRows());
    store->AddArea({4, "Gone", {}});
    UserRow other;
    other.name = "Ghost";
    store->AddUser(other, std::nullopt);
  }
  EXPECT_TRUE(store->Areas().empty());
  EXPECT_FALSE(store->FindUser("Ghost"));
}

// Two handles posting to one area at once: every number once, none skipped.
TEST_P(StoreConformance, TwoWritersPostingToOneAreaNeverShareANumber) {
  store->AddArea({1, "General", {}});
  constexpr int kEach = 30;
  // One list per thread, so the threads need no lock between them; the lists are joined only after
  // both have finished.
  std::vector<int> numbers[2];
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 2; ++writer) {
    writers.emplace_back([&, writer] {
      std::unique_ptr<board::Store> own = store.Another();
      board::NewMessage message;
      message.area = 1;
      message.from = "Demo";
      message.subject = "Hi";
      message.body = "text\n";
      for (int i = 0; i < kEach; ++i) numbers[writer].push_back(own->Messages().Post(message));
    });
  }
  for (std::thread &writer : writers) writer.join();
  std::vector<int> all = numbers[0];
  all.insert(all.end(), numbers[1].begin(), numbers[1].end());
  std::sort(all.begin(), all.end());
  // Sorted, the 60 numbers must be exactly 1 to 60. A shared number would appear twice and a
  // skipped one would push the last past 60.
  for (int i = 0; i < 2 * kEach; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], i + 1);
  EXPECT_EQ(store->Messages().Count(1), 2 * kEach);
}

// The database going away before the commit (SQLite's cannot be made to fail from outside):
// the commit fails as the store's own error, and none of the transaction is there after.
TEST(PostgresqlStore, ACommitThatFailsStoresNothing) {
  support::StoreUnderTest store(Backend::Postgresql);
  store->AddArea({1, "General", {}});
  // Begin, Commit and Rollback are called by hand here, so that the state between the failed
  // commit and the rollback can be examined.
  store->Begin(Changing::Area(1));
  store->UpdateArea({1, "Half", {}});
  store.CutConnections();
  EXPECT_THROW(store->Commit(), board::StoreError);
  // Connecting again quietly at this point would let the rest of a lost transaction run and be
  // stored piece by piece. The handle therefore refuses work until Rollback is called.
  EXPECT_THROW(store->Areas(), board::StoreError) << "nothing runs on its own before the rollback";
  store->Rollback();
  EXPECT_EQ(store.Another()->Areas().at(0).name, "General");
  // Outside a transaction the handle connects again, as a node's next store of flips does.
  store.CutConnections();
  store->UpdateArea({1, "Back", {}});
  EXPECT_EQ(store->Areas().at(0).name, "Back");
}

// Failures from one source counted by several nodes (or machines) at once: one after the
// other, so the fifth bans and the sixth doubles, and every handle sees the ban.
TEST_P(StoreConformance, FailuresCountedThroughSeveralHandlesAtOnceBanAsOne) {
  constexpr int64_t kNow = 1'800'000'000;
  std::vector<std::thread> nodes;
  // Three nodes with two failures each make six, all at the same moment, so none is too old to
  // count.
  for (int node = 0; node < 3; ++node) {
    nodes.emplace_back([&] {
      std::unique_ptr<board::Store> own = store.Another();
      for (int i = 0; i < 2; ++i) own->Logins().Failed("v4:192.0.2.7", "Demo", kNow);
    });
  }
  for (std::thread &node : nodes) node.join();
  const std::vector<board::SourceBan> sources = store.Another()->Logins().Sources(kNow);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].recentFailures, 6);
  // The fifth failure brings the first strike and the sixth the second, so the ban lasts
  // BanLength(2) from kNow. A failure lost between handles would leave fewer than six and a
  // shorter ban.
  EXPECT_EQ(sources[0].strikes, 2);
  EXPECT_EQ(sources[0].until, kNow + board::BanLength(2).count());
  EXPECT_EQ(store->Logins().BannedUntil("v4:192.0.2.7", kNow), sources[0].until);
}

// What `board store copy` moves: everything a board.db holds, ids made anew, numbers kept.
TEST(PostgresqlStore, ACopyOfASqliteStoreHoldsEverythingItHeld) {
  support::StoreUnderTest from(Backend::Sqlite);
  from->AddArea({1, "General", {5, 0, 0}});
  from->AddArea({2, "Empty", {}});
  from->AddArea({3, "Echo", {}});
  UserRow user;
  user.name = "Demo";
  Flip(user.mailCheck, 7);
  Flip(user.combined, 1000);
  user.delIsBackspace = true;
  from->AddUser(user, std::string("$argon2id$copied"));
  const UserRow source = *from->FindUser("Demo");
  board::MessageStore &messages = from->Messages();
  // Posted first, so its row in board.db is not the one it gets in the copy.
  messages.Post({3, "Ann", "All", "Tossed", 1798000000, "from afar\n", 0, false, ""});
  const int64_t tossedId = messages.List(3)[0].id;
  // Makes numbers 1 to 3; only the middle one is private and addressed to Demo.
  for (int i = 0; i < 3; ++i)
    messages.Post({1, "Sysop", i == 1 ? "Demo" : "All", "Hi " + std::to_string(i), 1798000000 + i, "text\n", 0, i == 1,
                   "<" + std::to_string(i) + "@example.org>"});
  messages.MarkReceived(messages.Find(1, 2)->id);
  // Removes the highest number, so the copy has to carry over the last number given and not just
  // work it out from the messages left.
  messages.Remove(1, 3);
  messages.SetLastRead(source.id, 1, 2);
  messages.SetOfflinePointer(source.id, 1, 1);
  // Two drafts by one user, told apart by their node; the copy must keep both.
  for (int node : {1, 2}) {
    board::Draft draft{1, "All", "Unfinished", false, 0, "half a line on node " + std::to_string(node)};
    draft.node = node;
    messages.StoreDraft(source.id, draft);
  }
  from->Offline().AddNotice(source.id, {0, "ADD", "Area 1 added\n", 1798000000});
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (int i = 0; i < board::kSourceFailures; ++i) from->Logins().Failed("v4:192.0.2.9", "Demo", now);
  for (int i = 0; i < 2; ++i) from->Logins().Failed("v4:198.51.100.4", "Nobody", now - 60); // short of a ban
  // The length is given because the identity holds a NUL byte, at which a plain C string would
  // end.
  from->Offline().RememberReplies(source.id, {std::string("\x01\0rep", 5), "second"}, now - 3600);
  from->Logins().SignedUp("v4:192.0.2.5", "v4:192.0.2.0/24", now - 60);
  {
    const std::unique_ptr<board::FtnStore> network = board::OpenFtnStore(*from);
    network->SetEcho(3, "ZEPHYR.TEST", {"21:1/100", "21:1/200"});
    network->SetNetmail(2);
    network->SetScanned(3, 1);
    // Refers to the message by its id in the source, which the copy must translate to the new one.
    network->Record({tossedId, 3, "21:1/100 0000abcd", "21:1/100 0000abcd", "", "TZUTC: 0000", "1/100", "1/100",
                     "21:1/100", true, false});
    network->NextSerial(0x1000);
    network->NoteRun({"toss", 1798000000, 1});
  }

  support::PostgresServer &server = support::PostgresServer::Shared();
  const std::string url = server.FreshDatabase();
  {
    // The inner block closes the copy before the database is dropped, as PostgreSQL does not drop
    // a database that still has sessions.
    std::unique_ptr<board::PgStore> copy = board::PgStore::CopyOf(url, server.Password(), *from);
    // Looked up by name because ids are made anew; everything below that belongs to the user goes
    // by copied.id, not source.id.
    const UserRow copied = *copy->FindUser("demo");
    EXPECT_EQ(copied.mailCheck, source.mailCheck);
    EXPECT_EQ(copied.combined, source.combined);
    EXPECT_EQ(copied.delIsBackspace, std::optional<bool>(true));
    EXPECT_EQ(copy->PasswordHash(copied.id), std::optional<std::string>("$argon2id$copied"));
    EXPECT_EQ(copy->Areas().size(), 3u);
    EXPECT_EQ(copy->Areas()[0].access[0], 5);
    const std::vector<board::MessageRow> list = copy->Messages().List(1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].number, 2);
    EXPECT_EQ(list[1].to, "Demo");
    EXPECT_TRUE(list[1].isPrivate);
    EXPECT_TRUE(list[1].received);
    EXPECT_EQ(copy->Messages().LastRead(copied.id, 1), 2);
    EXPECT_EQ(copy->Messages().OfflinePointer(copied.id, 1), 1);
    const std::vector<board::Draft> drafts = copy->Messages().Drafts(copied.id);
    ASSERT_EQ(drafts.size(), 2u);
    EXPECT_EQ(drafts[1].body, "half a line on node 2");
    EXPECT_EQ(drafts[1].node, 2);
    EXPECT_TRUE(copy->Messages().HasMessageId(1, "<1@example.org>")) << "a second import takes it once";
    EXPECT_EQ(list[0].messageId, "<0@example.org>");
    const std::vector<board::OfflineNotice> notices = copy->Offline().Notices(copied.id);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Area 1 added\n");
    EXPECT_TRUE(copy->Logins().BannedUntil("v4:192.0.2.9", now));
    EXPECT_EQ(copy->Logins().RecentAccountFailures("Demo", now), board::kSourceFailures);
    EXPECT_EQ(copy->Logins().RecentAccountFailures("nobody", now), 2);
    // Two failures came along with the copy, so kSourceFailures - 2 more just reach the limit. Had
    // they been lost, the source would still be two short of a ban.
    for (int i = 0; i < board::kSourceFailures - 2; ++i) copy->Logins().Failed("v4:198.51.100.4", "Nobody", now);
    EXPECT_TRUE(copy->Logins().BannedUntil("v4:198.51.100.4", now)) << "the failures before the move count";
    EXPECT_EQ(copy->Messages().Post({1, "Demo", "All", "Next", 0, "text\n", 0, false, ""}), 4) << "3 was given once";

    // A REP uploaded again posts nothing; the sign-up budget still counts the sign-up.
    EXPECT_TRUE(copy->Offline().ReplyTaken(copied.id, std::string("\x01\0rep", 5), now));
    const std::vector<board::TakenReply> replies = copy->Offline().TakenReplies(copied.id, now);
    ASSERT_EQ(replies.size(), 2u);
    // The time of the original take is kept; the time of the copy would make the reply remembered
    // for longer.
    EXPECT_EQ(replies[0].at, now - 3600);
    const board::LoginRecords::SignUpCounts signUps =
        copy->Logins().SignUpsSince("v4:192.0.2.5", "v4:192.0.2.0/24", now - 3600);
    EXPECT_EQ(signUps.source, 1);
    EXPECT_EQ(signUps.network, 1);

    // The network records, tied to the copied message's own row.
    const std::unique_ptr<board::FtnStore> network = board::OpenFtnStore(*copy);
    const std::vector<board::FtnArea> echoes = network->Areas();
    // Areas 2 and 3 have network settings and area 1 has none, so the netmail area comes first and
    // the echo second.
    ASSERT_EQ(echoes.size(), 2u);
    EXPECT_TRUE(echoes[0].netmail);
    EXPECT_EQ(echoes[1].tag, "ZEPHYR.TEST");
    EXPECT_EQ(echoes[1].links, (std::vector<std::string>{"21:1/100", "21:1/200"}));
    EXPECT_EQ(echoes[1].scanned, 1);
    EXPECT_TRUE(network->IsDupe(3, "21:1/100 0000abcd"));
    const int64_t copiedId = copy->Messages().List(3).at(0).id;
    // If both ids were the same, a record still holding the old id would be found just as well and
    // the check below would prove nothing.
    ASSERT_NE(copiedId, tossedId) << "the fixture shows no remapping";
    const std::optional<board::FtnMessage> record = network->ByMessage(copiedId);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->tossed);
    EXPECT_EQ(record->kludges, "TZUTC: 0000");
    EXPECT_EQ(network->NumberOfMsgid(3, "21:1/100 0000abcd"), std::optional<int>(1));
    // Asking with 0 sets no useful lower bound, so 0x1001 can only follow from the 0x1000 recorded
    // in the source.
    EXPECT_EQ(network->NextSerial(0), 0x1001u) << "no MSGID serial is given twice";
    ASSERT_EQ(network->Runs().size(), 1u);
    EXPECT_EQ(network->Runs()[0].messages, 1);
  }
  // The target must be empty: a second copy is refused instead of being mixed with the board
  // already there.
  EXPECT_THROW(board::PgStore::CopyOf(url, server.Password(), *from), board::BoardError) << "a board is there now";
  server.Drop(url);
}

TEST(PostgresqlStore, ANulByteIsRefusedAsABadMessageNotAsTheDatabasesError) {
  support::StoreUnderTest store(Backend::Postgresql);
  store->AddArea({1, "General", {}});
  // The explicit length of 4 keeps the NUL inside the body. PostgreSQL text cannot hold that byte,
  // so the message has to be turned down as bad input, and the count below shows nothing was
  // stored.
  EXPECT_THROW(store->Messages().Post({1, "Demo", "All", "Hi", 0, std::string("a\0b\n", 4), 0, false, ""}),
               board::BoardError);
  EXPECT_EQ(store->Messages().Count(1), 0);
}

TEST_P(StoreConformance, TheIntegrityCheckPassesOnASoundStore) {
  store->AddArea({1, "General", {}});
  store->Messages().Post({1, "Demo", "All", "Hi", 1798000000, "text\n", 0, false, ""});
  EXPECT_NO_THROW(store->CheckIntact());
}

// A REP uploaded again posts nothing twice, whichever machine takes it; ADD and DROP answers
// wait per user until a packet carries them.
TEST_P(StoreConformance, RepIdentitiesAndOfflineNoticesAreKeptPerUser) {
  board::OfflineRecords &offline = store->Offline();
  const int64_t now = 1798000000;
  const std::string identity("\x00\xff\x10 reply", 9); // a hash's bytes, NUL and all
  EXPECT_FALSE(offline.ReplyTaken(demo.id, identity, now));
  offline.RememberReplies(demo.id, {identity, "other"}, now);
  // The first identity now counts from one second later than "other", and the checks on forgetting
  // below rest on that second.
  offline.RememberReplies(demo.id, {identity}, now + 1); // taken again: remembered from then
  EXPECT_TRUE(offline.ReplyTaken(demo.id, identity, now + 2));
  EXPECT_FALSE(offline.ReplyTaken(demo.id + 1, identity, now + 2)) << "another user's reply";
  EXPECT_FALSE(offline.ReplyTaken(demo.id, std::string("\x00\xff\x10", 3), now + 2)) << "not a prefix";
  // Exactly the memory's length after the first take: "other" has reached the limit and is
  // forgotten, while the identity taken at now + 1 is one second short of it.
  const int64_t later = now + board::kReplyMemory.count();
  EXPECT_FALSE(offline.ReplyTaken(demo.id, "other", later)) << "forgotten after the memory";
  // An empty list adds nothing, and the call must not forget an identity that is still within its
  // time.
  offline.RememberReplies(demo.id, {}, later);
  EXPECT_TRUE(offline.ReplyTaken(demo.id, identity, later)) << "the later take is kept";

  offline.AddNotice(demo.id, {0, "ADD", "Area 1 added\n", now});
  offline.AddNotice(demo.id, {0, "DROP", "Area 2 dropped\n", now + 1});
  offline.AddNotice(demo.id + 1, {0, "ADD", "someone else's\n", now});
  std::vector<board::OfflineNotice> notices = offline.Notices(demo.id);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].subject, "ADD");
  EXPECT_EQ(notices[1].text, "Area 2 dropped\n");
  EXPECT_EQ(notices[1].made, now + 1);
  offline.AddNotice(demo.id, {0, "ADD", "after the packet\n", now + 2});
  // Drops up to and including the given id. A notice added after the packet was put together has a
  // later id and so stays for the next packet, and the other user's notice is not touched.
  offline.DropNotices(demo.id, notices[1].id); // the packet carried the first two
  notices = offline.Notices(demo.id);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "after the packet\n");
  EXPECT_EQ(offline.Notices(demo.id + 1).size(), 1u);
}

} // namespace
