// Callers signing up over telnet at the login prompt, in each of [serve] sign up's
// settings: no ("new" is a name like any other), yes (a user made from [new users] and
// the caller's answers, who can log in again with the password) and approve (level 0);
// over the web and SSH too, and held to the door's limits like any login.
#include <fstream>
#include <iterator>

#include "tests/board/serve_harness.h"
#include "board/common/error.h"
#include "board/data/new_users.h"
#include "board/screens/sign_up.h"
#include "tests/support/web_caller.h"

namespace servetest {
namespace {

using ServeSignUp = ServedBoard;

// "new" at the name, up to the colour question; the caller is then asked yes or no.
bool SignUpAs(TelnetCaller &caller, const std::string &name, const std::string &password) {
  // Each step waits for its prompt before typing, and the first prompt that fails to come returns
  // false, so an ASSERT_TRUE around the call stops the test there.
  if (!caller.Expect("Type \"new\" as your name to sign up.") || !caller.Expect("Name: ")) return false;
  caller.Type("new\r");
  if (!caller.Expect("New name: ")) return false;
  caller.Type(name + "\r");
  if (!caller.Expect("Password: ")) return false;
  caller.Type(password + "\r");
  if (!caller.Expect("The same password again: ")) return false;
  caller.Type(password + "\r");
  // The colour question is left unanswered on purpose: the test that calls this chooses between a
  // typed answer and a bare Enter.
  return caller.Expect("(Y/n) ");
}

TEST_F(ServeSignUp, WhenOffNewIsAFailedLoginAndNoUserIsMade) {
  std::ifstream ini(board / "board.ini");
  const std::string text(std::istreambuf_iterator<char>(ini), {});
  // Read before any SetServe, so this is the file as init left it. The newline on each side makes
  // the match a whole line: a commented-out setting or a longer value would not pass.
  EXPECT_NE(text.find("\nsign up = no\n"), std::string::npos) << "init writes the setting, off";
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.Expect("Name: "));
  caller.Type("new\r");
  ASSERT_TRUE(caller.Expect("Password: "));
  caller.Type("whatever\r");
  ASSERT_TRUE(caller.Expect("Login incorrect."));
  // The search covers everything received in the call, so an offer shown before the name prompt
  // would be caught here too.
  EXPECT_EQ(caller.client.Received().find("sign up"), std::string::npos);
  EXPECT_TRUE(WaitForLog("login failed for \"new\": no such user"));
  // `user show` exits with 2 for a name the board does not have; the tests below use the same code
  // to prove that a refused sign-up left no user behind.
  EXPECT_EQ(Board({"user", "show", "new"}).status.code, 2);
}

// One call takes each wrong turn before it succeeds: a taken name, then two passwords that differ.
// Both must lead back to a prompt and not end the call, or the later Expects fail.
TEST_F(ServeSignUp, WhenOnTheCallerMakesAUserFromNewUsersAndTheirAnswers) {
  SetServe("sign up", "yes");
  StartServer();
  {
    TelnetCaller caller(port);
    ASSERT_TRUE(caller.Expect("Type \"new\" as your name to sign up."));
    ASSERT_TRUE(caller.Expect("Name: "));
    // Upper case here, while the banner offers "new": the word has to work in either case.
    caller.Type("NEW\r");
    ASSERT_TRUE(caller.Expect("New name: "));
    // The board's user is "Demo", so the lower-case spelling has to count as the same name. The
    // refusal quotes the name as it was typed.
    caller.Type("demo\r");
    ASSERT_TRUE(caller.Expect("\"demo\" is taken"));
    ASSERT_TRUE(caller.Expect("New name: "));
    caller.Type("Kim Lee\r");
    ASSERT_TRUE(caller.Expect("Password: "));
    caller.Type("longpass1\r");
    ASSERT_TRUE(caller.Expect("The same password again: "));
    // A mismatch goes back to the first password prompt, not to the name, so "Kim Lee" is not
    // typed again and both passwords are.
    caller.Type("longpass2\r");
    ASSERT_TRUE(caller.Expect("The two passwords differ."));
    ASSERT_TRUE(caller.Expect("Password: "));
    caller.Type("longpass1\r");
    ASSERT_TRUE(caller.Expect("The same password again: "));
    caller.Type("longpass1\r");
    ASSERT_TRUE(caller.Expect("(Y/n) "));
    // "n" refuses colour and the "2" below picks the code page 437 box; they come back as
    // "ansi":false and "charset":"cp437" in the stored user.
    caller.Type("n\r");
    ASSERT_TRUE(caller.Expect("1 or 2? "));
    caller.Type("2\r");
    ASSERT_TRUE(caller.Expect("Welcome, Kim Lee."));
    ASSERT_TRUE(caller.Expect(kMenuPrompt));
    // Both passwords typed above begin with "longpass", so one search shows that neither was
    // echoed. The log is searched for the same prefix further down.
    EXPECT_EQ(caller.client.Received().find("longpass"), std::string::npos);
    caller.Type("Gy");
    ASSERT_TRUE(caller.SeeClosed());
  }
  // [new users] as init wrote it, the answers, and a password.
  const std::string json = UserJson("Kim Lee");
  // The comma that ends most of these strings closes the value: "level":10, cannot match a level
  // of 100. Level, lines and the area lists were never asked for in the dialogue; only ansi,
  // charset and the password follow from what the caller typed.
  for (const char *field : {"\"level\":10,", "\"lines\":24,", "\"ansi\":false,", "\"mailCheck\":[1],",
                            "\"combined\":[1,2,3,4,5,6,7,8,9,10],", "\"charset\":\"cp437\",", "\"password\":true"})
    EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
  EXPECT_TRUE(WaitForLog("sign-up \"Kim Lee\" at level 10, no colour, code page 437"));
  EXPECT_NE(Log().find("login \"Kim Lee\" (signed up)"), std::string::npos);
  EXPECT_NE(Log().find("sign-up refused \"demo\": \"demo\" is taken"), std::string::npos);
  EXPECT_EQ(Log().find("longpass"), std::string::npos);

  TelnetCaller again(port);
  // Logging in with "kim lee" also shows that the new name is found whatever its case.
  EXPECT_TRUE(again.LogIn("kim lee", "longpass1")) << "the new user logs in as any other";
}

TEST_F(ServeSignUp, WithApprovalTheNewUserStartsAtLevelZero) {
  SetServe("sign up", "approve");
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(SignUpAs(caller, "Pat", "longpass1"));
  // A bare Enter takes the capital letter of (Y/n), so colour is on and "ansi":true is expected
  // below.
  caller.Type("\r");
  ASSERT_TRUE(caller.Expect("1 or 2? "));
  caller.Type("1\r");
  ASSERT_TRUE(caller.Expect("The sysop will look at your sign-up"));
  // Waiting for approval does not keep the caller out: the menu still comes, at level 0.
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  const std::string json = UserJson("Pat");
  EXPECT_NE(json.find("\"level\":0,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"ansi\":true,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"charset\":\"utf8\","), std::string::npos) << json;
  EXPECT_TRUE(WaitForLog("sign-up \"Pat\" at level 0, for the sysop to approve"));
}

// A browser reaches the same prompt; its page is UTF-8 always, so it is not asked which box
// shows.
TEST_F(ServeSignUp, ABrowserCallerSignsUpWithoutTheBoxQuestion) {
  SetServe("sign up", "yes");
  StartServer();
  ASSERT_GT(webPort, 0);
  WebCaller browser(webPort, 25, 80);
  ASSERT_TRUE(browser.Upgraded());
  ASSERT_TRUE(browser.Expect("Type \"new\" as your name to sign up."));
  ASSERT_TRUE(browser.Expect("Name: "));
  browser.Type("new\r");
  ASSERT_TRUE(browser.Expect("New name: "));
  browser.Type("Wes Web\r");
  ASSERT_TRUE(browser.Expect("Password: "));
  browser.Type("longpass1\r");
  ASSERT_TRUE(browser.Expect("The same password again: "));
  browser.Type("longpass1\r");
  ASSERT_TRUE(browser.Expect("(Y/n) "));
  browser.Type("\r");
  // The welcome has to follow the colour answer directly. If the box question were asked, the call
  // would stop there, because this test types no "1" or "2".
  ASSERT_TRUE(browser.Expect("Welcome, Wes Web."));
  ASSERT_TRUE(browser.Expect(kMenuPrompt));
  EXPECT_EQ(browser.FindRow("Which line"), 0);
  const std::string json = UserJson("Wes Web");
  EXPECT_NE(json.find("\"ansi\":true,"), std::string::npos) << json;
  // Stored as utf8 although the caller never chose it.
  EXPECT_NE(json.find("\"charset\":\"utf8\","), std::string::npos) << json;
}

// A sign-up is a login still: no node while it runs (`board nodes` shows it logging in), it
// counts against the cap on one source, and it ends with the login grace.
TEST_F(ServeSignUp, ASignUpHoldsNoNodeAndCountsAgainstThePerSourceCap) {
  SetServe("sign up", "yes");
  // With a cap of 1, the single call left waiting at "New name: " uses up the whole allowance of
  // its address, so the next connection from there must be turned away.
  SetServe("logins per source", "1");
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.Expect("Name: "));
  caller.Type("new\r");
  ASSERT_TRUE(caller.Expect("New name: "));
  EXPECT_TRUE(WaitUntil([&] { return Board({"nodes"}).out.find("login: telnet 127.0.0.1:") != std::string::npos; }));
  EXPECT_NE(Board({"nodes", "--json"}).out.find(R"({"node":null,"activity":"login","user":null,"transport":"telnet",)"),
            std::string::npos);
  // All four nodes stay idle while the sign-up is open, which is the other half of the "node":null
  // entry above.
  EXPECT_EQ(Activities(), (std::vector<std::string>{"idle", "idle", "idle", "idle"}));

