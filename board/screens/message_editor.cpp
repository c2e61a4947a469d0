#include "board/screens/message_editor.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "board/common/error.h"
#include "board/common/visible_text.h"
#include "board/network/scan.h"
#include "board/plugin/session.h"
#include "board/data/area_access.h"
#include "board/screens/full_screen_editor.h"

namespace board {
namespace {

constexpr char kEditorHelp[] = "\x02 Type your message; lines wrap by themselves. Backspace at the start of a line\n"
                               " goes back into the one before. On a line of its own:\n"
                               "\x03   /S\x07 saves   \x03/A\x07 aborts   \x03/L\x07 lists what you wrote   "
                               "\x03/?\x07 shows this help\n"
                               "\x03   /D 3\x07 deletes line 3, \x03/D 3-7\x07 lines 3 to 7 (a quote you do not answer)\n";
constexpr char kCannotStore[] =
    "\x06 The board cannot store your message just now. What you typed stays here; /S tries again.\n";
constexpr size_t kPromptWidth = 5; // "123: "

size_t Characters(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// Where the last character of `text` starts.
size_t LastCharacter(const std::string &text) {
  size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

bool SameNameAll(const std::string &name) {
  return name.size() == 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'A' &&
         std::toupper(static_cast<unsigned char>(name[1])) == 'L' &&
         std::toupper(static_cast<unsigned char>(name[2])) == 'L';
}

// "John Q. Public" -> "JQP": the first character of each word, at most three.
std::string Initials(std::string_view name) {
  std::string initials;
  size_t taken = 0;
  for (size_t i = 0; i < name.size() && taken < 3;) {
    auto byte = static_cast<unsigned char>(name[i]);
    if (byte == ' ' || byte < 0x20 || byte == 0x7F) {
      ++i;
      continue;
    }
    size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    length = std::min(length, name.size() - i);
    if (byte < 0x80) {
      initials += static_cast<char>(std::toupper(byte));
    } else {
      initials += name.substr(i, length);
    }
    ++taken;
    i += length;
    while (i < name.size() && name[i] != ' ') ++i;
  }
  return initials.empty() ? "?" : initials;
}

std::string LinePrompt(size_t number) {
  std::string digits = std::to_string(number);
  return "\x03" + std::string(digits.size() < 3 ? 3 - digits.size() : 0, ' ') + digits + ":\x07 ";
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string body;
  for (const std::string &line : lines) body += line + "\n";
  return body;
}

std::vector<std::string> Split(const std::string &body) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    lines.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A store write that may fail (a full disk, a broken database): the caller is told and
// the sysop's log says why; the text stays in the node. False when it failed.
bool Stored(MessageRoom &room, const std::function<void()> &write) {
  try {
    write();
    return true;
  } catch (const StoreError &failure) {
    if (room.log) room.log(std::string("messages: the store failed: ") + failure.what());
    return false;
  }
}

class LineEditor {
public:
  // `storeFailed`: the caller has just been told the store failed.
  LineEditor(MessageRoom &room, Draft &draft, bool storeFailed)
      : room_(room), text_(room.text), draft_(draft), storeFailed_(storeFailed) {
    lines_ = Split(draft.body);
    width_ = static_cast<size_t>(std::max(20, room.columns - 1)) - kPromptWidth;
  }

  using Result = EditorEnd;
  // `again`: the caller came back from a /S that could not be stored.
  Result Run(bool again = false);
  std::string Body() const { return Joined(lines_); }
  void TellCannotStore() { text_.Say(kCannotStore); }
  void TellRefused(std::string_view why) {
    text_.Say("\x06 Not saved: ");
    text_.SayOutside(why);
    text_.Say(". You are still writing it; /A aborts.\n");
  }

private:
  // The caller's line so far, kept in the draft too, so a hang-up loses nothing typed. A
  // store that fails is said once; the next line tries again.
  void KeepDraft(const std::string &current) {
    std::vector<std::string> all = lines_;
    if (!current.empty()) all.push_back(current);
    draft_.body = Joined(all);
    const bool stored = Stored(room_, [&] { room_.board.Data().Messages().StoreDraft(room_.user.id, draft_); });
    if (!stored && !storeFailed_) text_.Say(kCannotStore);
    storeFailed_ = !stored;
  }
  bool Full() const { return lines_.size() >= kMaxBodyLines || Joined(lines_).size() >= kMaxBodyBytes; }
  void List();
  bool Delete(const std::string &range);
  std::optional<std::string> ReadEditorLine(std::string line);

  MessageRoom &room_;
  CallerText &text_;
  Draft &draft_;
  std::vector<std::string> lines_;
  size_t width_ = 74;
  std::string carried_; // the word that wrapped onto the next line
  bool storeFailed_ = false;
};

void LineEditor::List() {
  text_.Say("\n");
  int used = 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (used >= room_.Lines() - 2) {
      text_.Say("\x05-- More -- ");
      std::optional<char> key = text_.ReadKey();
      text_.Say("\n");
      if (!key || *key == 's' || *key == 'S') break;
      used = 0;
    }
    text_.Say(LinePrompt(i + 1));
    text_.SayOutside(lines_[i]);
    text_.Say("\n");
    ++used;
  }
}

// "/D 3" or "/D 3-7" (after the command): the lines go; false when the range is not one.
bool LineEditor::Delete(const std::string &range) {
  unsigned long first = 0, last = 0;
  char dash = 0, rest = 0;
  const int read = std::sscanf(range.c_str(), " %lu %c %lu %c", &first, &dash, &last, &rest);
  if (read == 1) {
    last = first;
  } else if (read != 3 || dash != '-') {
    return false;
  }
  if (first < 1 || last < first || last > lines_.size()) return false;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first - 1), lines_.begin() + static_cast<std::ptrdiff_t>(last));
  text_.Say(first == last ? "\x02 Line " + std::to_string(first) + " deleted.\n"
                          : "\x02 Lines " + std::to_string(first) + " to " + std::to_string(last) + " deleted.\n");
  KeepDraft({});
  return true;
}

// One line as the caller types it, from `line` on; nullopt when the link closed. A line
// that reaches the width ends at its last blank and the rest goes on in carried_.
std::optional<std::string> LineEditor::ReadEditorLine(std::string line) {
  LineRules rules;
  rules.utf8 = text_.Utf8();
  rules.wrapAt = width_;
  rules.backAtStart = true;
  auto echo = [this](std::string_view typed) {
    text_.Say(typed);
    text_.Flush();
  };
  bool prompt = true;
  for (;;) {
    if (prompt) {
      text_.Say(LinePrompt(lines_.size() + 1));
      text_.SayOutside(line);
      text_.Flush();
    }
    TypedLine typed = ReadTypedLine(text_.Link(), text_.Keys(), std::move(line), rules, echo);
    line = std::move(typed.text);
    prompt = true;
    switch (typed.end) {
    case TypedLine::End::Enter:
      return line;
    case TypedLine::End::Wrapped:
      carried_ = std::move(typed.carried);
      text_.Say("\n");
      text_.Flush();
      return line;
    case TypedLine::End::BackAtStart:
      // Backspace across the line: the line before comes back to be edited.
      if (lines_.empty()) {
        prompt = false;
        continue;
      }
      line = lines_.back();
      lines_.pop_back();
      text_.Say("\n");
      continue;
    case TypedLine::End::Closed:
      break;
    }
    KeepDraft(line);
    return std::nullopt;
  }
}

LineEditor::Result LineEditor::Run(bool again) {
  if (!again) {
    text_.Say(kEditorHelp);
    if (!lines_.empty()) List();
  }
  for (;;) {
    std::string start;
    start.swap(carried_);
    std::optional<std::string> line = ReadEditorLine(start);
    if (!line) return Result::Gone;
    std::string command = *line;
    std::transform(command.begin(), command.end(), command.begin(), [](unsigned char c) { return std::toupper(c); });
    if (command == "/S") {
      if (lines_.empty()) {
        text_.Say("\x06 There is nothing to save yet; /A aborts.\n");
        continue;
      }
      return Result::Save;
    }
    if (command == "/A") {
      std::optional<bool> abort = text_.AskYesNo("\x06 Abort this message?", false);
      if (!abort) return Result::Gone;
      if (*abort) return Result::Abort;
      continue;
    }
    if (command == "/L") {
      List();
      continue;
    }
    if (command == "/?") {
      text_.Say(kEditorHelp);
      continue;
    }
    if (command.starts_with("/D ") || command == "/D") {
      if (lines_.empty())
        text_.Say("\x06 There are no lines to delete yet.\n");
      else if (!Delete(command.substr(2)))
        text_.Say("\x06 /D takes line numbers of the message (1 to " + std::to_string(lines_.size()) +
                  "), as /D 3 or /D 3-7.\n");
      continue;
    }
    if (Full()) {
      text_.Say("\x06 The message is full (" + std::to_string(kMaxBodyLines) + " lines or 64 KiB); /S saves it.\n");
      carried_.clear();
      continue;
    }
    lines_.push_back(*line);
    KeepDraft(carried_);
  }
}

} // namespace

