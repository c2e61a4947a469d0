/*
 * Asks a caller for name and password until a try succeeds, the tries run out, the check refuses
 * them or the link closes. Each try reads the name, turns away letters outside ASCII, branches off
 * to sign-up for its special name, and only then asks for a password. Checking, signing up and
 * logging go through the hooks. The caller sees one text for a failed check, while the reason goes
 * to the log.
 */
#include "board/screens/login.h"

#include <sodium.h>
#include <strings.h>

#include <algorithm>

#include "board/data/new_users.h"
#include "board/screens/caller_text.h"

#include "board/common/cp437.h"
#include "board/common/error.h"
#include "board/common/text.h"
#include "board/common/visible_text.h"
#include "board/data/store.h"

namespace board {

namespace {

constexpr char kNamePrompt[] = "\r\nName: ";
constexpr char kPasswordPrompt[] = "Password: ";
constexpr char kFailed[] = "\r\nLogin incorrect.\r\n";
constexpr char kSignUpHint[] = "\r\nNew here? Type \"new\" as your name to sign up.\r\n";
constexpr char kGoodbye[] = "\r\nToo many failed logins. Goodbye.\r\n";

// Without this test an all-blank text would make substr throw. In "  bob " the first letter is at
// 2 and the last at 4, which gives length 3.
std::string Trimmed(const std::string &text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::optional<std::string> ReadLine(CallerLink &link, KeyReader &keys, size_t limit, bool echo, bool printableOnly) {
  LineRules rules;
  rules.take = printableOnly ? LineRules::Take::Ascii : LineRules::Take::Secret;
  rules.echo = echo;
  rules.limit = limit;
  TypedLine typed = ReadTypedLine(link, keys, {}, rules, [&](std::string_view text) { link.Write(text); });
  if (typed.end == TypedLine::End::Enter) return std::move(typed.text);
  // What was typed may be part of a password, so it is wiped when the link closes. After Enter the
  // text belongs to the caller of ReadLine, who has to wipe it, as Login does.
  sodium_memzero(typed.text.data(), typed.text.size());
  return std::nullopt;
}

std::optional<std::string> ReadName(CallerLink &link, KeyReader &keys) {
  LineRules rules;
  rules.take = LineRules::Take::Typed;
  rules.limit = kMaxUserName * 4; // bytes: a UTF-8 letter takes up to four
  TypedLine typed = ReadTypedLine(link, keys, {}, rules, [&](std::string_view text) { link.Write(text); });
  if (typed.end == TypedLine::End::Enter) return std::move(typed.text);
  return std::nullopt;
}

TypedName DecodeTypedName(const std::string &typed) {
  TypedName name{typed, false};
  if (!ValidUtf8(typed)) name = {Cp437ToUtf8(typed), true};
  // An all-blank name is emptied here; the next line then finds nothing, npos + 1 wraps to 0, and
  // erasing from 0 is harmless.
  name.utf8.erase(0, name.utf8.find_first_not_of(' '));
  name.utf8.erase(name.utf8.find_last_not_of(' ') + 1);
  return name;
}

std::optional<std::string> Login(CallerLink &link, KeyReader &keys, const LoginHooks &hooks) {
  if (hooks.signUp) link.Write(kSignUpHint);
  for (int attempt = 1; attempt <= kLoginTries; ++attempt) {
    link.Write(kNamePrompt);
    auto name = ReadName(link, keys);
    if (!name) return std::nullopt;
    if (Trimmed(*name).empty()) { // Enter alone asks again: no try, no failure, nothing logged
      // Cancels the loop's own increment, so blank names can be entered without end.
      --attempt;
      continue;
    }
    // A letter no account can hold is named, as sign-up names it: the try is spent, yet no
    // password was guessed, so nothing counts toward a ban.
    const TypedName typedName = DecodeTypedName(*name);
    if (std::any_of(typedName.utf8.begin(), typedName.utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      std::string why;
      try {
        CheckUserName(typedName.utf8);
      } catch (const BoardError &error) {
        why = error.what();
      }
      hooks.log("login refused " + QuotedText(typedName.utf8) + ": " + why);
      // The answer goes back in the charset the name came in; where code page 437 cannot hold it,
      // VisibleText's form is sent.
      const std::optional<std::string> shown = typedName.cp437 ? Utf8ToCp437(why) : std::optional<std::string>(why);
      link.Write("\r\n" + shown.value_or(VisibleText(why)) + "\r\n");
      continue;
    }
    // Upper and lower case are the same here, and the test comes before the password prompt, so
    // this name is never checked as an account.
    if (hooks.signUp && strcasecmp(Trimmed(*name).c_str(), kSignUpName) == 0) {
      if (std::optional<std::string> made = hooks.signUp()) {
        hooks.log("login " + QuotedText(*made) + " (signed up)");
        return made;
      }
      // Sign-up without a result on an open link costs a try, since the loop moves on.
      if (link.Closed()) return std::nullopt;
      continue;
    }
    link.Write(kPasswordPrompt);
    auto password = ReadLine(link, keys, kPasswordLimit, false, false);
    if (!password) return std::nullopt;
    link.Write("\r\n");

    const std::string typed = Trimmed(*name);
    PasswordCheck result = PasswordCheck::NoSuchUser;
    std::string storedName;
    if (!typed.empty()) {
      result = hooks.check(typed, *password, storedName);
    }
    // Wiped before the result is looked at, so every way out below leaves no password in this
    // buffer.
    sodium_memzero(password->data(), password->size());
    if (result == PasswordCheck::Match) {
      hooks.log("login " + QuotedText(storedName));
      return storedName;
    }
    // Ends the login at once, whatever tries are left.
    if (result == PasswordCheck::Refused) {
      hooks.log("login refused for " + QuotedText(typed) + ": " + FailureReason(result));
      link.Write(kBannedText);
      return std::nullopt;
    }
    hooks.log("login failed for " + QuotedText(typed) + ": " + FailureReason(result));
    link.Write(kFailed);
  }
  link.Write(kGoodbye);
  return std::nullopt;
}

} // namespace board
