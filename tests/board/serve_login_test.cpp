// The login dialogue on a scripted link: echo of the name and none of the password, three
// tries, what is logged, and line editing; and the sign-up that "new" at the name starts.
#include "board/screens/login.h"
#include "board/screens/sign_up.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Each dialogue with a key reader of its own over the link, as a node gives it.
std::optional<std::string> LoginOn(board::CallerLink &link, const board::LoginHooks &hooks) {
  board::KeyReader keys(link);
  return board::Login(link, keys, hooks);
}
std::optional<std::string> ReadLineOn(board::CallerLink &link, size_t limit, bool echo, bool printableOnly) {
  board::KeyReader keys(link);
  return board::ReadLine(link, keys, limit, echo, printableOnly);
}


// A caller whose keystrokes are all written down beforehand. Reads take the script byte by byte
// and ignore the timeout, so no test waits; whatever the dialogue writes piles up in `shown`,
// where the tests look for prompts and for secrets that must not be there.
class ScriptedLink : public board::CallerLink {
public:
  explicit ScriptedLink(std::string typed) : typed_(typed.begin(), typed.end()) {}
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds) override {
    // The end of the script acts as a hang-up. Closed() turns true only once a read finds nothing
    // left, not when the last byte is handed out, so a dialogue that stops right after its final
    // Enter never sees the link closed.
    if (typed_.empty()) {
      closed_ = true;
      return std::nullopt;
    }
    uint8_t c = static_cast<uint8_t>(typed_.front());
    typed_.pop_front();
    return c;
  }
  void Write(std::string_view bytes) override { shown += bytes; }
  int WindowRows() const override { return 0; }
  bool Remote() const override { return true; }
  bool Closed() const override { return closed_; }

  std::string shown;

private:
  std::deque<char> typed_;
  bool closed_ = false;
};

// Login against a table of users in memory. The first hook checks a name and password and records
// the attempt, the second collects the log lines, and the third, the sign-up, is left empty here.
struct LoginDialogue : ::testing::Test {
  // demo has the password "secret"; nopass has none.
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> users{{"demo", {"Demo", "secret"}},
                                                                                  {"nopass", {"NoPass", std::nullopt}}};
  // One entry for each call of the check hook, so its size also tells how often a password was
  // really checked.
  std::vector<std::string> passwordsSeen;
  std::vector<std::string> logged;
  board::LoginHooks hooks{[this](const std::string &name, std::string &password, std::string &storedName) {
                            // The copy has to come first: the password is overwritten below, and
                            // the comparison at the end reads this copy.
                            passwordsSeen.push_back(password);
                            std::string lower;
                            // std::tolower is undefined for negative values, which a plain char
                            // above 0x7f can be, hence the cast to unsigned char.
                            for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                            auto user = users.find(lower);
                            // Zeroes the dialogue's own string in place at its old length:
                            // "secret" becomes six NUL bytes.
                            password.assign(password.size(), '\0');
                            if (user == users.end()) return board::PasswordCheck::NoSuchUser;
                            // Filled in for a known user before the password is looked at, so it
                            // is also set when the answer is NoPassword or WrongPassword.
                            storedName = user->second.first;
                            if (!user->second.second) return board::PasswordCheck::NoPassword;
                            return passwordsSeen.back() == *user->second.second ? board::PasswordCheck::Match
                                                                                : board::PasswordCheck::WrongPassword;
                          },
                          [this](const std::string &line) { logged.push_back(line); },
                          {}};
};

TEST_F(LoginDialogue, ARightPasswordLogsInWithTheStoredName) {
  ScriptedLink link("dEMO\rsecret\r");
  EXPECT_EQ(LoginOn(link, hooks), "Demo");
  EXPECT_EQ(passwordsSeen, std::vector<std::string>{"secret"});
  EXPECT_NE(link.shown.find("Name: dEMO\r\n"), std::string::npos);
  EXPECT_NE(link.shown.find("Password: \r\n"), std::string::npos);
  EXPECT_EQ(link.shown.find("secret"), std::string::npos);
  EXPECT_EQ(logged, std::vector<std::string>{"login \"Demo\""});
}

TEST_F(LoginDialogue, ThreeFailuresEndTheLoginAndAreLoggedWithoutThePassword) {
  // Three name and password pairs fail: demo with wrong1, ghost with boo, nopass with an empty
  // password. The fourth pair would succeed, so a login that allowed one try too many would return
  // "Demo" here.
  ScriptedLink link("demo\rwrong1\rghost\rboo\rnopass\r\r demo\rsecret\r");
  EXPECT_EQ(LoginOn(link, hooks), std::nullopt);
  EXPECT_EQ(logged, (std::vector<std::string>{"login failed for \"demo\": wrong password",
                                              "login failed for \"ghost\": no such user",
                                              "login failed for \"nopass\": the user has no password"}));
  size_t failures = 0;
  // Stepping one past each hit makes the next search start behind it; without the step the loop
  // would find the same text for ever.
  for (size_t at = 0; (at = link.shown.find("Login incorrect.", at)) != std::string::npos; ++at) ++failures;
  EXPECT_EQ(failures, 3u);
  EXPECT_NE(link.shown.find("Too many failed logins. Goodbye."), std::string::npos);
  for (const char *secret : {"wrong1", "boo"}) {
    EXPECT_EQ(link.shown.find(secret), std::string::npos);
    for (const auto &line : logged) EXPECT_EQ(line.find(secret), std::string::npos);
  }
  // The fourth name was never asked for.
  EXPECT_EQ(passwordsSeen.size(), 3u);
}

