// Offline mail end to end: `board serve` on the demo board, a caller over telnet whose
// side runs lrzsz (`rz` to download the QWK packet, `sz` to upload a REP packet).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "board/data/message_store.h"
#include "board/data/sqlite_store.h"
#include "tests/board/serve_harness.h"
#include "tests/qwk/qwk_reader.h"
#include "tests/qwk/zmodem_caller.h"
#include "tests/support/pty.h"
#include "tests/support/screen.h"

namespace {

namespace fs = std::filesystem;
using servetest::kDeadline;

constexpr char kPacket[] = "ZEPHYRDE.QWK";
constexpr char kReplies[] = "ZEPHYRDE.REP";

// Processes running `name` whose working directory is under `root` (a transfer's child).
std::vector<pid_t> TransfersUnder(const fs::path &root) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "sz" && name != "rz") continue;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", error);
    if (!error && cwd.string().rfind(root.string(), 0) == 0) found.push_back(std::stoi(pid));
  }
  return found;
}

class QwkServe : public servetest::ServedBoard {
protected:
  QwkServe() {
    tmp = directory / "tmp";
    callerSide = directory / "caller";
    fs::create_directories(tmp);
    fs::create_directories(callerSide);
    // As /tmp is: the server may run as another account than the test (it never serves as root).
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    // The node's transfer directories land here, so the test can look for what is left.
    ::setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_EQ(Board({"user", "set", "Demo", "--combined", "1-3,60"}).status.code, 0); // 60 is above Demo's level
  }
  ~QwkServe() override { ::unsetenv("TMPDIR"); }

  void PostMessages(int count, size_t bodySize) {
    std::unique_ptr<board::SqliteStore> opened = board::SqliteStore::Open(board / "board.db");
    board::Store &store = *opened;
    board::MessageStore &messages = store.Messages();
    std::mt19937 random(count);
    std::vector<board::NewMessage> batch;
    for (int i = 0; i < count; ++i) {
      board::NewMessage m;
      m.area = 1 + i % 3;
      m.from = "Alice";
      m.to = i == 1 ? "Demo" : "All";
      m.subject = "Number " + std::to_string(i);
      m.posted = 1798000000 + i;
      m.isPrivate = i == 1;
      for (size_t line = 0; line * 60 < bodySize; ++line) {
        for (int c = 0; c < 59; ++c) m.body += static_cast<char>('a' + random() % 26);
        m.body += '\n';
      }
      batch.push_back(std::move(m));
    }
    messages.PostBatch(batch);
  }

  int Pointer(int area) {
    std::unique_ptr<board::SqliteStore> opened = board::SqliteStore::Open(board / "board.db");
    board::Store &store = *opened;
    const auto user = store.FindUser("Demo");
    return store.Messages().OfflinePointer(user->id, area);
  }

  std::unique_ptr<qwktest::ZmodemCaller> Call() {
    auto caller = std::make_unique<qwktest::ZmodemCaller>(port, true);
    EXPECT_TRUE(caller->WaitForText("Name: "));
    caller->Type("Demo\r");
    EXPECT_TRUE(caller->WaitForText("Password: "));
    caller->Type(std::string(servetest::kPassword) + "\r");
    // The new-mail check after the login asks first when there is mail for the caller.
    EXPECT_TRUE(caller->WaitFor([](std::string_view text) {
      return text.find(servetest::kMenuPrompt) != std::string_view::npos || text.find("[Y/n]") != std::string_view::npos;
    }));
    if (caller->SinceMark().find("[Y/n]") != std::string::npos) {
      caller->Mark();
      caller->Type("n");
      EXPECT_TRUE(caller->WaitForText(servetest::kMenuPrompt)) << ::testing::PrintToString(caller->SinceMark());
    }
    return caller;
  }

  fs::path tmp, callerSide;
};

// MultiMail, a real offline reader, in a pseudo-terminal with a home of its own.
class MultiMail {
public:
  MultiMail(const fs::path &home, const fs::path &packet) : home_(home) {
    fs::create_directories(home);
    const fs::path editor = home / "editor.sh";
    // The "editor" writes the reply's text; its clock a little ahead, so MultiMail sees a change.
    std::ofstream(editor) << "#!/bin/sh\nprintf 'Reply written in MultiMail.\\n' > \"$1\"\n"
                             "touch -d \"@$(( $(date +%s) + 5 ))\" \"$1\"\n";
    fs::permissions(editor, fs::perms::owner_all);
    // The first run writes .mmailrc and its folders; then the reader is set up as a caller would.
    pty::Run({"/usr/bin/env", "HOME=" + home.string(), "TERM=dumb", "mm", (home / "none.qwk").string()}, "n\n");
    std::ifstream in(home / ".mmailrc");
    std::string rc, line;
    while (std::getline(in, line)) {
      if (line.rfind("UserName:", 0) == 0) line = "UserName: Demo";
      if (line.rfind("editor:", 0) == 0) line = "editor: " + editor.string();
      for (const char *off : {"UseTaglines:", "Mouse:", "UseColors:"})
        if (line.rfind(off, 0) == 0) line = std::string(off) + " No";
      rc += line + "\n";
    }
    std::ofstream(home / ".mmailrc") << rc;
    process_ = std::make_unique<pty::Process>(
        std::vector<std::string>{"/usr/bin/env", "HOME=" + home.string(), "TERM=xterm", "mm", packet.string()});
    process_->OnOutput([this](std::string_view bytes) { screen_.Feed(bytes); });
  }

