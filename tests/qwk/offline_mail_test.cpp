// Offline mail over a board of its own: what goes into a user's packet, how the pointers
// move, and replies posted all together or not at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "board/common/error.h"
#include "board/data/area_list.h"
#include "board/data/message_store.h"
#include "board/qwk/offline_mail.h"
#include "tests/qwk/qwk_reader.h"
#include "tests/qwk/zip_bomb.h"

namespace {

namespace fs = std::filesystem;
using board::MessageStore;
using board::NewMessage;

// Each test gets a new board in a temporary directory, with areas 1 to 4 and one user at level 20.
// Tests post through the store, then pack or unpack for that user and read the result back with
// the qwktest helpers or from the store.
class OfflineMail : public testing::Test {
protected:
  OfflineMail() {
    std::string pattern = (fs::temp_directory_path() / "offline_XXXXXX").string();
    directory = mkdtemp(pattern.data());
    board::Board::Init(directory / "b", 2, false, MODULES_DIRECTORY);
    Reopen();
    // 1 and 2 readable and chosen, 3 chosen but above the user's level, 4 readable but not chosen.
    for (int area : {1, 2, 4}) store().AddArea({area, "Area " + std::to_string(area), {}});
    store().AddArea({3, "Sysops only", {200, 0, 0}});
    board::UserRow user;
    user.name = "Demo";
    user.level = 20;
    user.combined = board::ParseAreaList("1-3");
    store().AddUser(user, std::nullopt);
    // The row is read back from the store because the pointers are kept by the user's id, which
    // the local row did not have.
    demo = *store().FindUser("Demo");
  }
  ~OfflineMail() override {
    // The board is closed before its files are deleted.
    opened.reset();
    fs::remove_all(directory);
  }
  // Replaces the board object, so a reference taken from store() earlier is no longer valid
  // afterwards.
  void Reopen() { opened.emplace(board::Board::Open(directory / "b")); }
  board::Store &store() { return opened->Data(); }
  void SetQwk(const std::string &lines) { Append("qwk", lines); }
  void SetMessages(const std::string &lines) { Append("messages", lines); }
  void Append(const std::string &section, const std::string &lines) {
    // The lines go to the end of the file under a header of their own, even when a section of that
    // name already stands above; the reopen then makes the board start from the changed file.
    std::ofstream(directory / "b" / "board.ini", std::ios::app) << "\n[" << section << "]\n" << lines << "\n";
    Reopen();
  }

  // Returns the message's number, which counts from 1 within each area, not over the whole board.
  int Post(int area, std::string to, int64_t posted, bool isPrivate = false, std::string subject = "Hello") {
    NewMessage m;
    m.area = area;
    m.from = "Alice";
    m.to = std::move(to);
    m.subject = std::move(subject);
    m.posted = posted;
    m.body = "Body of a message in area " + std::to_string(area) + "\n";
    m.isPrivate = isPrivate;
    return store().Messages().Post(m);
  }

  // Conference, number of every message the packet holds, in its order.
  std::vector<std::pair<int, int>> Held(const board::OfflinePacket &packet) {
    std::vector<std::pair<int, int>> out;
    for (const auto &h : qwktest::ReadMessages(qwktest::Unzip(packet.bytes).at("MESSAGES.DAT")))
      out.emplace_back(h.conference, std::stoi(h.number));
    return out;
  }

  // The id names the file inside the archive. The default is this board's own id; another one
  // makes a packet meant for a different board.
  std::string RepOf(const std::vector<qwktest::ReplyBlock> &replies, const std::string &id = "ZEPHYRBB") {
    return qwktest::Zip({{id + ".MSG", qwktest::ReplyMessages(id, replies)}});
  }

