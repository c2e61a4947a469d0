// The full-screen editor, for callers whose terminal takes cursor positioning: the message's
// header on top, its text below with the cursor anywhere in it, a status line at the foot.
// Keys: the cursor keys, Home/End, PgUp/PgDn, Ctrl-Home/Ctrl-End, Insert (overwrite or
// insert), Delete, Backspace, Ctrl-Y (delete the line), Ctrl-Q (the quote window of the
// message answered), Ctrl-Z or "/S" alone on a line (save), Esc (abort, asked). The text
// itself is EditorText; this file draws it and reads the keys. Only the rows that changed
// are sent again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board/screens/caller_text.h"
#include "board/screens/editor_text.h"

namespace board {

enum class EditorEnd { Save, Abort, Gone };

struct FullScreenCall {
  CallerText &text;
  std::function<int()> rows;    // the screen's size now (a resize is drawn at the next key)
  std::function<int()> columns;
  std::string to, subject;             // for the header
  std::vector<std::string> quotable;   // the answered message's lines as quoted; empty: not a reply
  std::function<bool(const std::string &body)> keep; // the draft stored; false when the store failed
};

class FullScreenEditor {
public:
  // `storeFailed`: the caller has just been told the store failed.
  FullScreenEditor(FullScreenCall call, const std::string &body, bool storeFailed);

  // Until the caller saves, aborts or the link closes (the draft is stored then). The
  // screen is cleared as it ends with Save or Abort; a second Run draws it all again.
  EditorEnd Run(bool again = false);
  std::string Body() const { return text_.Body(); }

  // Said on the status line at the next Run: a save the store did not take.
  void TellCannotStore();
  void TellRefused(std::string_view why);

private:
  struct Painted {
    std::vector<std::string> rows; // host text per screen row, from the top
    int columns = 80;
    bool partialText = false; // a text row may be sent from its first change (the status line never is)
    int cursorRow = 1, cursorColumn = 1;
  };
  void Paint(const Painted &screen);
  Painted Screen(int rows, int columns);
  void KeepDraft();
  void Status(std::string hostText) { status_ = std::move(hostText); }
  void Refused(EditorText::Outcome outcome);
  // The quote window: the lines chosen, in order; nullopt when the link closed.
  std::optional<std::vector<std::string>> PickQuotes();
  std::optional<bool> AskAbort();

  FullScreenCall call_;
  EditorText text_;
  std::vector<std::string> shown_; // the rows as last sent
  int shownColumns_ = 0;
  size_t top_ = 0; // the text's line on the first text row
  std::string status_;
  std::string kept_; // the body as last stored
  bool storeFailed_ = false;
};

} // namespace board