  bool See(const std::string &text) {
    return process_->ReadUntil([&] {
      for (int row = 1; row <= screen_.Rows(); ++row)
        if (screen_.Row(row).find(text) != std::string::npos) return true;
      return false;
    });
  }
  void Type(std::string_view keys) { process_->Write(keys); }
  const std::string &Output() const { return process_->Output(); }
  std::string Rows() const { // the screen as it is, for a failure's message
    std::string rows;
    for (int row = 1; row <= screen_.Rows(); ++row) rows += screen_.Row(row) + "\n";
    return rows;
  }
  fs::path ReplyPacket() const {
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(home_ / "mmail" / "up", error)) return entry.path();
    return {};
  }
  bool WaitForReplyPacket() {
    return process_->ReadUntil([&] { return !ReplyPacket().empty(); });
  }

private:
  fs::path home_;
  term::Screen screen_{25, 80};
  std::unique_ptr<pty::Process> process_;
};

TEST_F(QwkServe, ADownloadOverTelnetArrivesWholeAndMovesThePointers) {
  PostMessages(30, 300);
  StartServer();
  auto caller = Call();
  caller->Mark();
  caller->Type("O");
  ASSERT_TRUE(caller->WaitForText("Ctrl-X five times cancels it."));
  EXPECT_NE(caller->SinceMark().find("ZEPHYRDE.QWK: "), std::string::npos) << caller->SinceMark();
  caller->Mark();
  const auto run = caller->RunProgram({"rz", "-b", "-q"}, callerSide);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  ASSERT_TRUE(caller->WaitForText("Press a key."));
  EXPECT_NE(caller->SinceMark().find("Sent ZEPHYRDE.QWK: "), std::string::npos);

  std::ifstream in(callerSide / kPacket, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // The node logs the packet's size: the caller's copy has every byte of it.
  ASSERT_TRUE(WaitForLog("qwk: sent 30 messages to Demo, " + std::to_string(bytes.size()) + " bytes in"));
  const auto files = qwktest::Unzip(bytes); // every file's CRC checked on the way
  const auto control = qwktest::ReadControl(files.at("CONTROL.DAT"));
  // Every area Demo may read is listed; messages come from the combined set's only.
  ASSERT_EQ(control.conferences.size(), 54u);
  EXPECT_EQ(control.conferences[0].first, 1);
  EXPECT_EQ(control.conferences[2].first, 3);
  EXPECT_EQ(files.count("003.NDX"), 1u);
  EXPECT_EQ(files.count("004.NDX"), 0u);
  EXPECT_EQ(qwktest::ReadMessages(files.at("MESSAGES.DAT")).size(), 30u);
  EXPECT_EQ(qwktest::ReadIndex(files.at("PERSONAL.NDX")).size(), 1u);
  for (int area : {1, 2, 3}) EXPECT_EQ(Pointer(area), 10) << area;
  EXPECT_TRUE(TransfersUnder(tmp).empty());
}

TEST_F(QwkServe, ADownloadCancelledOrHungUpHalfwayLeavesThePointersAndNoProcess) {
  PostMessages(1500, 900); // a packet of about a megabyte
  StartServer();
  for (const bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "hang-up" : "cancel");
    auto caller = Call();
    caller->Type("O");
    ASSERT_TRUE(caller->WaitForText("Ctrl-X five times cancels it."));
    const auto run = caller->RunProgram({"rz", "-b", "-q"}, callerSide, [](size_t got) { return got > 128 * 1024; });
    EXPECT_EQ(run.status, -1);
    if (hangUp) {
      caller->Close();
      EXPECT_TRUE(WaitForLog("hang-up: \"Demo\" left in the QWK download"));
    } else {
      caller->Mark();
      caller->SendRaw("\x18\x18\x18\x18\x18\x18\x18\x18");
      EXPECT_TRUE(caller->WaitForText("your messages stay new"));
      EXPECT_TRUE(WaitForLog("qwk: Demo's download did not complete: cancelled"));
    }
    EXPECT_TRUE(WaitUntil([&] { return TransfersUnder(tmp).empty(); }));
    for (int area : {1, 2, 3}) EXPECT_EQ(Pointer(area), 0) << area;
    fs::remove_all(callerSide / kPacket);
    caller->Close(); // one node per user: the next call waits for this one to end
    EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
  }
}