  fs::path directory;
  std::optional<board::Board> opened;
  board::UserRow demo;
};

using Contents = std::vector<std::pair<int, int>>;

TEST_F(OfflineMail, APacketHoldsTheReadableCombinedAreasAndNothingFromOutside) {
  Post(1, "All", 100);
  Post(3, "All", 101);                // above the user's level
  Post(4, "All", 102);                // not in the combined set
  Post(2, "Bob", 103, true);          // private to someone else
  Post(2, "Demo", 104, true);         // private to the user: in, and in PERSONAL.NDX
  const auto packet = board::PackOfflineMail(*opened, demo, false, 200);
  EXPECT_EQ(packet.fileName, "ZEPHYRBB.QWK");
  EXPECT_EQ(Held(packet), (Contents{{1, 1}, {2, 2}}));
  const auto files = qwktest::Unzip(packet.bytes);
  const auto control = qwktest::ReadControl(files.at("CONTROL.DAT"));
  // Every area the user may read is listed (a reader can ADD it); only the chosen ones hold messages.
  EXPECT_EQ(control.conferences,
            (std::vector<std::pair<int, std::string>>{{1, "Area 1"}, {2, "Area 2"}, {4, "Area 4"}}));
  EXPECT_EQ(control.caller, "DEMO");
  EXPECT_EQ(control.boardName, "Zephyr BBS");
  ASSERT_EQ(files.count("PERSONAL.NDX"), 1u);
  EXPECT_EQ(qwktest::ReadIndex(files.at("PERSONAL.NDX")).size(), 1u);
  EXPECT_EQ(files.count("003.NDX") + files.count("004.NDX"), 0u);
}

TEST_F(OfflineMail, PointersMoveOnlyWhenTheDeliveryIsReportedAndAllIgnoresThem) {
  Post(1, "All", 100);
  Post(2, "All", 101);
  const auto first = board::PackOfflineMail(*opened, demo, false, 200);
  EXPECT_EQ(Held(first), (Contents{{1, 1}, {2, 1}}));
  // Not delivered (a cancelled download): the next packet holds the same.
  EXPECT_EQ(Held(board::PackOfflineMail(*opened, demo, false, 201)), Held(first));
  // Packing alone leaves the pointers where they are; this call moves them to the last message of
  // each area in the packet, and the next packet is then empty.
  board::AdvanceOfflinePointers(*opened, demo, first);
  EXPECT_TRUE(board::PackOfflineMail(*opened, demo, false, 202).Empty());
  Post(2, "All", 103);
  EXPECT_EQ(Held(board::PackOfflineMail(*opened, demo, false, 204)), (Contents{{2, 2}}));
  EXPECT_EQ(Held(board::PackOfflineMail(*opened, demo, true, 205)), (Contents{{1, 1}, {2, 1}, {2, 2}}));
  // An older packet delivered late moves no pointer back.
  board::AdvanceOfflinePointers(*opened, demo, board::PackOfflineMail(*opened, demo, false, 206));
  // The first packet ends at message 1 in area 2, while the pointer already stands at 2 and has to
  // stay there.
  board::AdvanceOfflinePointers(*opened, demo, first);
  EXPECT_EQ(store().Messages().OfflinePointer(demo.id, 2), 2);
}

TEST_F(OfflineMail, TheLimitTakesTheOldestAndTheRestComeNextTime) {
  SetQwk("max messages = 3");
  Post(1, "All", 500);
  Post(2, "All", 100);
  Post(1, "All", 600);
  Post(2, "All", 300);
  Post(2, "All", 700);
  const auto first = board::PackOfflineMail(*opened, demo, false, 800);
  // The limit counts over all areas by posting time: 100 and 300 in area 2, then 500 in area 1.
  // The packet keeps that order. What remains, 600 and 700, lies past the pointer in its own area,
  // so one number per area is enough to resume.
  EXPECT_EQ(Held(first), (Contents{{2, 1}, {2, 2}, {1, 1}}));
  board::AdvanceOfflinePointers(*opened, demo, first);
  EXPECT_EQ(Held(board::PackOfflineMail(*opened, demo, false, 801)), (Contents{{1, 2}, {2, 3}}));
}

TEST_F(OfflineMail, RepliesArePostedInTheirAreasFromTheUser) {
  Post(1, "All", 100);
  Post(2, "All", 100);
  qwktest::ReplyBlock reply;
  reply.conferenceField = "2";
  reply.to = "Alice";
  reply.from = "Somebody Else";
  reply.subject = "Re: Hello";
  reply.reference = "1";
  reply.lines = {"Thanks", "\x9B five"}; // code page 437's cent sign
  qwktest::ReplyBlock privateOne = reply;
  privateOne.conferenceField = "1";
  privateOne.status = '+';
  const auto outcome = board::UnpackReplies(*opened, demo, RepOf({reply, privateOne}), 900);
  ASSERT_TRUE(outcome.problems.empty()) << outcome.problems.front();
  EXPECT_EQ(outcome.posted, (std::vector<std::pair<int, int>>{{2, 2}, {1, 2}}));
  EXPECT_TRUE(outcome.notes.empty());
  const auto posted = store().Messages().Find(2, 2);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->from, "Demo");
  EXPECT_EQ(posted->to, "Alice");
  EXPECT_EQ(posted->subject, "Re: Hello");
  EXPECT_EQ(posted->replyTo, 1);
  EXPECT_EQ(posted->body, "Thanks\n\xC2\xA2 five\n");
  EXPECT_FALSE(posted->isPrivate);
  EXPECT_TRUE(store().Messages().Find(1, 2)->isPrivate);
}