TEST_F(LoginDialogue, EnterAloneAtTheNameAsksAgainAndIsNoFailure) {
  // Ten name prompts: one empty line, one of two spaces, five more empty, ghost, one empty, then
  // demo. Only ghost and demo go on to a password prompt.
  ScriptedLink link("\r  \r\r\r\r\r\rghost\rboo\r\rdemo\rsecret\r");
  EXPECT_EQ(LoginOn(link, hooks), "Demo");
  EXPECT_EQ(logged, (std::vector<std::string>{"login failed for \"ghost\": no such user", "login \"Demo\""}));
  EXPECT_EQ(passwordsSeen, (std::vector<std::string>{"boo", "secret"}));
  size_t prompts = 0;
  for (size_t at = 0; (at = link.shown.find("Name: ", at)) != std::string::npos; ++at) ++prompts;
  EXPECT_EQ(prompts, 10u);
  size_t passwordPrompts = 0;
  for (size_t at = 0; (at = link.shown.find("Password: ", at)) != std::string::npos; ++at) ++passwordPrompts;
  EXPECT_EQ(passwordPrompts, 2u) << "asked only after a name";
  // Searches again from just behind the first hit, so a second failure message would be found.
  EXPECT_EQ(link.shown.find("Login incorrect.", link.shown.find("Login incorrect.") + 1), std::string::npos);
}

// Backspace at the name takes back one letter as the terminal showed it: a whole UTF-8
// sequence, or one code page 437 byte.
TEST_F(LoginDialogue, BackspaceAtTheNameErasesAWholeLetterInEitherCharset) {
  for (const std::string &typed : {"\xc3\x89\bdemo"s, "dem\xc3\xa9\bo"s, "\x90\bdemo"s, "de\x82\bmo"s}) {
    // Erasing only one byte of a two-byte letter would leave its lead byte in the name, and the
    // lookup of "demo" would fail.
    ScriptedLink link(typed + "\rsecret\r");
    // All four rounds share one fixture, so the passwords of the round before must go.
    passwordsSeen.clear();
    EXPECT_EQ(LoginOn(link, hooks), "Demo") << typed;
    EXPECT_EQ(passwordsSeen, std::vector<std::string>{"secret"}) << typed;
    size_t erased = 0;
    for (size_t at = 0; (at = link.shown.find("\b \b", at)) != std::string::npos; ++at) ++erased;
    EXPECT_EQ(erased, 1u) << typed;
  }
}

TEST_F(LoginDialogue, AHangUpDuringTheLoginEndsItWithoutAFailure) {
  // The script stops inside the password with no Enter, so the half-typed "sec" must not reach the
  // check hook or count as a try.
  ScriptedLink link("demo\rsec");
  EXPECT_EQ(LoginOn(link, hooks), std::nullopt);
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(passwordsSeen.empty());
}

TEST(LoginLine, EditingKeysAndEscapeSequencesAndTheLimit) {
  struct Case {
    // Some of these literals are cut in two because a hex escape takes in every hex digit that
    // follows: "\x7f" directly before "em" would swallow the e.
    std::string typed;
    size_t limit;
    bool printableOnly;
    std::string line;
  } cases[] = {
      {"dx\x7f"s + "em\bmo\r", 35, true, "demo"},
      {"\b\bab\r", 35, true, "ab"},               // Backspace on an empty line does nothing
      {"a\x1b[Db\x1bOPc\x1b\r", 35, true, "abc"}, // cursor and function keys are dropped
      {"a\tb\x01\xe9"
       "c\r",
       35, true, "abc"},                    // so are control and 8-bit bytes in a name
      {"p\xe9\tw\r", 128, false, "p\xe9w"}, // a password takes 8-bit bytes
      {"abcdefgh\r", 5, true, "abcde"},
  };
  for (const auto &c : cases) {
    ScriptedLink link(c.typed);
    EXPECT_EQ(ReadLineOn(link, c.limit, true, c.printableOnly), c.line) << c.typed;
  }
  // With echo off nothing at all is written, not even the erasing of the two Backspaces or a line
  // end.
  ScriptedLink hidden("pw\b\bxy\r");
  EXPECT_EQ(ReadLineOn(hidden, 128, false, false), "xy");
  EXPECT_EQ(hidden.shown, "");
}

