/*
 * Takes a new caller from a chosen name to a stored user. SignUp holds the conversation and knows
 * the board only through SignUpHooks: budget before anything is asked, refuse for each name typed,
 * make once all the answers are in. BoardSignUp supplies those hooks for a real board, with its
 * settings, user store, sign-up counts and turns for hashing. Time passes between the questions
 * and make, so make checks the budget again and is ready for the name to have been taken.
 * NewPassword also serves the settings screen.
 */
#include "board/screens/sign_up.h"

#include <sodium.h>

#include <ctime>
#include <string_view>
#include <utility>

#include "board/common/cp437.h"
#include "board/common/error.h"
#include "board/common/visible_text.h"
#include "board/data/login_records.h"
#include "board/data/new_users.h"
#include "board/data/password.h"
#include "board/screens/login.h"

namespace board {

namespace {

// Shared by the names in SignUp and the password rounds in NewPassword, each with its own count.
constexpr int kTries = 3;

// Yes or no, asked until the caller says one of them; Enter alone is the default.
std::optional<bool> Ask(CallerLink &link, KeyReader &keys, const std::string &question, bool byDefault) {
  for (;;) {
    link.Write(question + (byDefault ? " (Y/n) " : " (y/N) "));
    auto answer = ReadLine(link, keys, 3, true, true);
    if (!answer) return std::nullopt;
    if (answer->empty()) return byDefault;
    // Only the first letter counts, in either case: "Y" (0x59) with bit 0x20 set is "y" (0x79).
    // Any other answer asks again, and nullopt means no line could be read.
    const char first = static_cast<char>((*answer)[0] | 0x20);
    if (first == 'y') return true;
    if (first == 'n') return false;
  }
}

// Clears the typed password on every way out of the scope that holds it.
struct Wiped {
  std::string text;
  ~Wiped() { sodium_memzero(text.data(), text.size()); }
};

} // namespace

// Returns the password once it has been typed the same twice. One that is too short and a pair
// that differs each use up one of the three tries; a failed read ends at once with nullopt.
std::optional<std::string> NewPassword(CallerLink &link, KeyReader &keys) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    link.Write("Password: ");
    auto first = ReadLine(link, keys, kPasswordLimit, false, false);
    if (!first) return std::nullopt;
    Wiped once{std::move(*first)};
    link.Write("\r\n");
    if (once.text.size() < kMinSignUpPassword) {
      link.Write("A password has at least " + std::to_string(kMinSignUpPassword) + " characters.\r\n");
      continue;
    }
    link.Write("The same password again: ");
    auto second = ReadLine(link, keys, kPasswordLimit, false, false);
    if (!second) return std::nullopt;
    Wiped again{std::move(*second)};
    link.Write("\r\n");
    if (once.text == again.text) {
      std::string password;
      password.reserve(kPasswordLimit); // never reallocated, so it leaves no copies behind
      password = once.text;
      return password;
    }
    link.Write("The two passwords differ.\r\n");
  }
  return std::nullopt;
}

