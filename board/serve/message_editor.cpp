/*
 * Lets a caller write a message line by line and posts it to an area. PostMessage goes on with a
 * kept draft or asks for addressee, subject and privacy, then hands the Draft to LineEditor, whose
 * Run loop takes lines from ReadEditorLine and acts on the slash commands. The draft is stored
 * again after each added line and when the link closes during typing, so a later call can resume
 * it. WrapBody stands apart and folds a finished body to a given width. Widths here count UTF-8
 * characters, not bytes.
 */
#include "board/serve/message_editor.h"

#include <algorithm>

#include "board/common/error.h"
#include "board/common/visible_text.h"
#include "board/plugin/session.h"

namespace board {
namespace {

// Every colour byte is followed by a blank or a slash: a \x escape takes in all hex digits after
// it, so a letter such as "a" directly behind one would change the byte.
constexpr char kEditorHelp[] = "\x02 Type your message; lines wrap by themselves. Backspace at the start of a line\n"
                               " goes back into the one before. On a line of its own:\n"
                               "\x03   /S\x07 saves   \x03/A\x07 aborts   \x03/L\x07 lists what you wrote   "
                               "\x03/?\x07 shows this help\n";
constexpr size_t kPromptWidth = 5; // "123: "

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "né" is 3 bytes but 2
// characters.
size_t Characters(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// Where the last character of `text` starts.
size_t LastCharacter(const std::string &text) {
  // `text` must not be empty, or size() - 1 wraps around. Both callers check or imply that first.
  size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Matches "All" in any case. PostMessage does not offer privacy for a message to everyone.
bool SameNameAll(const std::string &name) {
  return name.size() == 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'A' &&
         std::toupper(static_cast<unsigned char>(name[1])) == 'L' &&
         std::toupper(static_cast<unsigned char>(name[2])) == 'L';
}

std::string LinePrompt(size_t number) {
  std::string digits = std::to_string(number);
  return "\x03" + std::string(digits.size() < 3 ? 3 - digits.size() : 0, ' ') + digits + ":\x07 ";
}

// Ends every line with a line feed, the last one too; Split undoes this exactly.
std::string Joined(const std::vector<std::string> &lines) {
  std::string body;
  for (const std::string &line : lines) body += line + "\n";
  return body;
}

// A final line feed adds no empty line, but empty lines inside stay: "a\n\nb\n" gives "a", "" and
// "b". An empty body gives no lines.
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

// Holds references to the room and the draft, so both must outlive the editor. lines_ has the
// finished lines only; the one being typed lives in ReadEditorLine.
class LineEditor {
public:
  LineEditor(MessageRoom &room, Draft &draft) : room_(room), text_(room.text), draft_(draft) {
    lines_ = Split(draft.body);
    // One column stays free so the terminal does not wrap by itself: 80 columns give 79 - 5 = 74.
    // Below 21 columns the width stays at 20 - 5 = 15, so the subtraction cannot wrap around.
    width_ = static_cast<size_t>(std::max(20, room.columns - 1)) - kPromptWidth;
  }

  // Gone means the link closed.
  enum class Result { Save, Abort, Gone };
  Result Run();
  std::string Body() const { return Joined(lines_); }

private:
  // The caller's line so far, kept in the draft too, so a hang-up loses nothing typed.
  void KeepDraft(const std::string &current) {
    std::vector<std::string> all = lines_;
    // An empty current line is left out, or resuming the draft would show a blank line the caller
    // never entered.
    if (!current.empty()) all.push_back(current);
    draft_.body = Joined(all);
    room_.board.Data().Messages().StoreDraft(room_.user.id, draft_);
  }
  // Joined counts the line feeds too, so the size is that of the body as it would be posted.
  bool Full() const { return lines_.size() >= kMaxBodyLines || Joined(lines_).size() >= kMaxBodyBytes; }
  void List();
  std::optional<std::string> ReadEditorLine(std::string line);

  MessageRoom &room_;
  CallerText &text_;
  Draft &draft_;
  std::vector<std::string> lines_;
  size_t width_ = 74;
  std::string carried_; // the word that wrapped onto the next line
};

void LineEditor::List() {
  text_.Say("\n");
  int used = 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    // With 24 screen lines the listing pauses after 22 entries, which leaves room for the More
    // prompt.
    if (used >= room_.lines - 2) {
      text_.Say("\x05-- More -- ");
      std::optional<char> key = text_.ReadKey();
      text_.Say("\n");
      // A closed link or an S ends only the listing; Run then goes on to read the next line.
      if (!key || *key == 's' || *key == 'S') break;
      used = 0;
    }
    text_.Say(LinePrompt(i + 1));
    text_.SayOutside(lines_[i]);
    text_.Say("\n");
    ++used;
  }
}

// One line as the caller types it, from `line` on; nullopt when the link closed. A line
// that reaches the width ends at its last blank and the rest goes on in carried_.
std::optional<std::string> LineEditor::ReadEditorLine(std::string line) {
  text_.Say(LinePrompt(lines_.size() + 1));
  // `line` may already hold the word that wrapped from the line before, so it is shown as if just
  // typed.
  text_.Say(line);
  text_.Flush();
  CallerLink &link = text_.Link();
  std::string pending;
  EscapeSkipper escapes;
  while (auto byte = link.ReadByte(std::chrono::milliseconds(-1))) {
    const uint8_t c = *byte;
    if (escapes.Skip(c)) continue;
    if (c == '\r') {
      text_.Say("\n");
      text_.Flush();
      return line;
    }
    if (c == 0x08 || c == 0x7F) {
      // Forgets a half-received character, so its late bytes cannot complete it after the erase.
      pending.clear();
      if (!line.empty()) {
        line.resize(LastCharacter(line));
        // Moves back, overwrites with a blank and moves back again. This goes straight to the
        // link, which keeps its order because text_ was flushed after the last echo.
        link.Write("\b \b");
        continue;
      }
      // Backspace across the line: the line before comes back to be edited.
      if (lines_.empty()) continue;
      // The line leaves lines_ while it is edited, so the prompt shows its old number again. Enter
      // puts it back, and a hang-up stores it through KeepDraft.
      line = lines_.back();
      lines_.pop_back();
      text_.Say("\n" + LinePrompt(lines_.size() + 1));
      text_.SayOutside(line);
      text_.Flush();
      continue;
    }
    // Other control bytes are ignored, among them the line feed of a CR LF pair.
    if (c < 0x20) continue;
    std::string character;
    if (text_.Utf8() && c >= 0x80) {
      // A continuation byte with no lead byte before it belongs to no character and is dropped; a
      // new lead byte discards an unfinished one.
      if (pending.empty() && (c & 0xC0) == 0x80) continue;
      if ((c & 0xC0) != 0x80) pending.clear();
      pending += static_cast<char>(c);
      auto lead = static_cast<unsigned char>(pending[0]);
      // The lead byte gives the length: 0xC3 starts 2 bytes, 0xE2 starts 3, 0xF0 starts 4. Nothing
      // is echoed until all have come.
      size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      if (pending.size() < length) continue;
      character.swap(pending);
    } else {
      character = TypedToUtf8(std::string(1, static_cast<char>(c)), text_.Utf8());
    }
    line += character;
    // Only a character that still fits is echoed. The wrap below relies on this when it counts
    // what to erase.
    if (Characters(line) <= width_) {
      text_.Say(character);
      text_.Flush();
      continue;
    }
    // Word wrap: the last word moves to the next line (a line without a blank breaks as it is).
    size_t blank = line.rfind(' ');
    // A blank typed at the edge is itself the break: it is dropped and nothing carries over.
    if (character == " ") {
      line.pop_back();
      carried_.clear();
    } else if (blank == std::string::npos) {
      carried_ = character;
      line.resize(line.size() - character.size());
    } else {
      // With a width of 6, "foo bar" has 7 characters: "bar" is carried, the 2 shown letters "ba"
      // are erased, and the line ends as "foo" without its blank.
      carried_ = line.substr(blank + 1);
      size_t shown = Characters(carried_) - 1; // the newest character never reached the screen
      for (size_t i = 0; i < shown; ++i) link.Write("\b \b");
      line.resize(blank);
    }
    text_.Say("\n");
    text_.Flush();
    return line;
  }
  KeepDraft(line);
  return std::nullopt;
}

LineEditor::Result LineEditor::Run() {
  text_.Say(kEditorHelp);
  if (!lines_.empty()) List();
  for (;;) {
    std::string start;
    // Takes the wrapped word and leaves carried_ empty, so a line ended with Enter carries nothing
    // on.
    start.swap(carried_);
    std::optional<std::string> line = ReadEditorLine(start);
    if (!line) return Result::Gone;
    // Commands count only as the whole line and in either case. The upper-case copy serves the
    // comparison; the line itself is stored as typed.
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
    if (Full()) {
      text_.Say("\x06 The message is full (" + std::to_string(kMaxBodyLines) + " lines or 64 KiB); /S saves it.\n");
      // The refused line is dropped, and its wrapped word too: otherwise that word would start the
      // next line and /S could not stand on its own.
      carried_.clear();
      continue;
    }
    lines_.push_back(*line);
    // Stores the wrapped word along with the finished lines, as it is in none of them yet.
    KeepDraft(carried_);
  }
}

} // namespace

// Breaks at the last blank that fits and drops it; a word longer than the width is cut between
// characters. Empty lines are kept. `width` must be at least 1, or a cut would take nothing off
// the line.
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
      // The search includes the byte at `cut`, so a word that fills the width exactly stays whole:
      // "hello world" at width 5 gives "hello" and "world".
      size_t blank = line.rfind(' ', cut);
      // A blank at the very start does not count, as breaking there would give an empty line: "
      // abcdef" at width 5 gives " abcd" and "ef".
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

// `original` is the message being answered, or null for a new one; it only matters when no kept
// draft is resumed. A return before the draft is stored leaves nothing behind.
void PostMessage(MessageRoom &room, int area, const MessageRow *original) {
  CallerText &text = room.text;
  const UserRow &user = room.user;
  // The caller may read the area and has its post level; else one line says why not.
  auto mayPost = [&](int number) {
    bool readable = false;
    for (const AreaRow &row : room.board.Data().Areas())
      if (row.number == number && MayAccess(user, row.access)) readable = true;
    if (!readable) {
      text.Say("\n\x06 There is no message area " + std::to_string(number) + " for you.\n");
      return false;
    }
    int level = ReadMessageSettings(room.board.IniFile()).PostLevel(number);
    if (user.level < level) {
      text.Say("\n\x06 Posting in area " + std::to_string(number) + " takes level " + std::to_string(level) +
               "; you have " + std::to_string(user.level) + ".\n");
      return false;
    }
    return true;
  };
  if (!mayPost(area)) return;
  MessageStore &messages = room.board.Data().Messages();
  Draft draft;
  draft.area = area;
  bool resumed = false;
  if (std::optional<Draft> kept = messages.FindDraft(user.id)) {
    text.Say("\n\x03 You have an unfinished message to \x07");
    text.SayOutside(kept->to);
    text.Say("\x03 about \x07");
    text.SayOutside(kept->subject);
    text.Say("\x03 (" + std::to_string(Split(kept->body).size()) + " lines, area " + std::to_string(kept->area) +
             ").\n");
    std::optional<bool> resume = text.AskYesNo("\x07 Go on with it?", true);
    if (!resume) return;
    if (*resume) {
      // The kept draft may belong to another area, so the right to post is checked for that one as
      // well. A refusal leaves the draft stored.
      if (kept->area != area && !mayPost(kept->area)) return;
      draft = *kept;
      resumed = true;
    } else {
      // Declining drops the old draft for good before the new message is begun.
      messages.DropDraft(user.id);
    }
  }
  if (!resumed) {
    std::string to = original ? original->from : "All";
    text.Say("\n\x02 To (Enter for \x07");
    text.SayOutside(to);
    text.Say("\x02): \x07");
    std::optional<std::string> typed = text.ReadText(kMaxUserName);
    if (!typed) return;
    std::string trimmed = *typed;
    // Trims blanks at both ends. For input of blanks alone the search gives npos and everything is
    // erased, so the suggested name is used.
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    draft.to = trimmed.empty() ? to : trimmed;

    std::string subject;
    if (original) {
      // "Re: " is added just once, however long the exchange. The subject is then shortened by
      // whole characters, never inside a UTF-8 sequence.
      subject = VisibleText(original->subject.starts_with("Re: ") ? original->subject : "Re: " + original->subject);
      while (Characters(subject) > kMaxSubjectChars) subject.resize(LastCharacter(subject));
    }
    text.Say("\x02 Subject: \x07");
    typed = text.ReadText(kMaxSubjectChars, subject);
    if (!typed) return;
    draft.subject = *typed;
    if (draft.subject.find_first_not_of(' ') == std::string::npos) {
      text.Say("\x06 A message needs a subject; nothing was posted.\n");
      return;
    }
    if (!SameNameAll(draft.to)) {
      std::optional<bool> secret = text.AskYesNo("\x02 Private (only you and the addressee may read it)?", false);
      if (!secret) return;
      draft.isPrivate = *secret;
    }
    draft.replyTo = original ? original->number : 0;
    // Stored before the first line is typed, so a hang-up from here on keeps the addressee and the
    // subject.
    messages.StoreDraft(user.id, draft);
  }
  LineEditor editor(room, draft);
  LineEditor::Result result = editor.Run();
  if (result == LineEditor::Result::Gone) return; // the draft is kept
  if (result == LineEditor::Result::Abort) {
    messages.DropDraft(user.id);
    text.Say("\x02 Message aborted.\n");
    return;
  }
  NewMessage message;
  // Uses the draft's area, not the parameter: a resumed draft may belong elsewhere.
  message.area = draft.area;
  message.from = user.name;
  message.to = draft.to;
  message.subject = draft.subject;
  message.body = editor.Body();
  message.replyTo = draft.replyTo;
  message.isPrivate = draft.isPrivate;
  try {
    int number = messages.PostDraft(user.id, message);
    text.Say("\x03 Saved as message " + std::to_string(number) + " in area " + std::to_string(draft.area) + ".\n");
  } catch (const BoardError &refused) {
    text.Say("\x06 Not saved: ");
    text.SayOutside(refused.what());
    text.Say(". Your draft is kept.\n");
  }
  text.Flush();
}

} // namespace board
