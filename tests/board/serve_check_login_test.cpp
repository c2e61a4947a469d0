// The login's password check against the store: its answers, and the hash work each one
// costs, which must not tell a name the board knows from one it does not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "board/data/password.h"
#include "board/data/sqlite_store.h"
#include "board/data/check_login.h"

namespace {

namespace fs = std::filesystem;
using board::PasswordCheck;

class CheckLoginTest : public testing::Test {
protected:
  CheckLoginTest() {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/board-password-XXXXXX";
    directory = mkdtemp(pattern);
    store = board::SqliteStore::Create(directory / "board.db");
    std::string secret = "open sesame";
    board::UserRow withPassword;
    withPassword.name = "Demo";
    store->AddUser(withPassword, board::HashPassword(secret));
    board::UserRow without;
    without.name = "Nopass";
    // A user stored without any hash is a separate case from an unknown name, and gets its own
    // answer, NoPassword.
    store->AddUser(without, std::nullopt);
  }
  ~CheckLoginTest() override {
    // The store goes first, so that its database is no longer in use when the directory under it
    // is removed.
    store.reset();
    fs::remove_all(directory);
  }

  fs::path directory;
  std::unique_ptr<board::Store> store;
};

TEST_F(CheckLoginTest, EveryAnswerCostsOneHashCheckAtTheSameFiguresWhetherOrNotTheNameIsAUser) {
  const std::string decoy = board::DecoyHash();
  EXPECT_FALSE(board::NeedsRehash(decoy)) << "the decoy is checked at a real hash's cost";
  const board::LoginCheck check{*store, decoy, {}, {}, {}, {}, {}};
  struct Case {
    const char *name;
    const char *typed;
    PasswordCheck answer;
    const char *storedName; // "" where the check leaves it alone
  };
  // "dEMO" finds the user whatever the case of its letters, and hands back "Demo" as stored. The
  // last row shows that an empty name with an empty password is an ordinary unknown user.
  const Case cases[] = {
      {"dEMO", "open sesame", PasswordCheck::Match, "Demo"},
      {"Demo", "open sesam", PasswordCheck::WrongPassword, ""},
      {"Nopass", "anything", PasswordCheck::NoPassword, ""},
      {"Nobody", "open sesame", PasswordCheck::NoSuchUser, ""},
      {"", "", PasswordCheck::NoSuchUser, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // CheckLogin empties the string it is given, so each case needs a fresh copy.
    std::string password = c.typed;
    std::string storedName;
    const unsigned long before = board::PasswordChecksMade();
    EXPECT_EQ(board::CheckLogin(check, c.name, password, storedName), c.answer);
    // The counter runs on from case to case, so the difference is what counts. It must be exactly
    // 1 even for Nopass and Nobody, who have no hash of their own to check.
    EXPECT_EQ(board::PasswordChecksMade() - before, 1u);
    EXPECT_EQ(storedName, c.storedName);
    EXPECT_TRUE(password.empty()) << "the typed password is wiped";
  }
}

} // namespace
