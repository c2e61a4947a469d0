// The sysop's side: making areas echoes and the netmail area, and binkd-config's output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "board/qwk/qwk_zip.h"
#include "tests/board/board_test_support.h"
#include "tests/qwk/qwk_reader.h"
#include "tests/support/postgres_server.h"
#include "tests/support/store_under_test.h"

namespace boardtest {
namespace {

// On both backends: on PostgreSQL the demo board is copied to a fresh database first.
class FtnCommands : public DemoBoard, public testing::WithParamInterface<support::Backend> {
protected:
  // The store is copied while board.ini still has no [ftn] section; that section is added
  // afterwards on both backends, so the tests start from the same network settings whichever store
  // they run on.
  FtnCommands() {
    if (GetParam() == support::Backend::Postgresql) {
      support::PostgresServer &server = support::PostgresServer::Shared();
      const fs::path password = directory / "pg-password";
      std::ofstream(password) << server.Password() << "\n";
      ::chmod(password.c_str(), 0600);
      url = server.FreshDatabase();
      // EXPECT and not ASSERT, because a fatal assertion returns from its function and can't be
      // used in a constructor.
      EXPECT_EQ(Board({"store", "copy", "--board", board.string(), "--to", url, "--password-file", password.string()})
                    .status.code,
                0);
      // With the SQLite file gone, a command that still opened it would not find the demo data
      // there, so the tests really exercise the copy.
      fs::remove(board / "board.db");
    }
    // [ftn] is put at the end of the file, which lets a test add another key to the section by
    // appending a line.
    WriteText(board / "board.ini", ReadFile(board / "board.ini") +
                                       "\n[ftn]\naddress = 21:1/101\naddress = 2:5020/9.1\n"
                                       "link = 21:1/100 password-file=uplink.pw host=127.0.0.1:24555\n"
                                       "origin = Demo\nbinkp = 127.0.0.1:24554\n");
    WriteText(board / "uplink.pw", "Tr1cky\n");
  }
  // The url stays empty on SQLite, where there is no database to drop.
  ~FtnCommands() override {
    if (!url.empty()) support::PostgresServer::Shared().Drop(url);
  }
  std::string url;
};

INSTANTIATE_TEST_SUITE_P(Backends, FtnCommands, testing::ValuesIn(support::kBackends), support::BackendName);

// The steps build on each other: area 4 must already hold FIDO.TEST when the refused commands run,
// since the last of them expects a clash with it.
TEST_P(FtnCommands, AreasBecomeEchoesOrTheNetmailArea) {
  EXPECT_EQ(Board({"area", "set", "4", "--echo", "FIDO.TEST", "--link", "21:1/100", "--link", "21:1/102", "--board", board.string()}).status.code, 0);
  EXPECT_EQ(Board({"area", "set", "6", "--netmail", "--board", board.string()}).status.code, 0);
  const std::string status = Board({"ftn", "status", "--board", board.string()}).out;
  EXPECT_NE(status.find("area 4 echo FIDO.TEST: 0 tossed, 0 sent, links 21:1/100 21:1/102"), std::string::npos) << status;
  EXPECT_NE(status.find("area 6 netmail"), std::string::npos) << status;
  EXPECT_NE(status.find("last toss: never"), std::string::npos) << status;
  // The log is read after `ftn status` has run, so this also requires that the status command adds
  // no line of its own after the area change.
  EXPECT_NE(LogLines().back().find("area set 6 --netmail"), std::string::npos);

  const struct {
    std::vector<std::string> arguments;
    const char *says;
  } refused[] = {
      {{"--echo", "TWO WORDS"}, "is not an echo tag"},
      {{"--echo", "OTHER", "--link", "21:1"}, "is not an address"},
      {{"--link", "21:1/100"}, "--link goes with --echo"},
      {{"--echo", "X", "--netmail"}, "not both"},
      {{"--echo", "fido.test"}, "area 4 is already the echo"},
  };
  // Each case is tried on area 5 and must end with exit code 2 and its reason on standard error.
  // The last one gives the tag in lower case, so tags that differ only in case count as the same
  // echo.
  for (const auto &c : refused) {
    std::vector<std::string> arguments{"area", "set", "5"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.insert(arguments.end(), {"--board", board.string()});
    const pty::Captured result = Board(arguments);
    EXPECT_EQ(result.status.code, 2) << c.says;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

// The password may appear in one place only, the separate passwords file. The printed
// configuration names that file, and neither the output nor the board's log may contain the
// password itself.
TEST_P(FtnCommands, BinkdConfigNamesThePasswordsFileAndNeverThePassword) {
  const pty::Captured config = Board({"ftn", "binkd-config", "--board", board.string()});
  ASSERT_EQ(config.status.code, 0) << config.err;
  for (const std::string &line : std::vector<std::string>{"address 21:1/101@fidonet 2:5020/9.1@fidonet", "iport 24554", "bindaddr 127.0.0.1",
                                 "node 21:1/100@fidonet 127.0.0.1:24555", "domain fidonet " + (board / "ftn" / "outbound").string() + " 21",
                                 "passwords " + (board / "ftn" / "binkd.passwords").string()}) {
    // The added newline ties each expected text to the end of its line, so a longer value such as
    // a port with one more digit would not match.
    EXPECT_NE(config.out.find(line + "\n"), std::string::npos) << line << "\n" << config.out;
  }
  EXPECT_EQ(config.out.find("Tr1cky"), std::string::npos);
  EXPECT_EQ(config.out.find("exec"), std::string::npos) << "no toss on arrival unless asked";
  EXPECT_EQ(ReadFile(board / "ftn" / "binkd.passwords"), "21:1/100 Tr1cky\n");
  struct stat mode {};
  ASSERT_EQ(::stat((board / "ftn" / "binkd.passwords").c_str(), &mode), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(mode.st_mode & 0777, 0600u);
  for (const std::string &line : LogLines()) EXPECT_EQ(line.find("Tr1cky"), std::string::npos) << line;
}

TEST_P(FtnCommands, ScanOnPostSendsAPostAndAnUploadedReplyAtOnce) {
  // This lands inside [ftn] because the constructor left that section last in the file.
  WriteText(board / "board.ini", ReadFile(board / "board.ini") + "scan on post = yes\n");
  ASSERT_EQ(Board({"area", "set", "2", "--echo", "FIDO.QWK", "--link", "21:1/100", "--board", board.string()}).status.code, 0);
  // The flow file is named after the link's net and node, each as four hex digits: for 21:1/100,
  // net 1 is 0001 and node 100 is 0064.
  const fs::path flow = board / "ftn" / "outbound" / "00010064.flo";
  ASSERT_EQ(Board({"msg", "post", "3", "--from", "Sysop", "--subject", "Local only", "--board", board.string()}, "x\n").status.code, 0);
  // Area 2 is already an echo here, so the missing flow file shows that the choice depends on the
  // area posted to.
  EXPECT_FALSE(fs::exists(flow)) << "an area that is no echo scans nothing";

  qwktest::ReplyBlock reply;
  // Conference 2 is the area made an echo above, so the unpacked reply has to be scanned out to
  // the link.
  reply.conferenceField = "2";
  reply.to = "All";
  reply.from = "Demo";
  reply.subject = "From my reader";
  reply.lines = {"Written offline."};
  const fs::path rep = directory / "ZEPHYRDE.REP";
  WriteText(rep, board::qwk::ZipFiles({{"ZEPHYRDE.MSG", qwktest::ReplyMessages("ZEPHYRDE", {reply})}}));
  const pty::Captured unpacked = Board({"qwk", "unpack", "Demo", rep.string(), "--board", board.string()});
  ASSERT_EQ(unpacked.status.code, 0) << unpacked.err;
  ASSERT_TRUE(fs::exists(flow)) << "the uploaded reply went at once";
  // The flow file holds one line for each waiting bundle; the count goes from 1 here to 2 after
  // the post below.
  EXPECT_EQ(Lines(ReadFile(flow)).size(), 1u);

  ASSERT_EQ(Board({"msg", "post", "2", "--from", "Sysop", "--subject", "And a post", "--board", board.string()}, "y\n").status.code, 0);
  EXPECT_EQ(Lines(ReadFile(flow)).size(), 2u) << "a second bundle for the post";
  EXPECT_NE(Board({"ftn", "status", "--board", board.string()}).out.find("link 21:1/100: 2 bundles waiting"), std::string::npos);
}

} // namespace
} // namespace boardtest
