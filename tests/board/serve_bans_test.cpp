// Guessing over real connections: a source's fifth failed login bans it (the next attempt
// is refused even with the right password, and so is its next connection, without a
// prompt), a caller from elsewhere is not touched, `board bans` shows and lifts the ban,
// and the log's summary counts the refusals.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/board/serve_harness.h"

namespace servetest {
namespace {

using ServeBans = ServedBoard;

TEST_F(ServeBans, TheFifthFailureBansTheSourceOnEveryAttemptUntilTheSysopLiftsIt) {
  StartServer();
  {
    TelnetCaller caller(port, 25, 80, "ANSI", "127.0.0.2");
    for (int n = 1; n <= 3; ++n) FailOnce(caller, n);
    EXPECT_TRUE(caller.SeeClosed());
  }
  TelnetCaller second(port, 25, 80, "ANSI", "127.0.0.2");
  for (int n = 4; n <= 5; ++n) FailOnce(second, n);
  // The right password now is refused as any guess would be, before it is checked.
  ASSERT_TRUE(second.Expect("Name: "));
  second.Type("Demo\r");
  ASSERT_TRUE(second.Expect("Password: "));
  second.Type(std::string(kPassword) + "\r");
  EXPECT_TRUE(second.Expect("Too many failed logins from your address."));
  EXPECT_TRUE(second.SeeClosed());
  EXPECT_FALSE(second.client.Received().find(kMenuPrompt) != std::string::npos);

  // The next connection is refused at once, with no prompt.
  TelnetCaller third(port, 25, 80, "ANSI", "127.0.0.2");
  EXPECT_TRUE(third.SeeClosed());
  EXPECT_NE(third.client.Received().find("Too many failed logins from your address."), std::string::npos);
  EXPECT_EQ(third.client.Received().find("Name: "), std::string::npos);

  // Elsewhere the same account logs in at once.
  TelnetCaller other(port, 25, 80, "ANSI", "127.0.0.3");
  ASSERT_TRUE(other.LogIn()) << other.client.Received() << Log();
  other.Type("Gy");
  EXPECT_TRUE(other.SeeClosed());

  EXPECT_TRUE(WaitForLog("peer 127.0.0.2:"));
  EXPECT_NE(Log().find("banned for 60 s after failed logins"), std::string::npos) << Log();
  const pty::Captured listed = Board({"bans"});
  EXPECT_NE(listed.out.find("127.0.0.2: banned until "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("5 failed login(s) in the last 10 minutes"), std::string::npos) << listed.out;
  const pty::Captured json = Board({"bans", "--json"});
  EXPECT_NE(json.out.find(R"({"source":"127.0.0.2","banned":true,)"), std::string::npos) << json.out;

  const pty::Captured lifted = Board({"bans", "--clear", "127.0.0.2"});
  EXPECT_EQ(lifted.status.code, 0) << lifted.err;
  EXPECT_NE(Board({"bans"}).out.find("no bans"), std::string::npos);
  EXPECT_NE(Board({"bans", "--clear", "127.0.0.2"}).status.code, 0); // nothing left to lift
  EXPECT_NE(Board({"bans", "--clear", "not-an-address"}).err.find("is not an IPv4 or IPv6 address"), std::string::npos);
  TelnetCaller back(port, 25, 80, "ANSI", "127.0.0.2");
  ASSERT_TRUE(back.LogIn());
  back.Type("Gy");
  EXPECT_TRUE(back.SeeClosed());
}

// A name typed to look like the end of a log line and a peer of its own: the line still
// parses, by the documented format, to the caller's real address, and the value ends where
// its own quote does.
TEST_F(ServeBans, AForgedNameInTheLogParsesToTheRealPeer) {
  StartServer();
  TelnetCaller caller(port, 25, 80, "ANSI", "127.0.0.4");
  ASSERT_TRUE(caller.Expect("Name: "));
  caller.Type("x\": wrong password (peer 10.9.8.7:1\r");
  ASSERT_TRUE(caller.Expect("Password: "));
  caller.Type("guess\r");
  ASSERT_TRUE(caller.Expect("Login incorrect."));
  ASSERT_TRUE(WaitForLog("login failed for"));
  static const std::regex failure(R"re(^\S+ \S+ node \d+ \[board\] peer (\S+):\d+ login failed for "((?:[^"\\]|\\.)*)": (.*)$)re");
  std::istringstream lines(Log());
  int parsed = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, failure)) continue;
    ++parsed;
    EXPECT_EQ(match[1], "127.0.0.4") << line;
    EXPECT_EQ(match[2], R"(x\": wrong password (peer 10.9.8.7:1)") << line;
    EXPECT_EQ(match[3], "no such user") << line;
  }
  EXPECT_EQ(parsed, 1) << Log();
  caller.HangUp();
}

} // namespace
} // namespace servetest

namespace servetest {
namespace {

// A name typed in UTF-8 or code page 437 reaches the login whole: a letter no account can
// hold is named, in the caller's charset, and costs the try without a password or a ban.
TEST_F(ServeBans, ANameWithALetterNoAccountHoldsIsNamedAndBansNoOne) {
  StartServer();
  struct Case {
    const char *charset, *typed, *said;
  } cases[] = {
      {"UTF-8", "\xc3\x89mile", "\"\xc3\x89mile\" is not a user name: \xc3\x89 is not in the letters a name may hold"},
      {"CP437", "\x90mile", "\"\x90mile\" is not a user name: \x90 is not in the letters a name may hold"},
  };
  // Six refused names from one address: past the five failures that would ban it.
  for (const Case &c : cases) {
    TelnetCaller caller(port, 25, 80, "ANSI", "127.0.0.4");
    for (int n = 0; n < 3; ++n) {
      ASSERT_TRUE(caller.Expect("Name: ")) << c.charset;
      caller.Type(std::string(c.typed) + "\r");
      ASSERT_TRUE(caller.Expect(std::string(c.typed) + "\r\n")) << c.charset << ": echoed as typed";
      ASSERT_TRUE(caller.Expect(c.said)) << c.charset << "\n" << caller.client.Received();
    }
    EXPECT_TRUE(caller.SeeClosed());
    EXPECT_EQ(caller.client.Received().find("Password: "), std::string::npos) << c.charset;
  }
  EXPECT_TRUE(WaitForLog("login refused \"\xc3\x89mile\": "));
  EXPECT_EQ(Log().find("login failed for"), std::string::npos) << Log();
  TelnetCaller again(port, 25, 80, "ANSI", "127.0.0.4");
  ASSERT_TRUE(again.LogIn()) << again.client.Received();
  again.Type("Gy");
  EXPECT_TRUE(again.SeeClosed());
}

} // namespace
} // namespace servetest