TEST_F(QwkServe, ANodeKilledMidDownloadLeavesNoPacketBehind) {
  PostMessages(1500, 900);
  StartServer();
  auto caller = Call();
  caller->Type("O");
  ASSERT_TRUE(caller->WaitForText("Ctrl-X five times cancels it."));
  const fs::path transfers = board / "transfers";
  // The packet waits in the board's own directory, which no one else may enter.
  ASSERT_TRUE(fs::is_directory(transfers));
  EXPECT_EQ(fs::status(transfers).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::is_empty(transfers));
  EXPECT_TRUE(fs::is_empty(tmp));
  const auto run = caller->RunProgram({"rz", "-b", "-q"}, callerSide, [&](size_t got) {
    if (got > 128 * 1024) {
      for (pid_t node : NodeProcesses()) ::kill(node, SIGKILL);
      return true;
    }
    return false;
  });
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(WaitUntil([&] { return NodeProcesses().empty() && fs::is_empty(transfers); }));
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(QwkServe, AnUploadOverTelnetPostsTheRepliesFromTheCaller) {
  qwktest::ReplyBlock reply;
  reply.conferenceField = "2";
  reply.to = "Alice";
  reply.from = "Not Demo";
  reply.subject = "Re: Number 1";
  reply.reference = "1";
  reply.lines = {"Uploaded over telnet."};
  std::ofstream(callerSide / kReplies, std::ios::binary)
      << qwktest::Zip({{"ZEPHYRDE.MSG", qwktest::ReplyMessages("ZEPHYRDE", {reply})}});
  StartServer();
  auto caller = Call();
  caller->Type("U");
  ASSERT_TRUE(caller->WaitForText("Ctrl-X five times cancels it."));
  caller->Mark();
  const auto run = caller->RunProgram({"sz", "-b", "-q", kReplies}, callerSide);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  ASSERT_TRUE(caller->WaitForText("Press a key."));
  EXPECT_NE(caller->SinceMark().find("Posted message 1 in area 2."), std::string::npos) << caller->SinceMark();
  std::unique_ptr<board::SqliteStore> opened = board::SqliteStore::Open(board / "board.db");
  board::Store &store = *opened;
  const auto posted = store.Messages().Find(2, 1);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->from, "Demo");
  EXPECT_EQ(posted->body, "Uploaded over telnet.\n");
  EXPECT_TRUE(TransfersUnder(tmp).empty());
}