std::optional<std::string> SignUp(CallerLink &link, KeyReader &keys, const SignUpHooks &hooks) {
  // Asked before the first question, so a caller whose source has spent its budget does not answer
  // everything in vain. The log gets the reason and the caller a fixed line.
  if (hooks.budget) {
    if (std::optional<std::string> why = hooks.budget()) {
      hooks.log("sign-up refused: " + *why);
      link.Write(std::string("\r\n") + kSignUpBudgetSpent + "\r\n");
      return std::nullopt;
    }
  }
  link.Write("\r\nA new user: choose the name you will log in with (Enter alone goes back).\r\n");
  NewCaller caller;
  for (int attempt = 0;; ++attempt) {
    // Three refused names end the sign-up; an empty name ends it earlier.
    if (attempt == kTries) return std::nullopt;
    link.Write("New name: ");
    // Every letter typed is kept, so one the name cannot hold is named, not silently lost.
    auto typed = ReadName(link, keys);
    if (!typed) return std::nullopt;
    // Blanks at either end are dropped, as the login prompt drops them from a name.
    std::optional<std::string> name = DecodeTypedName(*typed).utf8;
    if (name->empty()) return std::nullopt;
    // The reason serves twice: it is logged and shown to the caller, so a refuse hook must return
    // words fit for both.
    if (std::optional<std::string> why = hooks.refuse(*name)) {
      hooks.log("sign-up refused " + QuotedText(*name) + ": " + *why);
      link.Write(*why + "\r\n");
      continue;
    }
    caller.name = *name;
    break;
  }
  std::optional<std::string> password = NewPassword(link, keys);
  if (!password) {
    // A link that closed is not logged as giving up; only a caller who is still there and ran out
    // of tries is.
    if (!link.Closed()) hooks.log("sign-up of " + QuotedText(caller.name) + " given up: the passwords");
    return std::nullopt;
  }
  // Holds the password through the remaining questions and clears it on each return below. The
  // make hook gets it by reference and may clear it sooner.
  Wiped kept{std::move(*password)};

  // The escape codes go out raw, so the caller judges their own terminal by what it does with
  // them. Enter alone counts as yes.
  auto colour = Ask(link, keys, "Is this word in colour: \x1b[1;33mYELLOW\x1b[0m?", true);
  if (!colour) return std::nullopt;
  caller.ansi = *colour;
  // When this is not asked, caller.utf8 keeps the value NewCaller starts with.
  if (hooks.askCharset) {
    // The same box twice: once in UTF-8, once in code page 437's own bytes.
    link.Write("Which line shows a box with lines?\r\n  1: \xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90\r\n"
               "  2: \xda\xc4\xc4\xbf\r\n");
    for (;;) {
      link.Write("1 or 2? ");
      auto answer = ReadLine(link, keys, 1, true, true);
      if (!answer) return std::nullopt;
      if (*answer == "1" || answer->empty()) {
        caller.utf8 = true;
        break;
      }
      if (*answer == "2") {
        caller.utf8 = false;
        break;
      }
    }
  }
  std::string error;
  std::optional<std::string> made = hooks.make(caller, kept.text, error);
  // The hook's error is put into a sentence for the caller, so it must be worded for them and have
  // no full stop of its own.
  if (!made) {
    hooks.log("sign-up of " + QuotedText(caller.name) + " failed: " + error);
    link.Write("Sorry: " + error + ".\r\n");
    return std::nullopt;
  }
  link.Write("\r\nWelcome, " + *made + ".\r\n");
  if (hooks.approval) link.Write("The sysop will look at your sign-up; until then you can do little here.\r\n");
  return made;
}

// Groups IPv4 sources by their first three numbers: "v4:A.B.C.D" becomes "v4:A.B.C.0/24". A source
// of another kind is its own network, so both counts then look at the same text.
std::string SignUpNetwork(const std::string &source) {
  if (!source.starts_with("v4:")) return source;
  const size_t last = source.rfind('.');
  return last == std::string::npos ? source : source.substr(0, last) + ".0/24";
}

