#include "board/common/privilege.h"

#include <grp.h>
#include <signal.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "board/common/error.h"
#include "board/common/strict_modes.h"

namespace board {
namespace {

std::optional<Account> Lookup(const char *name, uid_t uid) {
  passwd entry{};
  passwd *found = nullptr;
  std::vector<char> buffer(16384);
  const int result = name != nullptr ? getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                                     : getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  if (result != 0 || found == nullptr) return std::nullopt;
  return Account{found->pw_name, found->pw_uid, found->pw_gid};
}

[[noreturn]] void Failed(const std::string &step, const Account &account) {
  throw BoardError("cannot become " + account.name + " (" + step + ": " + std::strerror(errno) + ")");
}

} // namespace

std::optional<Account> AccountToBecome(const std::filesystem::path &directory, const std::string &configured) {
  std::optional<Account> account;
  if (!configured.empty()) {
    account = Lookup(configured.c_str(), 0);
    if (!account) throw BoardError("[serve] user: there is no account " + configured + " on this machine");
  }
  if (::geteuid() != 0) {
    if (account && account->uid != ::geteuid())
      throw BoardError("[serve] user is " + configured + ", but board serve runs as " + AccountName(::geteuid()) +
                       " and cannot become another account (start it as root or as " + configured + ")");
    return std::nullopt;
  }
  if (!account) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0)
      throw BoardError("cannot check " + directory.string() + ": " + std::strerror(errno));
    account = Lookup(nullptr, status.st_uid);
    if (!account) account = Account{"uid " + std::to_string(status.st_uid), status.st_uid, status.st_gid};
  }
  if (account->uid == 0)
    throw BoardError("board serve does not serve callers as root: set [serve] user = ACCOUNT in board.ini, or give "
                     "the board to the account that runs it (chown -R ACCOUNT " +
                     directory.string() + ")");
  return account;
}

void BecomeAccount(const Account &account) {
  // The kernel drops a parent-death signal with the credentials; what started the server
  // (a supervisor, a test driver) asked to have it stopped when it ends, so it is set again.
  int deathSignal = 0;
  ::prctl(PR_GET_PDEATHSIG, &deathSignal);
  const pid_t parent = ::getppid();
  const bool named = Lookup(account.name.c_str(), 0).has_value();
  if ((named ? ::initgroups(account.name.c_str(), account.gid) : ::setgroups(1, &account.gid)) != 0)
    Failed("setgroups", account);
  if (::setresgid(account.gid, account.gid, account.gid) != 0) Failed("setgid", account);
  if (::setresuid(account.uid, account.uid, account.uid) != 0) Failed("setuid", account);
  if (::setuid(0) == 0 || ::geteuid() != account.uid || ::getegid() != account.gid) {
    errno = EPERM;
    Failed("root could be had back", account);
  }
  // The account may look into its own processes (`board nodes --end` reads a node's open
  // files), as into any other process of its.
  ::prctl(PR_SET_DUMPABLE, 1);
  if (deathSignal != 0) {
    ::prctl(PR_SET_PDEATHSIG, deathSignal);
    if (::getppid() != parent) ::raise(deathSignal); // the parent ended while it was unset
  }
}

} // namespace board
