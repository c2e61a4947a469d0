/*
 * Runs the editor as one loop in Run: paint the screen, wait for a key, apply it to the text, and
 * store the draft when the cursor's row or the number of lines changed. Screen works out what
 * every row should hold and Paint sends just what differs from the rows last sent, so all drawing
 * has to go through Paint or the two drift apart. The quote window and the abort question have key
 * loops of their own but draw the same way. A status message set while a key is handled shows in
 * the next painted screen and is dropped once the following key is read. A key read that gives
 * nothing means the link closed, and Run then stores the draft and ends with Gone.
 */
#include "board/screens/full_screen_editor.h"

#include <algorithm>
#include <chrono>

#include "board/common/cell_width.h"
#include "board/common/visible_text.h"

namespace board {
namespace {

constexpr char kHelp[] = " Ctrl-Z saves  Esc aborts  Ctrl-Y deletes a line  Ins overwrites";
constexpr char kReplyHelp[] = " Ctrl-Z saves  Esc aborts  Ctrl-Y deletes a line  Ctrl-Q quotes  Ins overwrites";
constexpr char kQuoteHelp[] = " Quote: Space marks a line, Enter puts the marked ones in, Esc goes back";
constexpr char kAbortQuestion[] = "Abort this message? [y/N] ";
constexpr char kCannotStore[] = "The board cannot store your message just now; Ctrl-Z tries again.";
constexpr char kNothingToSave[] = "There is nothing to save yet; Esc aborts.";
constexpr char kNotAReply[] = "There is nothing to quote: this message answers none.";
constexpr int kHeaderRows = 2; // the header and the keys' line; the status line is the last row

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kCtrlQ = 0x11;
constexpr uint8_t kCtrlY = 0x19;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kEsc = 0x1B;

// As much of `text` (UTF-8 without control bytes) as `cells` cells show, no wide letter cut in half.
std::string Fit(std::string_view text, int cells) {
  // A negative count cast to size_t would become huge and let the whole text through.
  if (cells <= 0) return {};
  return std::string(text.substr(0, ByteOfCell(text, static_cast<size_t>(cells))));
}

// Text that does not decode counts as not zero-width, so Paint stops stepping back there.
bool StartsZeroWidth(std::string_view text) {
  uint32_t code = 0;
  return DecodeUtf8(text, 0, code) != 0 && CellWidth(code) == 0;
}

// Both numbers count from 1, as the terminal does; callers add 1 to their row indexes.
std::string CursorTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// Blanks around the command are allowed, but between them stand exactly two characters: "  /s "
// saves, "/save" and "/ s" do not. A blank line has no first character and is turned down before
// it is indexed.
bool IsSaveLine(const std::string &line) {
  const size_t first = line.find_first_not_of(' ');
  const size_t last = line.find_last_not_of(' ');
  return first != std::string::npos && last - first == 1 && line[first] == '/' &&
         (line[first + 1] == 's' || line[first + 1] == 'S');
}

} // namespace

// The members are set in the order they are declared, so the columns are asked of call_, which by
// then holds what was moved out of `call`. The wrap width is one less than the columns, 79 for 80,
// the same as Screen sets later.
FullScreenEditor::FullScreenEditor(FullScreenCall call, const std::string &body, bool storeFailed)
    : call_(std::move(call)),
      text_(body, static_cast<size_t>(std::max(20, call_.columns()) - 1)),
      storeFailed_(storeFailed) {
  // Taken from the text and not from `body`: wrapping or blanking done on loading then does not
  // count as a change to store.
  kept_ = text_.Body();
}

void FullScreenEditor::TellCannotStore() { Status(kCannotStore); }

void FullScreenEditor::TellRefused(std::string_view why) {
  Status("Not saved: " + VisibleText(why) + ". You are still writing it; Esc aborts.");
}

// Done and Nothing pass without a word, so the result of any edit can be handed here.
void FullScreenEditor::Refused(EditorText::Outcome outcome) {
  if (outcome != EditorText::Outcome::Full) return;
  const EditorText::Limits &limits = text_.LimitsOf();
  Status("The message is full (" + std::to_string(limits.lines) + " lines or " + std::to_string(limits.bytes / 1024) +
         " KiB); Ctrl-Z saves it.");
}

// An unchanged body is not stored again. After a failure kept_ stays as it was, so the next call
// tries again, but the caller is told just once until a store succeeds.
void FullScreenEditor::KeepDraft() {
  const std::string body = text_.Body();
  if (body == kept_) return;
  const bool stored = call_.keep(body);
  if (stored) kept_ = body;
  if (!stored && !storeFailed_) Status(kCannotStore);
  storeFailed_ = !stored;
}

FullScreenEditor::Painted FullScreenEditor::Screen(int rows, int columns) {
  Painted screen;
  screen.rows.assign(static_cast<size_t>(rows), {});
  screen.columns = columns;
  screen.partialText = true;
  // Has to come before the scrolling below: wrapping again can move the cursor to another row.
  text_.SetWidth(static_cast<size_t>(columns - 1)); // a resized window: its lines wrapped again
  const size_t textRows = static_cast<size_t>(rows - kHeaderRows - 1);
  // Scrolls no further than needed to show the cursor. With 24 rows there are 21 text rows, so
  // from top_ 0 the cursor on row 21 makes top_ 1.
  if (text_.Row() < top_) top_ = text_.Row();
  if (text_.Row() >= top_ + textRows) top_ = text_.Row() - textRows + 1;

  // The first byte of a row is its colour and takes no cell, so it stays outside what Fit
  // measures. Paint relies on finding it at index 0.
  screen.rows[0] = "\x01" + Fit(" To: " + VisibleText(call_.to) + "   Subject: " + VisibleText(call_.subject), columns - 1);
  screen.rows[1] = "\x05" + Fit(call_.quotable.empty() ? kHelp : kReplyHelp, columns - 1);
  const std::vector<std::string> &lines = text_.Lines();
  for (size_t i = 0; i < textRows && top_ + i < lines.size(); ++i)
    screen.rows[kHeaderRows + i] = "\x07" + Fit(lines[top_ + i], columns - 1);
  std::string status = status_;
  const bool told = !status.empty();
  if (!told) {
    status = " Line " + std::to_string(text_.Row() + 1) + " of " + std::to_string(lines.size()) + ", column " +
             std::to_string(text_.Cell() + 1) + (text_.Inserting() ? "" : "   Overwrite");
  }
  // A message gets a blank in front, which is why Fit is given one cell less than on the other
  // rows.
  screen.rows.back() = (told ? "\x06 " : "\x03") + Fit(status, columns - 2);
  screen.cursorRow = kHeaderRows + 1 + static_cast<int>(text_.Row() - top_);
  screen.cursorColumn = std::min(static_cast<int>(text_.Cell()) + 1, columns);
  return screen;
}

void FullScreenEditor::Paint(const Painted &screen) {
  CallerText &text = call_.text;
  const int rows = static_cast<int>(screen.rows.size());
  // Run empties shown_ to force this branch, since after a save or an abort the screen no longer
  // holds those rows.
  if (shown_.size() != screen.rows.size() || shownColumns_ != screen.columns) {
    // The first screen, or one of another size: everything again on a cleared one.
    text.Say("\f");
    shown_.assign(screen.rows.size(), {});
    shownColumns_ = screen.columns;
  }
  for (int row = 0; row < rows; ++row) {
    const std::string &wanted = screen.rows[static_cast<size_t>(row)];
    std::string &shown = shown_[static_cast<size_t>(row)];
    if (wanted == shown) continue;
    // A row in the same colour is sent from its first character that differs (a typed
    // character costs that character, not the row).
    size_t same = 0;
    const bool textRow = row >= kHeaderRows && row + 1 < rows;
    if (screen.partialText && textRow && !shown.empty() && !wanted.empty() && shown[0] == wanted[0]) {
      // Index 0 is the colour byte, already found equal, so the comparison starts behind it.
      same = 1;
      while (same < wanted.size() && same < shown.size() && wanted[same] == shown[same]) ++same;
      // Back to a letter's first byte, and before the letter that a mark there sits on.
      for (;;) {
        while (same > 1 && same < wanted.size() && (static_cast<unsigned char>(wanted[same]) & 0xC0) == 0x80) --same;
        // When "ea" becomes "e" with a combining accent, the first difference is the accent; it
        // has no cell of its own, so the "e" is sent again with it. The loop then looks for a
        // first byte again, as the step back may land inside a longer letter.
        if (same <= 1 || same >= wanted.size() || !StartsZeroWidth(std::string_view(wanted).substr(same))) break;
        --same;
      }
    }
    if (same == 0) {
      text.Say(CursorTo(row + 1, 1));
      text.Say(wanted);
    } else {
      // The column comes from cells, not bytes: behind one wide letter of three bytes the cursor
      // goes to column 3.
      text.Say(CursorTo(row + 1, 1 + static_cast<int>(CellsIn(std::string_view(wanted).substr(1, same - 1)))));
      // The colour is sent again because the last one in force may be that of another row.
      text.Say(std::string_view(wanted).substr(0, 1));
      text.Say(std::string_view(wanted).substr(same));
    }
    // Clears what a longer earlier row left behind; for an empty row this is all that is sent
    // after the cursor's move.
    text.Say("\x1b[K");
    shown = wanted;
  }
  // Comes last, since writing the rows moves the cursor, and is sent even when no row changed.
  text.Say(CursorTo(screen.cursorRow, screen.cursorColumn));
  text.Flush();
}

std::optional<bool> FullScreenEditor::AskAbort() {
  const int rows = std::max(kHeaderRows + 2, call_.rows());
  const int columns = std::max(20, call_.columns());
  Status(kAbortQuestion);
  Painted screen = Screen(rows, columns);
  screen.cursorRow = rows;
  // The question is 26 characters behind one blank, so it ends in column 27 and the cursor waits
  // in column 28.
  screen.cursorColumn = std::min(columns, static_cast<int>(CharactersIn(kAbortQuestion)) + 2);
  Paint(screen);
  // The question is already painted; cleared here, it does not come back on the next screen when
  // the answer is no.
  status_.clear();
  while (std::optional<KeyPress> press = call_.text.Keys().Read(std::chrono::milliseconds(-1))) {
    if (press->kind != KeyPress::Kind::Character) continue;
    switch (press->character) {
    case 'y':
    case 'Y':
      return true;
    case 'n':
    case 'N':
    case '\r':
    case kEsc:
      return false;
    default:
      break;
    }
  }
  return std::nullopt;
}

// Needs at least one quotable line, which Run checks first: with none, lines.size() - 1 would wrap
// round. An empty list means Esc, nullopt a closed link.
std::optional<std::vector<std::string>> FullScreenEditor::PickQuotes() {
  const std::vector<std::string> &lines = call_.quotable;
  std::vector<bool> marked(lines.size(), false);
  size_t bar = 0, top = 0;
  for (;;) {
    const int rows = std::max(kHeaderRows + 2, call_.rows());
    const int columns = std::max(20, call_.columns());
    const size_t windowRows = static_cast<size_t>(rows - kHeaderRows - 1);
    if (bar < top) top = bar;
    if (bar >= top + windowRows) top = bar - windowRows + 1;
    Painted screen = Screen(rows, columns);
    screen.rows[1] = "\x05" + Fit(kQuoteHelp, columns - 1);
    screen.partialText = false;
    for (size_t i = 0; i < windowRows; ++i) {
      const size_t at = top + i;
      std::string &row = screen.rows[kHeaderRows + i];
      if (at >= lines.size()) {
        row.clear();
        continue;
      }
      // Bar, mark and blank take three cells, so at 80 columns 76 are left for the line and the
      // row still ends at 79.
      row = std::string(at == bar ? "\x03>" : "\x07 ") + (marked[at] ? "*" : " ") + " " + Fit(lines[at], columns - 4);
    }
    const size_t count = static_cast<size_t>(std::count(marked.begin(), marked.end(), true));
    screen.rows.back() = "\x03" + Fit(" Line " + std::to_string(bar + 1) + " of " + std::to_string(lines.size()) + ", " +
                                          std::to_string(count) + " marked",
                                      columns - 2);
    screen.cursorRow = kHeaderRows + 1 + static_cast<int>(bar - top);
    screen.cursorColumn = 1;
    Paint(screen);

    std::optional<KeyPress> press = call_.text.Keys().Read(std::chrono::milliseconds(-1));
    if (!press) return std::nullopt;
    if (press->kind == KeyPress::Kind::Named) {
      switch (press->key) {
      case Key::Up: bar = bar > 0 ? bar - 1 : 0; break;
      case Key::Down: bar = std::min(bar + 1, lines.size() - 1); break;
      // Compared before subtracting, because the numbers are unsigned and would wrap below zero.
      case Key::PageUp: bar = bar > windowRows ? bar - windowRows : 0; break;
      case Key::PageDown: bar = std::min(bar + windowRows, lines.size() - 1); break;
      case Key::Home:
      case Key::CtrlHome: bar = 0; break;
      case Key::End:
      case Key::CtrlEnd: bar = lines.size() - 1; break;
      default: break;
      }
      continue;
    }
    if (press->kind != KeyPress::Kind::Character) continue;
    if (press->character == ' ') {
      marked[bar] = !marked[bar];
    } else if (press->character == '\r') {
      std::vector<std::string> chosen;
      // The lines go in by their order in the answered message, not the order they were marked in.
      for (size_t i = 0; i < lines.size(); ++i)
        if (marked[i]) chosen.push_back(lines[i]);
      if (chosen.empty()) chosen.push_back(lines[bar]); // Enter alone takes the line under the bar
      return chosen;
    } else if (press->character == kEsc) {
      return std::vector<std::string>{};
    }
  }
}

EditorEnd FullScreenEditor::Run(bool) {
  shown_.clear();
  KeyReader &keys = call_.text.Keys();
  std::string pending; // a UTF-8 character still coming in
  for (;;) {
    // At least four rows, so that one text row is left between the header and the status line.
    const int rows = std::max(kHeaderRows + 2, call_.rows());
    const int columns = std::max(20, call_.columns());
    const size_t page = static_cast<size_t>(rows - kHeaderRows - 1);
    Paint(Screen(rows, columns));
    std::optional<KeyPress> press = keys.Read(std::chrono::milliseconds(-1));
    if (!press) {
      KeepDraft();
      return EditorEnd::Gone;
    }
    // Before the key is handled, so that a message set by this key survives to the next paint.
    status_.clear();
    const size_t row = text_.Row(), lineCount = text_.Lines().size();
    if (press->kind == KeyPress::Kind::Named) {
      // A cursor key in the middle of a UTF-8 character drops the bytes that came so far.
      pending.clear();
      switch (press->key) {
      case Key::Up: text_.Up(); break;
      case Key::Down: text_.Down(); break;
      case Key::Left: text_.Left(); break;
      case Key::Right: text_.Right(); break;
      case Key::Home: text_.Home(); break;
      case Key::End: text_.End(); break;
      case Key::PageUp: text_.PageUp(page); break;
      case Key::PageDown: text_.PageDown(page); break;
      case Key::CtrlHome: text_.Top(); break;
      case Key::CtrlEnd: text_.Bottom(); break;
      case Key::Insert: text_.ToggleInsert(); break;
      case Key::Delete: Refused(text_.Delete()); break;
      default: break;
      }
    } else if (press->kind == KeyPress::Kind::Character) {
      const uint8_t c = press->character;
      bool save = c == kCtrlZ;
      if (c < 0x80) pending.clear();
      if (c == '\r') {
        if (IsSaveLine(text_.Lines()[text_.Row()])) {
          // The command line itself must not end up in the message. If nothing else was written,
          // the save below is turned down.
          text_.DeleteLine();
          save = true;
        } else {
          Refused(text_.Enter());
        }
      } else if (c == kBackspace) {
        Refused(text_.Backspace());
      } else if (c == kCtrlY) {
        Refused(text_.DeleteLine());
      } else if (c == kCtrlQ) {
        if (call_.quotable.empty()) {
          Status(kNotAReply);
        } else {
          std::optional<std::vector<std::string>> chosen = PickQuotes();
          if (!chosen) {
            KeepDraft();
            return EditorEnd::Gone;
          }
          const EditorText::Outcome outcome = text_.InsertLines(*chosen);
          Refused(outcome);
          if (outcome == EditorText::Outcome::Done)
            Status(std::to_string(chosen->size()) + (chosen->size() == 1 ? " line" : " lines") + " quoted.");
        }
      } else if (c == kEsc) {
        std::optional<bool> abort = AskAbort();
        if (!abort) {
          KeepDraft();
          return EditorEnd::Gone;
        }
        if (*abort) {
          call_.text.Say("\f");
          call_.text.Flush();
          return EditorEnd::Abort;
        }
      } else if (c >= 0x20 && c != 0x7F) {
        std::string character;
        // Without UTF-8 each byte is a whole character and is converted at once.
        if (!call_.text.Utf8() || c < 0x80) {
          character = TypedToUtf8(std::string(1, static_cast<char>(c)), call_.text.Utf8());
        } else if ((c & 0xC0) == 0x80 && pending.empty()) {
          // a stray continuation byte
        } else {
          if ((c & 0xC0) != 0x80) pending.clear();
          pending += static_cast<char>(c);
          const auto lead = static_cast<unsigned char>(pending[0]);
          // The first byte tells the length: for E2 82 AC it is 3, so the character is typed when
          // the third byte arrives. The swap leaves pending empty for the next one.
          const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
          if (pending.size() >= length) character.swap(pending);
        }
        if (!character.empty()) Refused(text_.Type(character));
      }
      if (save) {
        if (text_.Body().empty()) {
          Status(kNothingToSave);
        } else {
          call_.text.Say("\f");
          call_.text.Flush();
          return EditorEnd::Save;
        }
      }
    }
    // Typing within a line is stored when the cursor leaves it, not at each key. Moving through
    // unchanged text stores nothing, as KeepDraft compares the body first.
    if (text_.Row() != row || text_.Lines().size() != lineCount) KeepDraft();
  }
}

} // namespace board