std::vector<std::string> WrapBody(const std::string &body, size_t width) {
  std::vector<std::string> wrapped;
  for (std::string line : Split(body)) {
    while (Characters(line) > width) {
      // The byte where character `width` begins.
      size_t cut = 0;
      for (size_t seen = 0; cut < line.size(); ++cut) {
        if ((static_cast<unsigned char>(line[cut]) & 0xC0) != 0x80) {
          if (seen == width) break;
          ++seen;
        }
      }
      size_t blank = line.rfind(' ', cut);
      if (blank != std::string::npos && blank > 0) {
        wrapped.push_back(line.substr(0, blank));
        line.erase(0, blank + 1);
      } else {
        wrapped.push_back(line.substr(0, cut));
        line.erase(0, cut);
      }
    }
    wrapped.push_back(line);
  }
  return wrapped;
}

std::string QuotedBody(std::string_view author, const std::string &body, size_t width) {
  const std::string prefix = Initials(author) + "> ";
  const size_t room = width > Characters(prefix) + 10 ? width - Characters(prefix) : 10;
  std::string quoted;
  size_t lines = 0;
  for (const std::string &line : WrapBody(body, room)) {
    // Half of a message's room at most, so the answer still fits.
    if (lines >= kMaxBodyLines / 2 || quoted.size() + prefix.size() + line.size() >= kMaxBodyBytes / 2) break;
    std::string shown = line;
    BlankControls(shown); // another caller's text, edited on this caller's screen
    quoted += line.empty() ? "\n" : prefix + shown + "\n";
    ++lines;
  }
  while (quoted.ends_with("\n\n")) quoted.pop_back();
  if (quoted == "\n") quoted.clear();
  return quoted;
}