// The hooks keep a reference to the board, which must outlive them, and their own copies of the
// log, the turns and the source.
SignUpHooks BoardSignUp(Board &board, SignUpMode mode, std::function<void(const std::string &line)> log,
                        const HashTurns &turns, bool askCharset, const std::string &source) {
  SignUpHooks hooks;
  hooks.log = log;
  hooks.askCharset = askCharset;
  hooks.approval = mode == SignUpMode::Approve;
  // Why the source's budget is spent, for the log; nullopt while it is not.
  auto spent = [&board, source]() -> std::optional<std::string> {
    // Without a source there is nothing to count by, so no budget applies; make then records no
    // sign-up either.
    if (source.empty()) return std::nullopt;
    // The settings are read from the ini file on each check, so a changed budget counts without
    // building new hooks.
    const ServeSettings settings = ReadServeSettings(board.IniFile());
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const std::string network = SignUpNetwork(source);
    // Two budgets, each with its own period: one for the exact source, one for its network. Either
    // can refuse, and the source is tried first.
    for (auto [budget, whose] : {std::pair{settings.signUpsPerSource, "the address"},
                                 std::pair{settings.signUpsPerNetwork, "its network"}}) {
      const LoginRecords::SignUpCounts made = board.Data().Logins().SignUpsSince(source, network, now - budget.period.count());
      // The word chosen for the log line also picks which of the two counts is compared.
      const int count = std::string_view(whose) == "the address" ? made.source : made.network;
      // Counts the sign-ups already made: with a budget of 3, two made lets a third through, and
      // three made refuses the fourth.
      if (count >= budget.count)
        return std::to_string(count) + " sign-up(s) from " + whose + " in the last " +
               std::to_string(budget.period.count()) + " s";
    }
    return std::nullopt;
  };
  hooks.budget = spent;
  // The form of the name is checked first, then its likeness to names the board keeps, and the
  // store is asked last. CheckUserName reports by throwing, so its message is turned into the
  // reason returned.
  hooks.refuse = [&board](const std::string &name) -> std::optional<std::string> {
    try {
      CheckUserName(name);
    } catch (const BoardError &error) {
      return std::string(error.what());
    }
    const ServeSettings serve = ReadServeSettings(board.IniFile());
    const QwkSettings qwk = ReadQwkSettings(board.IniFile());
    if (std::optional<std::string> like = LooksLike(name, ReservedNames({serve.sshPromptUser, qwk.sysop})))
      return "\"" + name + "\" is too like \"" + *like + "\", a name the board keeps: choose another name";
    if (board.Data().FindUser(name)) return "\"" + name + "\" is taken: choose another name";
    return std::nullopt;
  };
  hooks.make = [&board, mode, log, turns, spent, source](const NewCaller &caller, std::string &password,
                                                         std::string &error) -> std::optional<std::string> {
    // Another node of the same source may have signed up meanwhile.
    if (std::optional<std::string> why = spent()) {
      sodium_memzero(password.data(), password.size());
      error = "no more new users from your address just now";
      return std::nullopt;
    }
    NewUserSettings settings;
    try {
      // Unreadable settings stop the sign-up: the log gets the cause, while the caller is told
      // only that new users cannot be taken.
      settings = ReadNewUserSettings(board.IniFile());
    } catch (const BoardError &problem) {
      sodium_memzero(password.data(), password.size());
      log(std::string("sign-up: ") + problem.what());
      error = "the board cannot take new users just now";
      return std::nullopt;
    }
    UserRow user = NewUser(caller.name, settings);
    // Under approval the level from the settings is overridden with 0 until the sysop acts.
    if (mode == SignUpMode::Approve) user.level = 0;
    // Only the ANSI bit follows the caller's answer; the other flags stay as NewUser set them.
    user.terminalFlags = caller.ansi ? user.terminalFlags | kTerminalAnsi : user.terminalFlags & ~kTerminalAnsi;
    user.utf8 = caller.utf8;
    // Hashing waits for its turn where turns are in use. A false answer means no turn was given,
    // so this returns before TurnDone exists and done is not called.
    if (turns.wait && !turns.wait()) {
      sodium_memzero(password.data(), password.size());
      error = "the board is stopping";
      return std::nullopt;
    }
    std::string hash;
    {
      // Gives the turn back when the block ends, even if HashPassword throws; otherwise the turn
      // would stay taken. The block is kept to the hashing, so the turn is not held during the
      // store's work.
      struct TurnDone {
        const HashTurns &turns;
        ~TurnDone() {
          if (turns.done) turns.done();
        }
      } done{turns};
      hash = HashPassword(password);
    }
    try {
      // The name was free when refuse looked, but another caller may have taken it during the
      // questions, so a failure here is told that way.
      board.Data().AddUser(user, hash);
    } catch (const BoardError &) {
      error = "\"" + caller.name + "\" was taken meanwhile";
      return std::nullopt;
    }
    // Counted only after the user is stored, so refused or failed tries do not use up the budget.
    if (!source.empty()) board.Data().Logins().SignedUp(source, SignUpNetwork(source), static_cast<int64_t>(std::time(nullptr)));
    log("sign-up " + QuotedText(caller.name) + " at level " + std::to_string(user.level) +
        (mode == SignUpMode::Approve ? ", for the sysop to approve" : "") + (caller.ansi ? ", colour" : ", no colour") +
        (caller.utf8 ? ", UTF-8" : ", code page 437"));
    return caller.name;
  };
  return hooks;
}

} // namespace board