TEST_F(QwkServe, MultiMailReadsTheDownloadAndItsReplyLandsFromTheCaller) {
  {
    std::unique_ptr<board::SqliteStore> opened = board::SqliteStore::Open(board / "board.db");
    board::Store &store = *opened;
    board::MessageStore &messages = store.Messages();
    struct Letter {
      int area;
      const char *from, *to, *subject, *body;
      bool isPrivate;
    };
    for (const Letter &l : {Letter{1, "Sysop", "All", "Welcome", "Welcome to the board.\n", false},
                            Letter{2, "Sysop", "Demo", "Glad you found us", "Hi Demo,\nGood to see you.\n", true},
                            Letter{3, "Lin Chu", "All", "Hello newcomers", "Ask away.\n", false}}) {
      board::NewMessage m;
      m.area = l.area;
      m.from = l.from;
      m.to = l.to;
      m.subject = l.subject;
      m.body = l.body;
      m.isPrivate = l.isPrivate;
      m.posted = 1798000000;
      messages.Post(m);
    }
  }
  StartServer();
  auto caller = Call();
  caller->Type("O");
  ASSERT_TRUE(caller->WaitForText("Ctrl-X five times cancels it.")) << ::testing::PrintToString(caller->SinceMark());
  auto run = caller->RunProgram({"rz", "-b", "-q"}, callerSide);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  ASSERT_TRUE(caller->WaitForText("Press a key."));
  caller->Type(" ");

  MultiMail reader(directory / "reader", callerSide / kPacket);
  // The board, its areas, and the demo's private letter to Demo in General Chat.
  ASSERT_TRUE(reader.See("Name: Zephyr Demo BBS")) << ::testing::PrintToString(reader.Output());
  EXPECT_TRUE(reader.See("Letters addressed to you"));
  EXPECT_TRUE(reader.See("2  General Chat"));
  EXPECT_TRUE(reader.See("3  Newcomers' Corner"));
  reader.Type("\x1bOB\x1bOB\r"); // down to General Chat, open it
  ASSERT_TRUE(reader.See("Glad you found us"));
  reader.Type("\r"); // the first letter, Sysop's to Demo
  ASSERT_TRUE(reader.See("Subj: Glad you found us"));
  reader.Type("R");
  ASSERT_TRUE(reader.See("Reply goes to area:"));
  reader.Type("\r"); // General Chat, the letter's own area
  reader.Type("\r"); // the header as it is
  ASSERT_TRUE(reader.See("Make letter private?"));
  reader.Type("\r"); // no; then the editor
  ASSERT_TRUE(reader.See("Stat: Pvt Read Repl"));
  reader.Type("qq"); // back to the areas: the reply packet is made
  ASSERT_TRUE(reader.WaitForReplyPacket());
  const fs::path rep = reader.ReplyPacket();

  caller->Mark();
  caller->Type("U");
  ASSERT_TRUE(caller->WaitForText("Ctrl-X five times cancels it."));
  run = caller->RunProgram({"sz", "-b", "-q", rep.string()}, rep.parent_path());
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  ASSERT_TRUE(caller->WaitForText("Press a key."));
  std::unique_ptr<board::SqliteStore> opened = board::SqliteStore::Open(board / "board.db");
  board::Store &store = *opened;
  board::MessageStore &messages = store.Messages();
  const auto posted = messages.Find(2, messages.HighestNumber(2));
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->from, "Demo");
  EXPECT_EQ(posted->subject, "Re: Glad you found us");
  // The reader adds its tear line below what the caller wrote.
  EXPECT_EQ(posted->body.rfind("Reply written in MultiMail.\n", 0), 0u) << posted->body;
  EXPECT_NE(caller->SinceMark().find("Posted message " + std::to_string(posted->number) + " in area 2."),
            std::string::npos);
}

// MultiMail's own ADD and DROP (its Subscribe and Unsubscribe, offered as DOOR.ID allows):
// the combined set changes as asked, a forced area stays, and the line after the upload
// says what became of each.
TEST_F(QwkServe, MultiMailAddsAndDropsAreasOfTheCombinedSet) {
  PostMessages(6, 60);
  StartServer();
  auto caller = Call();
  caller->Type("O");
  ASSERT_TRUE(caller->WaitForText("Ctrl-X five times cancels it.")) << ::testing::PrintToString(caller->SinceMark());
  auto run = caller->RunProgram({"rz", "-b", "-q"}, callerSide);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  ASSERT_TRUE(caller->WaitForText("Press a key."));
  caller->Type(" ");

  MultiMail reader(directory / "reader", callerSide / kPacket);
  ASSERT_TRUE(reader.See("Name: Zephyr Demo BBS")) << ::testing::PrintToString(reader.Output());
  ASSERT_TRUE(reader.See("S, Ins: Subscribe"));
  reader.Type("\x1bOB"); // Local Announcements, forced for the demo's key
  reader.Type("U");      // and the bar moves on to General Chat
  ASSERT_TRUE(reader.See("-     1  Local Announcements"));
  reader.Type("U");
  ASSERT_TRUE(reader.See("-     2  General Chat"));
  reader.Type("L"); // every area the packet lists, the bar on Newcomers' Corner
  ASSERT_TRUE(reader.See("4  Questions for the Sysop")) << reader.Rows();
  reader.Type("\x1bOB"); // Questions for the Sysop, not in the set
  reader.Type("S");
  ASSERT_TRUE(reader.See("+     4  Questions for the Sysop")) << reader.Rows();
  reader.Type("!");
  ASSERT_TRUE(reader.WaitForReplyPacket());
  const fs::path rep = reader.ReplyPacket();

  caller->Mark();
  caller->Type("U");
  ASSERT_TRUE(caller->WaitForText("Ctrl-X five times cancels it."));
  run = caller->RunProgram({"sz", "-b", "-q", rep.string()}, rep.parent_path());
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  ASSERT_TRUE(caller->WaitForText("Press a key."));
  const std::string said = caller->SinceMark();
  for (const char *line : {"DROP 1: area 1 (Local Announcements) is always in your offline mail and stays",
                           "DROP 2: area 2 (General Chat) dropped from your offline mail",
                           "ADD 4: area 4 (Questions for the Sysop) added to your offline mail"})
    EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
  const std::string user = UserJson();
  EXPECT_NE(user.find("\"combined\":[1,3,4,60]"), std::string::npos) << user;
  EXPECT_NE(user.find("\"mailCheck\":[2,3]"), std::string::npos) << user; // as the demo made it
}

} // namespace
