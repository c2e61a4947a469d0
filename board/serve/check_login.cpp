/*
 * Checks a name and password against the store and reports a match or the kind of failure. The
 * lookups come first; the hashing then runs within a Turn, which is given back on every way out of
 * CheckLogin.
 */
#include "board/serve/check_login.h"

#include <sodium.h>

#include "board/data/password.h"

namespace board {

namespace {

// Holds one hashing turn for its lifetime. With no wait function it counts as held at once; done
// is called just for a turn that was held.
class Turn {
public:
  explicit Turn(const HashTurns &turns) : turns_(turns), held_(!turns.wait || turns.wait()) {}
  ~Turn() {
    if (held_ && turns_.done) turns_.done();
  }
  Turn(const Turn &) = delete;
  Turn &operator=(const Turn &) = delete;
  bool Held() const { return held_; }

private:
  const HashTurns &turns_;
  bool held_;
};

} // namespace

PasswordCheck CheckLogin(const LoginCheck &check, const std::string &name, std::string &password,
                         std::string &storedName) {
  std::optional<UserRow> user = check.store.FindUser(name);
  std::optional<std::string> hash = user ? check.store.PasswordHash(user->id) : std::nullopt;
  const PasswordCheck failure = !user ? PasswordCheck::NoSuchUser
                                : !hash ? PasswordCheck::NoPassword
                                        : PasswordCheck::WrongPassword;
  Turn turn(check.turns);
  // Without a turn nothing is hashed, and the answer is a failure even for the right password.
  if (!turn.Held()) {
    sodium_memzero(password.data(), password.size());
    return failure;
  }
  if (!hash) {
    // The result is dropped on purpose: the call is there for the time it takes.
    PasswordMatches(check.decoyHash, password);
    return failure;
  }
  if (!PasswordMatches(*hash, password, true)) return failure;
  storedName = user->name;
  // Made afresh at today's figures while the password is at hand; the next login uses it.
  if (NeedsRehash(*hash)) {
    check.store.SetPasswordHash(user->id, HashPassword(password));
  } else {
    sodium_memzero(password.data(), password.size());
    password.clear();
  }
  return PasswordCheck::Match;
}

} // namespace board