// The number a reply answers is checked as the sysop's --reply is, and further: it must be
// a message of the reply's area the caller may read. Any other number is dropped, with one
// note for all of them; an answer to private mail is private however the reader marked it.
TEST_F(OfflineMail, AReplysNumberIsCheckedAndAnAnswerToPrivateMailIsPrivate) {
  Post(1, "All", 100);                  // 1: public
  Post(1, "Demo", 101, true);           // 2: private to the user
  Post(1, "Bob", 102, true);            // 3: private to someone else
  Post(2, "All", 103);                  // area 2's 1
  Post(2, "All", 104);                  // area 2's 2
  Post(2, "All", 105);                  // area 2's 3
  Post(2, "All", 106);                  // area 2's 4
  struct Case {
    const char *reference;
    int replyTo;      // what is stored
    bool isPrivate;   // as stored, the reader having marked it public
    bool noted;
  };
  const Case cases[] = {
      {"4", 0, false, true}, // a number of area 2 only (area 1 grows by a reply a case)
      {"1", 1, false, false},
      {"2", 2, true, false},
      {"3", 0, false, true},
      {"99999999", 0, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reference);
    qwktest::ReplyBlock reply;
    reply.conferenceField = "1";
    reply.to = "Alice";
    reply.subject = "Re: Hello";
    reply.reference = c.reference;
    reply.lines = {"an answer"};
    const auto outcome = board::UnpackReplies(*opened, demo, RepOf({reply}), 900);
    ASSERT_TRUE(outcome.problems.empty()) << outcome.problems.front();
    ASSERT_EQ(outcome.posted.size(), 1u);
    const auto posted = store().Messages().Find(1, outcome.posted[0].second);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->replyTo, c.replyTo);
    EXPECT_EQ(posted->isPrivate, c.isPrivate);
    ASSERT_EQ(outcome.notes.size(), c.noted ? 1u : 0u);
    if (c.noted) {
      EXPECT_EQ(outcome.notes[0], std::string("reply 1: posted as a new message: area 1 has no message ") + c.reference +
                                      " you may read");
    }
  }
}

// What the caller uploaded does not come back in the next packet, unless the sysop says so;
// the pointers still move past it.
TEST_F(OfflineMail, TheCallersOwnRepliesStayOutOfThePacket) {
  Post(1, "All", 100);
  qwktest::ReplyBlock reply;
  reply.conferenceField = "1";
  reply.to = "Alice";
  reply.subject = "Re: Hello";
  reply.reference = "1";
  reply.lines = {"mine"};
  ASSERT_TRUE(board::UnpackReplies(*opened, demo, RepOf({reply}), 150).problems.empty());
  Post(1, "All", 200);
  const auto packet = board::PackOfflineMail(*opened, demo, false, 300);
  EXPECT_EQ(Held(packet), (Contents{{1, 1}, {1, 3}}));
  EXPECT_EQ(packet.reached, (std::vector<std::pair<int, int>>{{1, 3}}));
  SetQwk("include own = yes");
  EXPECT_EQ(Held(board::PackOfflineMail(*opened, demo, false, 300)), (Contents{{1, 1}, {1, 2}, {1, 3}}));
}

