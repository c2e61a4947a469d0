/*
 * Shows a caller's settings and changes them one key at a time. Each round of YourSettings loads
 * the user's row, draws it, takes a key, alters one field, stores the row and logs the change, so
 * the next round draws what was stored. The password goes its own way: ChangePassword checks the
 * old one and writes the new hash itself, without the row being saved. Helpers that ask a further
 * question return nullopt when nothing is to change, and the loop then starts again without
 * storing.
 */
#include "board/screens/settings.h"

#include <sodium.h>

#include <cstdlib>
#include <optional>

#include "board/common/visible_text.h"
#include "board/data/password.h"
#include "board/screens/caller_text.h"
#include "board/screens/login.h"
#include "board/screens/sign_up.h"

namespace board {
namespace {

// Three characters hold the largest number allowed, 255.
constexpr size_t kLinesLimit = 3;

// The same box and letter in UTF-8 and in code page 437: the line that reads right names
// the caller's charset.
constexpr char kUtf8Test[] = "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 \xc3\xa9t\xc3\xa9";
constexpr char kCp437Test[] = "\xda\xc4\xbf \x82t\x82";

// No value means the terminal type decides; true is DEL and false is BS.
const char *BackspaceWord(const std::optional<bool> &delIsBackspace) {
  return !delIsBackspace ? "auto (as the terminal type tells)" : *delIsBackspace ? "DEL" : "BS";
}

void ShowSettings(CallerText &text, const UserRow &user) {
  text.Say("\f\x01 Your settings\n\n");
  text.Say("\x03 [1]\x07 Password\n");
  text.Say(std::string("\x03 [2]\x07 Terminal: \x02") + ((user.terminalFlags & kTerminalAnsi) ? "ANSI" : "plain") + "\n");
  text.Say(std::string("\x03 [3]\x07 Charset: \x02") + (user.utf8 ? "UTF-8" : "CP437") + "\n");
  text.Say("\x03 [4]\x07 Screen lines: \x02" +
           (user.linesFromTerminal ? "from my terminal (" + std::to_string(user.screenLines) + " when it does not tell)"
                                   : std::to_string(user.screenLines)) +
           "\n");
  text.Say(std::string("\x03 [5]\x07 Backspace: \x02") + BackspaceWord(user.delIsBackspace) + "\n");
  text.Say(std::string("\x03 [6]\x07 Pages from other callers: \x02") + (user.pagesOn ? "on" : "off") + "\n");
  text.Say(std::string("\x03 [7]\x07 Hot keys at prompts: \x02") +
           (user.hotKeys ? "on (one key answers)" : "off (a key, then Enter)") + "\n");
  text.Say(std::string("\x03 [E]\x07 Editor: \x02") + (user.fullScreenEditor ? "full screen" : "line") + "\n");
  text.Say("\x03 [Q]\x07 Back to the menu\n\n\x07 Your choice: ");
}

// Overwrites the typed password when it goes out of scope, so every return from ChangePassword
// after that point clears it.
struct WipedText {
  std::string text;
  ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

void ChangePassword(SettingsCall &call, CallerText &text, const UserRow &user) {
  text.Say("\n\x02 Your password now: \x07");
  // ReadLine works on the link directly, so the prompt held in CallerText must be sent first.
  text.Flush();
  std::optional<std::string> typed = ReadLine(call.link, call.keys, kPasswordLimit, false, false);
  if (!typed) return;
  WipedText old{std::move(*typed)};
  const std::optional<std::string> hash = call.store.PasswordHash(user.id);
  // A user without a stored hash is refused just like a wrong password. The log names the user and
  // the reason, not what was typed.
  if (!hash || !PasswordMatches(*hash, old.text)) {
    text.Say("\n\x06 That is not your password. Press a key.");
    call.log("settings: " + QuotedText(user.name) + " password not changed: the old one was wrong");
    text.ReadKey();
    return;
  }
  text.Say("\n");
  text.Flush();
  std::optional<std::string> fresh = NewPassword(call.link, call.keys);
  // The caller gave up or failed the tries, so the old hash stays in place.
  if (!fresh) return;
  call.store.SetPasswordHash(user.id, HashPassword(*fresh));
  call.log("settings: " + QuotedText(user.name) + " changed their password");
  text.Say("\x02 Your password is changed. Press a key.");
  text.ReadKey();
}

// Asks which test line reads right; nullopt when the caller answers neither.
std::optional<bool> AskCharset(CallerText &text) {
  text.Say("\n\x02 Which of these lines shows a small box and the word \"ete\" with accents?\n\n\x03 [U]\x07 ");
  // The test bytes are written to the link itself, past CallerText, so they arrive exactly as
  // spelled whatever charset is set now. The flush before each keeps them behind their label;
  // without it they could overtake the text still held.
  text.Flush();
  text.Link().Write(kUtf8Test);
  text.Say("\n\x03 [C]\x07 ");
  text.Flush();
  text.Link().Write(kCp437Test);
  text.Say("\n\n\x07 U or C: ");
  std::optional<char> key = text.ReadKey();
  if (!key) return std::nullopt;
  if (*key == 'u' || *key == 'U') return true;
  if (*key == 'c' || *key == 'C') return false;
  return std::nullopt;
}

// The lines asked for: a number, or 0 for "from my terminal"; nullopt when kept.
std::optional<int> AskLines(CallerText &text, int now) {
  text.Say("\n\x02 Screen lines, " + std::to_string(kFewestScreenLines) + " to " + std::to_string(kMostScreenLines) +
           ", or T for from my terminal (Enter keeps " + std::to_string(now) + "): \x07");
  std::optional<std::string> typed = text.ReadText(kLinesLimit);
  if (!typed || typed->empty()) return std::nullopt;
  // 0 can stand for the terminal's window because no number below kFewestScreenLines is accepted.
  if (*typed == "t" || *typed == "T") return 0;
  char *end = nullptr;
  const long lines = std::strtol(typed->c_str(), &end, 10);
  // The whole line must be a number in range: "24" passes, while "24x" stops at the x, and "9" and
  // "256" fall outside 10 to 255.
  if (*end != '\0' || lines < kFewestScreenLines || lines > kMostScreenLines) {
    text.Say("\n\x06 Screen lines are a number from " + std::to_string(kFewestScreenLines) + " to " +
             std::to_string(kMostScreenLines) + ". Press a key.");
    text.ReadKey();
    return std::nullopt;
  }
  return static_cast<int>(lines);
}

} // namespace

void YourSettings(SettingsCall &call) {
  for (;;) {
    // Each change on the row as stored now, so what the sysop or another node changed stays.
    std::optional<UserRow> user = call.store.FindUser(call.userName);
    // The user may be gone from the store since the last round, and then there is nothing left to
    // set.
    if (!user || call.link.Closed()) return;
    // Built anew each round from the fresh row, so a changed charset or colour setting already
    // shows in the next drawing.
    CallerText text(call.link, call.keys, call.terminal(*user));
    ShowSettings(text, *user);
    std::optional<char> key = text.ReadAnswer("1234567Q");
    if (!key) return;
    // Setting bit 0x20 turns "Q" (0x51) into "q" (0x71) and leaves digits alone, since "1" (0x31)
    // already has it. Enter would become "-" that way, so it is turned into "q" beforehand.
    const char choice = *key == '\r' ? 'q' : static_cast<char>(*key | 0x20);
    // The words for the log. A case that changed the row fills this in and breaks out to the save
    // below; a case with nothing to save uses continue.
    std::string what;
    switch (choice) {
    case '1':
      ChangePassword(call, text, *user);
      continue;
    case '2':
      // Flips the ANSI bit alone and leaves the other terminal flags as they were.
      user->terminalFlags ^= kTerminalAnsi;
      what = (user->terminalFlags & kTerminalAnsi) ? "terminal ANSI" : "terminal plain";
      break;
    case '3': {
      std::optional<bool> utf8 = AskCharset(text);
      if (!utf8) continue;
      user->utf8 = *utf8;
      what = *utf8 ? "charset UTF-8" : "charset CP437";
      break;
    }
    case '4': {
      std::optional<int> lines = AskLines(text, user->screenLines);
      if (!lines) continue;
      // "From my terminal" keeps the number for a link that reports no window.
      user->linesFromTerminal = *lines == 0;
      // A 0 is not stored as a line count. A caller with 30 lines who picks T keeps 30 as the
      // fallback, and typing 40 later sets 40 and turns the terminal's window off.
      if (*lines != 0) user->screenLines = *lines;
      what = *lines == 0 ? "screen lines from the terminal" : "screen lines " + std::to_string(*lines);
      break;
    }
    case '5':
      // auto, then DEL, then BS, then auto again.
      user->delIsBackspace = !user->delIsBackspace ? std::optional<bool>(true)
                             : *user->delIsBackspace ? std::optional<bool>(false)
                                                     : std::nullopt;
      what = std::string("backspace ") + BackspaceWord(user->delIsBackspace);
      break;
    case '6':
      user->pagesOn = !user->pagesOn;
      what = user->pagesOn ? "pages on" : "pages off";
      break;
    case 'e':
      user->fullScreenEditor = !user->fullScreenEditor;
      what = user->fullScreenEditor ? "editor full screen" : "editor line";
      break;
    case '7':
      user->hotKeys = !user->hotKeys;
      what = user->hotKeys ? "hot keys on" : "hot keys off";
      break;
    case 'q':
      // Sends what is still held before the menu takes over the screen.
      text.Flush();
      return;
    default:
      continue;
    }
    call.store.UpdateUser(*user);
    call.log("settings: " + QuotedText(user->name) + " " + what);
    // The key reader has its own copy of the rule, so it is told as well; otherwise a new
    // Backspace choice would not work until something else set it.
    call.keys.SetBackspaceRule(user->delIsBackspace);
  }
}

// Both lambdas refer to this call, so the SettingsCall must not be kept beyond this function.
// YourSettings has no closing prompt, so the menu comes back without a further key.
MenuOutcome SettingsAction(MenuCall &call, const MenuChoice &choice) {
  SettingsCall settings{call.Link(), call.Keys(), call.BoardOf().Data(), choice.user.name,
                        [&call](const UserRow &row) { return call.Terminal(row); },
                        [&call](const std::string &line) { call.Note(line); }};
  YourSettings(settings);
  return {};
}

} // namespace board
