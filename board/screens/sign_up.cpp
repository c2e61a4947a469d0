#include "board/screens/sign_up.h"

#include <sodium.h>

#include "board/common/error.h"
#include "board/common/visible_text.h"
#include "board/data/new_users.h"
#include "board/data/password.h"
#include "board/screens/login.h"

namespace board {

namespace {

constexpr int kTries = 3;

// Yes or no, asked until the caller says one of them; Enter alone is the default.
std::optional<bool> Ask(CallerLink &link, KeyReader &keys, const std::string &question, bool byDefault) {
  for (;;) {
    link.Write(question + (byDefault ? " (Y/n) " : " (y/N) "));
    auto answer = ReadLine(link, keys, 3, true, true);
    if (!answer) return std::nullopt;
    if (answer->empty()) return byDefault;
    const char first = static_cast<char>((*answer)[0] | 0x20);
    if (first == 'y') return true;
    if (first == 'n') return false;
  }
}

struct Wiped {
  std::string text;
  ~Wiped() { sodium_memzero(text.data(), text.size()); }
};

} // namespace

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
  link.Write("\r\nA new user: choose the name you will log in with (Enter alone goes back).\r\n");
  NewCaller caller;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kTries) return std::nullopt;
    link.Write("New name: ");
    auto name = ReadLine(link, keys, kMaxUserName, true, true);
    if (!name) return std::nullopt;
    // Blanks at either end are dropped, as the login prompt drops them from a name.
    name->erase(0, name->find_first_not_of(' '));
    name->erase(name->find_last_not_of(' ') + 1);
    if (name->empty()) return std::nullopt;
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
    if (!link.Closed()) hooks.log("sign-up of " + QuotedText(caller.name) + " given up: the passwords");
    return std::nullopt;
  }
  Wiped kept{std::move(*password)};

  auto colour = Ask(link, keys, "Is this word in colour: \x1b[1;33mYELLOW\x1b[0m?", true);
  if (!colour) return std::nullopt;
  caller.ansi = *colour;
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
  if (!made) {
    hooks.log("sign-up of " + QuotedText(caller.name) + " failed: " + error);
    link.Write("Sorry: " + error + ".\r\n");
    return std::nullopt;
  }
  link.Write("\r\nWelcome, " + *made + ".\r\n");
  if (hooks.approval) link.Write("The sysop will look at your sign-up; until then you can do little here.\r\n");
  return made;
}

SignUpHooks BoardSignUp(Board &board, SignUpMode mode, std::function<void(const std::string &line)> log,
                        const HashTurns &turns, bool askCharset) {
  SignUpHooks hooks;
  hooks.log = log;
  hooks.askCharset = askCharset;
  hooks.approval = mode == SignUpMode::Approve;
  hooks.refuse = [&board](const std::string &name) -> std::optional<std::string> {
    try {
      CheckUserName(name);
    } catch (const BoardError &error) {
      return std::string(error.what());
    }
    if (board.Data().FindUser(name)) return "\"" + name + "\" is taken: choose another name";
    return std::nullopt;
  };
  hooks.make = [&board, mode, log, turns](const NewCaller &caller, std::string &password,
                                          std::string &error) -> std::optional<std::string> {
    NewUserSettings settings;
    try {
      settings = ReadNewUserSettings(board.IniFile());
    } catch (const BoardError &problem) {
      sodium_memzero(password.data(), password.size());
      log(std::string("sign-up: ") + problem.what());
      error = "the board cannot take new users just now";
      return std::nullopt;
    }
    UserRow user = NewUser(caller.name, settings);
    if (mode == SignUpMode::Approve) user.level = 0;
    user.terminalFlags = caller.ansi ? user.terminalFlags | kTerminalAnsi : user.terminalFlags & ~kTerminalAnsi;
    user.utf8 = caller.utf8;
    if (turns.wait && !turns.wait()) {
      sodium_memzero(password.data(), password.size());
      error = "the board is stopping";
      return std::nullopt;
    }
    std::string hash;
    {
      struct TurnDone {
        const HashTurns &turns;
        ~TurnDone() {
          if (turns.done) turns.done();
        }
      } done{turns};
      hash = HashPassword(password);
    }
    try {
      board.Data().AddUser(user, hash);
    } catch (const BoardError &) {
      error = "\"" + caller.name + "\" was taken meanwhile";
      return std::nullopt;
    }
    log("sign-up " + QuotedText(caller.name) + " at level " + std::to_string(user.level) +
        (mode == SignUpMode::Approve ? ", for the sysop to approve" : "") + (caller.ansi ? ", colour" : ", no colour") +
        (caller.utf8 ? ", UTF-8" : ", code page 437"));
    return caller.name;
  };
  return hooks;
}

} // namespace board