  TelnetCaller second(port);
  EXPECT_TRUE(second.Expect("Too many connections from your address."));
  EXPECT_TRUE(second.SeeClosed());
  caller.HangUp();
  EXPECT_TRUE(WaitForLog("hang-up during the login"));
}

TEST_F(ServeSignUp, ASignUpEndsWithTheLoginGrace) {
  SetServe("sign up", "yes");
  SetServe("login grace", "1");
  StartServer();
  TelnetCaller caller(port);
  ASSERT_TRUE(caller.Expect("Name: "));
  // Nothing is typed after this. Choosing to sign up must not stop or restart the wait in a way
  // that keeps the caller connected.
  caller.Type("new\r");
  EXPECT_TRUE(caller.Expect("No login in time; disconnecting."));
  EXPECT_TRUE(caller.SeeClosed());
  EXPECT_TRUE(WaitForLog("disconnect: no login within the login grace"));
  // This is a plain substring search over the whole user list, so it holds only while no user of
  // the test board has "new" inside their name.
  EXPECT_EQ(Board({"user", "list"}).out.find("new"), std::string::npos);
}

} // namespace
} // namespace servetest

namespace servetest {
namespace {

// Only "bbs" and "Captain Kirk" are passed in; All, Sysop, Admin and new come from ReservedNames
// itself. The table shows case, spaces and punctuation ignored and look-alikes folded: 1 as l, 0
// as o, $ and 5 as s, "rn" as m. The whole name must match, so "Allan" and "Sysophie" are free,
// and so is "...", which has no letters to compare.
TEST(SignUpNames, ALookAlikeOfAReservedNameIsFoundByItsSkeleton) {
  const std::vector<std::string> reserved = board::ReservedNames({"bbs", "Captain Kirk"});
  struct Case {
    const char *name;
    const char *like; // nullptr: free
  } cases[] = {
      {"All", "All"},         {"aLL", "All"},      {"A11", "All"},         {"AIl", "All"},
      {"All.", "All"},        {"Sysop", "Sysop"},  {"Sys0p", "Sysop"},     {"Sysop.", "Sysop"},
      {"SYS OP", "Sysop"},    {"$y5op", "Sysop"},  {"Sys-op!", "Sysop"},   {"8bs", "bbs"},
      {"BBS", "bbs"},         {"N3W", "new"},      {"CAPTAIN KIRK.", "Captain Kirk"}, {"Adrnin", "Admin"},
      {"ADMIN", "Admin"},     {"Ali", nullptr},       {"Allan", nullptr},  {"Sysophie", nullptr},  {"Kim Lee", nullptr},
      {"1337", nullptr},      {"...", nullptr},
  };
  for (const Case &c : cases) {
    const std::optional<std::string> like = board::LooksLike(c.name, reserved);
    // "(free)" stands for no match on both sides, so a missing match and an unexpected one fail
    // alike, with readable text. The expected value is the reserved name in its own spelling, not
    // the one typed.
    EXPECT_EQ(like.value_or("(free)"), c.like != nullptr ? c.like : "(free)") << c.name;
  }
}

// Each offending letter is named once, in order of first appearance: the second case holds ë twice
// but lists "ë Å". A character that would not show is given by its code point, and a byte that is
// not UTF-8 by its value.
TEST(SignUpNames, LettersANameCannotHoldAreNamedNotDropped) {
  struct Case {
    std::string name, named;
  } cases[] = {
      {"\xc3\x89mile", "\"\xc3\x89mile\" is not a user name: \xc3\x89 is not in the letters a name may hold"},
      {"Zo\xc3\xab \xc3\x85sa Zo\xc3\xab", ": \xc3\xab \xc3\x85 are not in the letters"},
      {"x\xe2\x80\xae" "y", ": <U+202E> is not in the letters"},
      {"bad\xff", ": <0xFF> is not in the letters"},
  };
  for (const Case &c : cases) {
    try {
      board::CheckUserName(c.name);
      // Reached only when CheckUserName did not throw. ADD_FAILURE does not leave the test, so the
      // remaining cases still run.
      ADD_FAILURE() << c.name << " was taken";
    } catch (const board::BoardError &error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
    }
  }
  // The plain-letter spelling of the first case passes, so it was the accent that was refused.
  EXPECT_NO_THROW(board::CheckUserName("Emile"));
}

class ServeSignUpLimits : public ServedBoard {
protected:
  // A whole sign-up from `source`; what the caller read.
  std::string SignUpFrom(const std::string &source, const std::string &name) {
    TelnetCaller caller(port, 25, 80, "ANSI", source);
    if (!caller.Expect("Name: ")) return "no prompt";
    caller.Type("new\r");
    // Waits for either outcome at once; expecting just the prompt would run into the deadline
    // whenever the budget is spent.
    caller.client.WaitFor([](const std::string &got) {
      return got.find("New name: ") != std::string::npos || got.find(board::kSignUpBudgetSpent) != std::string::npos;
    });
    if (caller.client.Received().find(board::kSignUpBudgetSpent) != std::string::npos) return "budget spent";
    caller.Type(name + "\r");
    // A refused name brings the prompt a second time, and then the first and last "New name: " are
    // at different positions. With a single prompt both searches give the same position and the
    // wait goes on.
    caller.client.WaitFor([](const std::string &got) {
      return got.find("Password: ") != std::string::npos || got.rfind("New name: ") != got.find("New name: ");
    });
    // The name was refused: the whole transcript is returned so that the test can look for the
    // reason in it.
    if (caller.client.Received().find("Password: ") == std::string::npos) return caller.client.Received();
    // Typed ahead without waiting for the prompts: the password twice, colour, then the box
    // question. The menu prompt below tells whether all four were taken.
    for (const char *answer : {"longpass1\r", "longpass1\r", "y\r", "1\r"}) caller.Type(answer);
    if (!caller.Expect(kMenuPrompt)) return caller.client.Received();
    caller.Type("Gy");
    caller.SeeClosed();
    return "made";
  }
};

TEST_F(ServeSignUpLimits, EachSourceAndEachNetworkHasABudgetOfSignUpsOverTime) {
  SetServe("sign up", "yes");
  SetServe("sign ups per source", "2 per day");
  SetServe("sign ups per network", "3 per hour");
  StartServer();
  EXPECT_EQ(SignUpFrom("127.0.0.2", "First One"), "made");
  EXPECT_EQ(SignUpFrom("127.0.0.2", "Second One"), "made");
  EXPECT_EQ(SignUpFrom("127.0.0.2", "Third One"), "budget spent");
  EXPECT_EQ(SignUpFrom("127.0.0.3", "Fourth One"), "made"); // the same /24, its third
  // This address has made no user yet; it is the network's limit of 3 that refuses it.
  EXPECT_EQ(SignUpFrom("127.0.0.4", "Fifth One"), "budget spent");
  EXPECT_EQ(SignUpFrom("127.0.1.2", "Sixth One"), "made"); // another /24
  EXPECT_EQ(Board({"user", "show", "Third One"}).status.code, 2);
  EXPECT_EQ(Board({"user", "show", "Fifth One"}).status.code, 2);
  EXPECT_TRUE(WaitForLog("sign-up refused: 3 sign-up(s) from its network in the last 3600 s"));
  // A caller from a spent address still logs in.
  TelnetCaller owner(port, 25, 80, "ANSI", "127.0.0.2");
  ASSERT_TRUE(owner.LogIn());
  owner.Type("Gy");
  EXPECT_TRUE(owner.SeeClosed());
}

TEST_F(ServeSignUpLimits, AReservedNameALookAlikeAndALetterOutsideTheSetAreRefusedWithWhy) {
  SetServe("sign up", "yes");
  StartServer();
  struct Case {
    std::string name, said;
  } cases[] = {
      {"All", "\"All\" is too like \"All\", a name the board keeps"},
      {"Sys0p.", "\"Sys0p.\" is too like \"Sysop\", a name the board keeps"},
      {"BBS", "\"BBS\" is too like \"bbs\""}, // the SSH prompt user
      {"\xc3\x89mile", "\xc3\x89 is not in the letters a name may hold"},
  };
  for (const Case &c : cases) {
    // If a name were accepted, this would be "made" and the search for the reason would fail.
    const std::string read = SignUpFrom("127.0.0.5", c.name);
    EXPECT_NE(read.find(c.said), std::string::npos) << c.name << "\n" << read;
  }
  // "mile" is what would be left of "Émile" if the letter were dropped silently; no such user may
  // exist.
  EXPECT_EQ(Board({"user", "show", "mile"}).status.code, 2);
}

} // namespace
} // namespace servetest
