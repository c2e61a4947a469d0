/*
 * Decides one login attempt and records how it went. CheckLogin turns away a banned source, waits
 * out the account's delay and hands over to CheckHash, which looks up the user and does the costly
 * hashing while it holds a Turn. The order matters: the ban comes before any work, and the delay
 * before the outcome is known.
 */
#include "board/data/check_login.h"

#include <sodium.h>

#include <ctime>

#include "board/data/login_records.h"
#include "board/data/password.h"

namespace board {

// For failures only: Match would also fall to the default and read "wrong password".
const char *FailureReason(PasswordCheck check) {
  switch (check) {
  case PasswordCheck::NoSuchUser:
    return "no such user";
  case PasswordCheck::NoPassword:
    return "the user has no password";
  case PasswordCheck::Refused:
    return "the address is banned for failed logins";
  default:
    return "wrong password";
  }
}

namespace {

// Pairs each turn obtained with one call of `done`, on every way out of the scope. A wait that
// returned false got no turn, so `done` is not called for it; a copy would call it twice, hence
// none is allowed.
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

PasswordCheck CheckHash(const LoginCheck &check, const std::string &name, std::string &password,
                        std::string &storedName) {
  std::optional<UserRow> user = check.store.FindUser(name);
  std::optional<std::string> hash = user ? check.store.PasswordHash(user->id) : std::nullopt;
  // Settled before the hashing, so the unknown name takes the same turn and does its decoy check
  // before the reason is returned.
  const PasswordCheck failure = !user ? PasswordCheck::NoSuchUser
                                : !hash ? PasswordCheck::NoPassword
                                        : PasswordCheck::WrongPassword;
  Turn turn(check.turns);
  if (!turn.Held()) {
    // Unlike a plain memset, sodium_memzero is not optimised away when the buffer is not read
    // again.
    sodium_memzero(password.data(), password.size());
    return failure;
  }
  if (!hash) {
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

} // namespace
} // namespace board

namespace board {

PasswordCheck CheckLogin(const LoginCheck &check, const std::string &name, std::string &password,
                         std::string &storedName) {
  // Without a source the ban check and the account's delay are skipped too.
  if (check.source.empty()) return CheckHash(check, name, password, storedName);
  LoginRecords &records = check.store.Logins();
  // Read afresh at each use, since the delay and the hash both take time.
  const auto now = [&] { return check.now ? check.now() : static_cast<int64_t>(std::time(nullptr)); };
  if (records.BannedUntil(check.source, now())) {
    sodium_memzero(password.data(), password.size());
    return PasswordCheck::Refused;
  }
  // Before the hash and whatever the password, so a right one is no quicker than a wrong one.
  const std::chrono::milliseconds delay = AccountDelay(records.RecentAccountFailures(name, now()));
  if (delay.count() > 0 && check.wait && !check.wait(delay)) {
    sodium_memzero(password.data(), password.size());
    return PasswordCheck::WrongPassword;
  }
  const PasswordCheck result = CheckHash(check, name, password, storedName);
  if (result == PasswordCheck::Match) {
    records.Succeeded(name);
    return result;
  }
  // One reading serves all three calls, so by the rules in login_records.h a first ban is noted as
  // 60 s.
  const int64_t failedAt = now();
  // Another attempt from this source may have brought the ban meanwhile; only the change from not
  // banned to banned is noted.
  const bool wasBanned = records.BannedUntil(check.source, failedAt).has_value();
  records.Failed(check.source, name, failedAt);
  if (const std::optional<int64_t> until = records.BannedUntil(check.source, failedAt); until && !wasBanned && check.note) {
    check.note("banned for " + std::to_string(*until - failedAt) + " s after failed logins");
  }
  return result;
}

} // namespace board
