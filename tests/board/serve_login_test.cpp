// The login dialogue on a scripted link: echo of the name and none of the password, three
// tries, what is logged, and line editing.
#include "board/serve/login.h"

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


class ScriptedLink : public board::CallerLink {
public:
  explicit ScriptedLink(std::string typed) : typed_(typed.begin(), typed.end()) {}
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds) override {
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

struct LoginDialogue : ::testing::Test {
  // demo has the password "secret"; nopass has none.
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> users{{"demo", {"Demo", "secret"}},
                                                                                  {"nopass", {"NoPass", std::nullopt}}};
  std::vector<std::string> passwordsSeen;
  std::vector<std::string> logged;
  board::LoginHooks hooks{[this](const std::string &name, std::string &password, std::string &storedName) {
                            passwordsSeen.push_back(password);
                            std::string lower;
                            for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                            auto user = users.find(lower);
                            password.assign(password.size(), '\0');
                            if (user == users.end()) return board::PasswordCheck::NoSuchUser;
                            storedName = user->second.first;
                            if (!user->second.second) return board::PasswordCheck::NoPassword;
                            return passwordsSeen.back() == *user->second.second ? board::PasswordCheck::Match
                                                                                : board::PasswordCheck::WrongPassword;
                          },
                          [this](const std::string &line) { logged.push_back(line); }};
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
  ScriptedLink link("demo\rwrong1\rghost\rboo\rnopass\r\r demo\rsecret\r");
  EXPECT_EQ(LoginOn(link, hooks), std::nullopt);
  EXPECT_EQ(logged, (std::vector<std::string>{"login failed for \"demo\": wrong password",
                                              "login failed for \"ghost\": no such user",
                                              "login failed for \"nopass\": the user has no password"}));
  size_t failures = 0;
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

TEST_F(LoginDialogue, AHangUpDuringTheLoginEndsItWithoutAFailure) {
  ScriptedLink link("demo\rsec");
  EXPECT_EQ(LoginOn(link, hooks), std::nullopt);
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(passwordsSeen.empty());
}

TEST(LoginLine, EditingKeysAndEscapeSequencesAndTheLimit) {
  struct Case {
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
  ScriptedLink hidden("pw\b\bxy\r");
  EXPECT_EQ(ReadLineOn(hidden, 128, false, false), "xy");
  EXPECT_EQ(hidden.shown, "");
}

} // namespace