namespace {

// The caller may read the area and has its post level; else one line says why not.
bool MayPostIn(MessageRoom &room, int number) {
  const UserRow &user = room.user;
  if (room.settings == nullptr) {
    room.log("posting refused: board.ini's [messages] cannot be read");
    room.text.Say("\n\x06 That is not available just now.\n");
    return false;
  }
  switch (MayPost(user, room.areas.Current()->Find(number), *room.settings)) {
  case PostAnswer::Yes:
    return true;
  case PostAnswer::BelowLevel: {
    const int level = room.settings->PostLevel(number);
    room.text.Say("\n\x06 Posting in area " + std::to_string(number) + " takes level " + std::to_string(level) +
                  "; you have " + std::to_string(user.level) + ".\n");
    return false;
  }
  default:
    room.text.Say("\n\x06 There is no message area " + std::to_string(number) + " for you.\n");
    return false;
  }
}

enum class DraftChoice { Resumed, Fresh, Quit };

// Each unfinished message is offered in turn; one put off stays for a later post. Resumed
// leaves the one taken up in `draft`.
DraftChoice OfferDrafts(MessageRoom &room, int area, Draft &draft) {
  CallerText &text = room.text;
  MessageStore &messages = room.board.Data().Messages();
  for (Draft &kept : messages.Drafts(room.user.id)) {
    text.Say("\n\x03 You have an unfinished message to \x07");
    text.SayOutside(kept.to);
    text.Say("\x03 about \x07");
    text.SayOutside(kept.subject);
    text.Say("\x03 (" + std::to_string(Split(kept.body).size()) + " lines, area " + std::to_string(kept.area) + ").\n");
    std::optional<bool> resume = text.AskYesNo("\x07 Go on with it?", true);
    if (!resume) return DraftChoice::Quit;
    if (*resume) {
      if (kept.area != area && !MayPostIn(room, kept.area)) continue;
      bool taken = false;
      if (!Stored(room, [&] { taken = messages.TakeDraft(kept.id, room.node); })) {
        text.Say("\x06 The board cannot store messages just now; please try again later.\n");
        return DraftChoice::Quit;
      }
      if (!taken) continue; // posted or thrown away on another node meanwhile
      draft = std::move(kept);
      draft.node = room.node;
      return DraftChoice::Resumed;
    }
    std::optional<bool> drop = text.AskYesNo("\x06 Throw the unfinished message away?", false);
    if (!drop) return DraftChoice::Quit;
    if (*drop && !Stored(room, [&] { messages.DropDraft(kept.id); })) {
      text.Say("\x06 The board cannot store messages just now; please try again later.\n");
      return DraftChoice::Quit;
    }
    text.Say(*drop ? "\x02 Thrown away.\n" : "\x02 It is kept for a later post.\n");
  }
  return DraftChoice::Fresh;
}

// The addressee, subject and privacy of a new message into `draft`; false when the call ended.
bool AskHeader(MessageRoom &room, Draft &draft, const MessageRow *original) {
  CallerText &text = room.text;
  std::string to = original ? original->from : "All";
  text.Say("\n\x02 To (Enter for \x07");
  text.SayOutside(to);
  text.Say("\x02): \x07");
  std::optional<std::string> typed = text.ReadText(kMaxUserName);
  if (!typed) return false;
  std::string trimmed = *typed;
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  trimmed.erase(trimmed.find_last_not_of(' ') + 1);
  draft.to = trimmed.empty() ? to : trimmed;

  std::string subject;
  if (original) {
    subject = VisibleText(original->subject.starts_with("Re: ") ? original->subject : "Re: " + original->subject);
    while (Characters(subject) > kMaxSubjectChars) subject.resize(LastCharacter(subject));
  }
  for (;;) {
    text.Say("\x02 Subject: \x07");
    typed = text.ReadText(kMaxSubjectChars, subject);
    if (!typed) return false;
    if (typed->find_first_not_of(' ') != std::string::npos) break;
    text.Say("\x06 A message needs a subject.\n");
    subject.clear();
  }
  draft.subject = *typed;
  if (original && original->isPrivate) {
    // An answer to private mail stays between the two; a public answer is a new post.
    draft.isPrivate = true;
    text.Say("\x02 Private, as the message it answers.\n");
  } else if (!SameNameAll(draft.to)) {
    std::optional<bool> secret = text.AskYesNo("\x02 Private (only you and the addressee may read it)?", false);
    if (!secret) return false;
    draft.isPrivate = *secret;
  }
  draft.replyTo = original ? original->number : 0;
  if (original)
    draft.body = QuotedBody(original->from, original->body,
                            static_cast<size_t>(std::max(20, room.columns - 1)) - kPromptWidth);
  return true;
}

// The answered message's lines as the quote window offers them; none when it is gone or the
// caller may not read it (a draft taken up later).
std::vector<std::string> Quotable(MessageRoom &room, const Draft &draft, const MessageRow *original, size_t width) {
  std::optional<MessageRow> found;
  if (original == nullptr && draft.replyTo != 0) {
    found = room.board.Data().Messages().Find(draft.area, draft.replyTo);
    if (found && MayRead(*found, room.user.name)) original = &*found;
  }
  if (original == nullptr) return {};
  return Split(QuotedBody(original->from, original->body, width));
}

// The editor on `draft` until the caller saves (and the store takes it), aborts or hangs up.
template <typename Editor> void EditAndPost(MessageRoom &room, Draft &draft, Editor &editor) {
  CallerText &text = room.text;
  MessageStore &messages = room.board.Data().Messages();
  for (bool again = false;; again = true) {
    EditorEnd result = editor.Run(again);
    if (result == EditorEnd::Gone) return; // the draft is kept
    if (result == EditorEnd::Abort) {
      if (draft.id != 0 && !Stored(room, [&] { messages.DropDraft(draft.id); }))
        text.Say("\x06 The board cannot store that just now; the message stays among your unfinished ones.\n");
      text.Say("\x02 Message aborted.\n");
      text.Flush();
      return;
    }
    NewMessage message;
    message.area = draft.area;
    message.from = room.user.name;
    message.to = draft.to;
    message.subject = draft.subject;
    message.body = editor.Body();
    message.replyTo = draft.replyTo;
    message.isPrivate = draft.isPrivate;
    try {
      int number = 0;
      if (Stored(room, [&] { number = messages.PostDraft(draft.id, message); })) {
        text.Say("\x03 Saved as message " + std::to_string(number) + " in area " + std::to_string(draft.area) + ".\n");
        ftn::ScanAfterPost(room.board, {draft.area});
        text.Flush();
        return;
      }
      editor.TellCannotStore();
    } catch (const BoardError &refused) {
      editor.TellRefused(refused.what());
    }
  }
}

// The full-screen editor for a terminal that takes cursor positioning, unless the caller
// chose the line editor.
void Edit(MessageRoom &room, Draft &draft, bool storeFailed, const MessageRow *original) {
  if (!room.text.Ansi() || !room.user.fullScreenEditor) {
    LineEditor editor(room, draft, storeFailed);
    EditAndPost(room, draft, editor);
    return;
  }
  auto columns = [&room] {
    const int window = room.text.Link().WindowColumns();
    return window > 0 ? window : room.columns;
  };
  FullScreenCall call{room.text,
                      [&room] { return room.Lines(); },
                      columns,
                      draft.to,
                      draft.subject,
                      Quotable(room, draft, original,
                               static_cast<size_t>(std::max(20, columns() - 1)) - kPromptWidth),
                      [&room, &draft](const std::string &body) {
                        draft.body = body;
                        return Stored(room, [&] { room.board.Data().Messages().StoreDraft(room.user.id, draft); });
                      }};
  FullScreenEditor editor(std::move(call), draft.body, storeFailed);
  if (storeFailed) editor.TellCannotStore(); // said before the screen was cleared for it
  EditAndPost(room, draft, editor);
}

} // namespace

void PostMessage(MessageRoom &room, int area, const MessageRow *original) {
  if (!MayPostIn(room, area)) return;
  Draft draft;
  draft.area = area;
  draft.node = room.node;
  const DraftChoice choice = OfferDrafts(room, area, draft);
  if (choice == DraftChoice::Quit) return;
  bool storeFailed = false;
  if (choice == DraftChoice::Fresh) {
    if (!AskHeader(room, draft, original)) return;
    storeFailed = !Stored(room, [&] { room.board.Data().Messages().StoreDraft(room.user.id, draft); });
    if (storeFailed) room.text.Say(kCannotStore);
  }
  Edit(room, draft, storeFailed, original);
}

MenuOutcome PostMessageAction(MenuCall &call, const MenuChoice &choice) {
  return InMessageRoom(
      call, choice.user,
      [](MessageRoom &room) {
        PostMessage(room, room.user.currentArea);
        return BackToMenu::AfterKey;
      },
      kWritingMessage);
}

} // namespace board