// The sign-up's hooks over the same users: a name in `users` is taken.
struct SignUpDialogue : LoginDialogue {
  struct Made {
    board::NewCaller caller;
    std::string password;
  };
  // Users the sign-up created, in order. They are not added to `users`, so a name made here does
  // not count as taken afterwards.
  std::vector<Made> made;
  board::SignUpHooks signUp{[this](const std::string &name) -> std::optional<std::string> {
                              std::string lower;
                              for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                              // This text is both shown to the caller and written to the log as
                              // the reason for the refusal.
                              if (users.count(lower) != 0) return "\"" + name + "\" is taken";
                              return std::nullopt;
                            },
                            [this](const board::NewCaller &caller, std::string &password, std::string &) {
                              // Copied before the next line zeroes the password, as in the login's
                              // check hook.
                              made.push_back({caller, password});
                              password.assign(password.size(), '\0');
                              // The name returned here is the one the whole login then ends with.
                              return std::optional<std::string>(caller.name);
                            },
                            [this](const std::string &line) { logged.push_back(line); }};

  // Runs the login with the sign-up attached. Both use one key reader, so the script carries on
  // from one dialogue into the other. The lambda refers to locals of this method and is valid only
  // while it runs.
  std::optional<std::string> SignUpOn(ScriptedLink &link) {
    board::KeyReader keys(link);
    // A copy, so that the fixture's own `hooks` stay without a sign-up.
    board::LoginHooks withSignUp = hooks;
    withSignUp.signUp = [&] { return board::SignUp(link, keys, signUp); };
    return board::Login(link, keys, withSignUp);
  }
};

TEST_F(SignUpDialogue, NewAtTheNameMakesAUserFromTheAnswers) {
  // In order: "demo" is taken, Kim is free, "short" has five characters where six are needed, the
  // next two passwords differ, the pair after them matches, n declines ANSI and 2 picks the second
  // box.
  ScriptedLink link("NEW\rdemo\rKim\rshort\rlongpass1\rlongpass2\rlongpass1\rlongpass1\rn\r2\r");
  EXPECT_EQ(SignUpOn(link), "Kim");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].caller.name, "Kim");
  EXPECT_EQ(made[0].password, "longpass1");
  EXPECT_FALSE(made[0].caller.ansi);
  EXPECT_FALSE(made[0].caller.utf8) << "the second box is code page 437's bytes";
  EXPECT_NE(link.shown.find("Type \"new\" as your name to sign up."), std::string::npos);
  for (const char *said : {"\"demo\" is taken", "at least 6 characters", "The two passwords differ.", "Welcome, Kim."})
    EXPECT_NE(link.shown.find(said), std::string::npos) << said;
  // "longpass" is the common start of both longer passwords, so one search covers the two.
  for (const char *secret : {"short", "longpass"}) EXPECT_EQ(link.shown.find(secret), std::string::npos) << secret;
  EXPECT_EQ(logged, (std::vector<std::string>{"sign-up refused \"demo\": \"demo\" is taken", "login \"Kim\" (signed up)"}));
  EXPECT_TRUE(passwordsSeen.empty()) << "no login check ran";
}

TEST_F(SignUpDialogue, EnterAloneGoesBackToTheLoginAsOneTry) {
  ScriptedLink link("new\r\rdemo\rsecret\r");
  EXPECT_EQ(SignUpOn(link), "Demo");
  EXPECT_TRUE(made.empty());

  // Each "new" followed by Enter uses up a try, so the third ends the login and demo's correct
  // password is never read.
  ScriptedLink back("new\r\rnew\r\rnew\r\rdemo\rsecret\r");
  EXPECT_EQ(SignUpOn(back), std::nullopt) << "three tries, as failed logins";
  EXPECT_NE(back.shown.find("Too many failed logins."), std::string::npos);
}

TEST_F(SignUpDialogue, AUtf8OnlyLinkIsNotAskedForTheBoxAndEnterTakesColour) {
  signUp.askCharset = false;
  // The spaces around the name are trimmed and the one inside is kept. The last Enter answers the
  // colour question; the script has none for a charset question.
  ScriptedLink link("new\r  Kim Lee \rlongpass1\rlongpass1\r\r");
  EXPECT_EQ(SignUpOn(link), "Kim Lee");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].caller.ansi);
  EXPECT_TRUE(made[0].caller.utf8);
  EXPECT_EQ(link.shown.find("Which line"), std::string::npos);
}

TEST_F(LoginDialogue, WithoutSignUpNewIsAnOrdinaryName) {
  // After this one failure the script runs out at the next name prompt, so the login ends by
  // hang-up and not by three failures.
  ScriptedLink link("new\rpw\r");
  EXPECT_EQ(LoginOn(link, hooks), std::nullopt);
  EXPECT_EQ(link.shown.find("sign up"), std::string::npos);
  EXPECT_EQ(logged.at(0), "login failed for \"new\": no such user");
}

} // namespace