TEST_F(OfflineMail, ARefusedReplyOrADamagedPacketPostsNothing) {
  auto reply = [](std::string conference, std::string subject = "Re: x") {
    qwktest::ReplyBlock r;
    r.conferenceField = std::move(conference);
    r.to = "All";
    r.subject = std::move(subject);
    r.lines = {"text"};
    return r;
  };
  SetMessages("post level 2 = 50");
  struct Case {
    const char *what;
    std::string archive;
    std::string reason;
  };
  const Case cases[] = {
      {"an area above the user's post level", RepOf({reply("1"), reply("2")}),
       "reply 2: posting in area 2 takes level 50; you have 20"},
      {"an area above the user's level", RepOf({reply("1"), reply("3")}), "reply 2: you may not post in area 3"},
      {"a conference that is not an area", RepOf({reply("77"), reply("1")}),
       "reply 1: conference 77 is not an area of this board"},
      {"a reply without a subject", RepOf({reply("1", "")}), "reply 1: "},
      {"another board's packet", RepOf({reply("1")}, "OTHER"), "the packet holds no ZEPHYRBB.MSG"},
      {"not a ZIP", "plain text", "the packet is not a ZIP archive"},
      {"a 2 MB zip bomb with good replies at its head",
       qwktest::ZipBomb("ZEPHYRBB.MSG", qwktest::ReplyMessages("ZEPHYRBB", {reply("1"), reply("2")}), 2000),
       "the packet unpacks to more than 16 MB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto outcome = board::UnpackReplies(*opened, demo, c.archive, 900);
    ASSERT_FALSE(outcome.problems.empty());
    EXPECT_EQ(outcome.problems.front().substr(0, c.reason.size()), c.reason);
    EXPECT_TRUE(outcome.posted.empty());
    for (int area : {1, 2, 3}) EXPECT_EQ(store().Messages().Count(area), 0);
  }
}

// A reader shows the packet on its own terminal: stored text from outside arrives with its
// controls shown, as on the board's screens.
TEST_F(OfflineMail, ThePacketCarriesNoControlFromStoredText) {
  NewMessage m;
  m.area = 1;
  m.from = "Mallory\x1b[2J";
  m.to = "All\x07";
  m.subject = "Hi \xc2\x9b" "2J \xe2\x80\xae" "gnp.exe\x7f";
  m.posted = 100;
  m.body = "line\x1b]0;owned\x07\n\xc2\x9d" "0;t\xc2\x9c tab\tend\n";
  store().Messages().Post(m);
  const auto packet = board::PackOfflineMail(*opened, demo, false, 200);
  const auto headers = qwktest::ReadMessages(qwktest::Unzip(packet.bytes).at("MESSAGES.DAT"));
  ASSERT_EQ(headers.size(), 1u);
  auto clean = [](const std::string &text) {
    for (char c : text) {
      const auto b = static_cast<uint8_t>(c);
      if ((b < 0x20 && c != '\t') || b == 0x7F) return false;
    }
    return true;
  };
  std::vector<std::string> shown = {headers[0].from, headers[0].to, headers[0].subject};
  shown.insert(shown.end(), headers[0].lines.begin(), headers[0].lines.end());
  for (const std::string &field : shown) EXPECT_TRUE(clean(field)) << field;
  EXPECT_EQ(headers[0].from, "Mallory^[[2J");
  // The subject, grown past 25 by its escapes, goes as the reader's own line at the top.
  EXPECT_EQ(headers[0].lines.at(0), "Subject: Hi <U+009B>2J <U+202E>gnp.exe^?");
  EXPECT_NE(std::find(headers[0].lines.begin(), headers[0].lines.end(), "line^[]0;owned^G"), headers[0].lines.end());
}

// A sysop's text in another charset loses only its own bytes, never the characters after them.
TEST_F(OfflineMail, TheWelcomeFileBecomesCodePage437WhateverItWasWritten) {
  fs::create_directories(directory / "b" / "qwk");
  std::ofstream(directory / "b" / "qwk" / "welcome.txt", std::ios::binary) << "Caf\xe9 au lait, \xe2\x94\x80 ok \xf0\x9f\x98\x80!";
  SetQwk("welcome = qwk/welcome.txt");
  const auto files = qwktest::Unzip(board::PackOfflineMail(*opened, demo, false, 200).bytes);
  EXPECT_EQ(files.at("WELCOME"), "Caf? au lait, \xc4 ok ?!");
}

qwktest::ReplyBlock Control(std::string conference, std::string command) {
  qwktest::ReplyBlock r;
  r.conferenceField = std::move(conference);
  r.to = "BOARD";
  r.from = "DEMO";
  r.subject = std::move(command);
  r.lines = {""};
  return r;
}

// An offline reader's ADD and DROP change the combined set as the picker would, merged with
// what changed meanwhile, and say what became of each after the upload and in the next packet.
TEST_F(OfflineMail, AddAndDropChangeTheCombinedSetAndTheNextPacketSaysHow) {
  std::ofstream(opened->ModulesDirectory() / "marklist.ini") << "1 = 1\n";
  board::UserRow user = demo;
  user.iniKey = 1;
  user.mailCheck = board::ParseAreaList("1");
  store().UpdateUser(user);
  // The sysop adds area 5 after the caller's row was read: that stays.
  store().AddArea({5, "Area 5", {}});
  user.combined = board::ParseAreaList("1-3,5");
  store().UpdateUser(user);
  Post(2, "All", 100);

  qwktest::ReplyBlock normal;
  normal.conferenceField = "2";
  normal.to = "All";
  normal.subject = "Plain post";
  normal.lines = {"still posted"};
  const std::string rep = RepOf({Control("4", "ADD"), Control("2", "drop"), Control("1", "DROP"), Control("3", "ADD"),
                                 Control("77", "ADD"), Control("2", "RESET"), normal});
  const auto outcome = board::UnpackReplies(*opened, demo, rep, 900);
  ASSERT_TRUE(outcome.problems.empty()) << outcome.problems.front();
  const std::vector<std::string> said = {
      "reply 1: ADD 4: area 4 (Area 4) added to your offline mail",
      "reply 2: DROP 2: area 2 (Area 2) dropped from your offline mail",
      "reply 3: DROP 1: area 1 (Area 1) is always in your offline mail and stays",
      "reply 4: ADD 3: there is no area 3 you may read", // above the user's level
      "reply 5: ADD 77: there is no area 77 you may read",
  };
  EXPECT_EQ(outcome.notes, said);
  // Any other subject to that name is a message like any other.
  EXPECT_EQ(outcome.posted, (std::vector<std::pair<int, int>>{{2, 2}, {2, 3}}));
  EXPECT_EQ(store().Messages().Find(2, 2)->subject, "RESET");
  const board::UserRow after = *store().FindUser("Demo");
  EXPECT_EQ(board::FormatAreaList(after.combined), "1,3-5");
  EXPECT_EQ(board::FormatAreaList(after.mailCheck), "1");
  EXPECT_EQ(store().Messages().Count(4), 0);

  auto packet = board::PackOfflineMail(*opened, after, false, 1000);
  const auto files = qwktest::Unzip(packet.bytes);
  const auto control = qwktest::ReadControl(files.at("CONTROL.DAT"));
  ASSERT_FALSE(control.conferences.empty());
  EXPECT_EQ(control.conferences.front().first, 0);
  const auto headers = qwktest::ReadMessages(files.at("MESSAGES.DAT"));
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(headers[0].conference, 0);
  EXPECT_EQ(headers[0].from, "BOARD");
  EXPECT_EQ(headers[0].to, "Demo");
  EXPECT_EQ(headers[0].status, '+');
  ASSERT_GE(headers[0].lines.size(), said.size());
  for (size_t i = 0; i < said.size(); ++i) EXPECT_EQ(headers[0].lines[i], said[i].substr(said[i].find(": ") + 2));
  const std::string door = files.at("DOOR.ID");
  for (const char *line : {"CONTROLNAME = BOARD\r\n", "CONTROLTYPE = ADD\r\n", "CONTROLTYPE = DROP\r\n"})
    EXPECT_NE(door.find(line), std::string::npos) << line;
  // Delivered, the answer is not sent again.
  board::AdvanceOfflinePointers(*opened, after, packet);
  for (const auto &h : qwktest::ReadMessages(
           qwktest::Unzip(board::PackOfflineMail(*opened, after, true, 1100).bytes).at("MESSAGES.DAT")))
    EXPECT_NE(h.conference, 0);
}

// The same packet uploaded again posts nothing again and repeats no ADD or DROP; a reply
// to the board's own conference is not posted, and refuses nothing.
TEST_F(OfflineMail, APacketUploadedTwicePostsEachReplyOnce) {
  qwktest::ReplyBlock first;
  first.conferenceField = "1";
  first.to = "All";
  first.subject = "Once";
  first.lines = {"only once"};
  qwktest::ReplyBlock second = first;
  second.lines = {"a second"};
  qwktest::ReplyBlock toBoard = first;
  toBoard.conferenceField = "0";
  const std::string rep = RepOf({first, Control("2", "DROP"), toBoard});
  const auto once = board::UnpackReplies(*opened, demo, rep, 900);
  ASSERT_TRUE(once.problems.empty()) << once.problems.front();
  EXPECT_EQ(once.posted.size(), 1u);
  EXPECT_EQ(once.notes.back(), "reply 3: the board's own conference takes no replies; not posted");
  // The area comes back by the picker; the old packet's DROP must not take it again.
  board::UserRow user = *store().FindUser("Demo");
  board::AddToSet(user.combined, 2);
  store().UpdateUser(user);

  const auto again = board::UnpackReplies(*opened, demo, RepOf({first, Control("2", "DROP"), second}), 950);
  ASSERT_TRUE(again.problems.empty()) << again.problems.front();
  EXPECT_EQ(again.posted, (std::vector<std::pair<int, int>>{{1, 2}}));
  EXPECT_EQ(again.notes, (std::vector<std::string>{"reply 1: taken already from an earlier upload; not posted again",
                                                   "reply 2: taken already from an earlier upload; not posted again"}));
  EXPECT_EQ(store().Messages().Count(1), 2);
  EXPECT_TRUE(board::InSet(store().FindUser("Demo")->combined, 2));
  // A month on, the board has forgotten it.
  const auto later = board::UnpackReplies(*opened, demo, RepOf({first}), 900 + 31 * 24 * 3600);
  EXPECT_EQ(later.posted.size(), 1u);
}

TEST_F(OfflineMail, QwkSettingsComeFromBoardIniAndBadOnesAreRefused) {
  const board::QwkSettings made = board::ReadQwkSettings(directory / "b" / "board.ini");
  EXPECT_EQ(made.id, "ZEPHYRBB"); // init wrote it from the board's name
  EXPECT_EQ(made.maxMessages, 2500);
  struct Case {
    std::string lines;
    std::string refusal; // empty: taken
  };
  const Case cases[] = {
      {"id = night1", ""},
      {"id = NINECHARS", "[qwk] id: not 1 to 8 letters or digits"},
      {"id = ../x", "[qwk] id: not 1 to 8 letters or digits"},
      {"max messages = 0", "[qwk] max messages: not a number of messages from 1 to 100000"},
      {"max messages = 12x", "[qwk] max messages: not a number of messages from 1 to 100000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    const fs::path ini = directory / "case.ini";
    std::ofstream(ini) << "[board]\nname = Night Owl\n[qwk]\n" << c.lines << "\n";
    // Either way out is checked against the table: a return needs an empty refusal, a throw a
    // non-empty one. So a bad setting that is taken fails, and so does a good one that is refused.
    try {
      const board::QwkSettings settings = board::ReadQwkSettings(ini);
      EXPECT_TRUE(c.refusal.empty());
      EXPECT_EQ(settings.id, "NIGHT1");
    } catch (const board::BoardError &error) {
      EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
      EXPECT_FALSE(c.refusal.empty());
    }
  }
  std::ofstream(directory / "case.ini") << "[board]\nname = Night Owl BBS\n";
  // Without an id line the id comes from the board's name: blanks dropped, letters in capitals,
  // cut to eight, so "Night Owl BBS" gives NIGHTOWL.
  EXPECT_EQ(board::ReadQwkSettings(directory / "case.ini").id, "NIGHTOWL");
}

} // namespace
