/*
 * Draws messages for the caller, takes their keys and records what was read. Two marks are kept
 * apart: ShowMessage sets the received mark on mail to the caller, while the lastread pointer of
 * an area is moved by Reader alone. ReadArea and ReadCombinedNew look up the first message after
 * that pointer and pass it to Reader, whose ReaderLoop handles the prompt and reports how the
 * caller left. CheckNewMail and ShowFoundMessage use ShowMessage directly, so they leave the
 * pointer where it was. A hang-up travels outward as Shown::Gone and then Reading::Gone.
 */
#include "board/screens/message_reader.h"

#include <algorithm>
#include <cstdlib>

#include "board/common/text.h"
#include "board/data/area_list.h"
#include "board/data/area_access.h"
#include "board/screens/message_editor.h"
#include "board/screens/new_scan.h"

namespace board {
namespace {

constexpr char kMorePrompt[] = "\x05-- More -- (Enter goes on, S stops) ";
// The literals are split before A and F because a hex escape swallows the hex digits after it:
// "\x03A" would be the single character 0x3A, not a colour code and an A.
constexpr char kReaderPrompt[] =
    "\n\x07[\x03N\x07]ext [\x03P\x07]revious [\x03" "A\x07]gain [\x03R\x07]eply, a number, or [\x03S\x07]top: ";
// Going through several areas, F skips the rest of this one.
constexpr char kScanPrompt[] = "\n\x07[\x03N\x07]ext [\x03P\x07]revious [\x03" "A\x07]gain [\x03R\x07]eply, a number, "
                               "[\x03" "F\x07]orward to the next area, or [\x03S\x07]top: ";

// Done: the whole body was printed. Stop: the caller quit at the More prompt, which ends this
// message but not the reader. Gone: no key could be read, so the loops above must end.
enum class Shown { Done, Stop, Gone };

// One message on the caller's screen, paged by their lines. Marks it received when the
// caller is its addressee.
Shown ShowMessage(MessageRoom &room, const AreaRow &area, const MessageRow &message) {
  MessageStore &messages = room.board.Data().Messages();
  CallerText &text = room.text;
  int highest = messages.HighestNumber(area.number);
  text.Say(text.Ansi() ? "\f" : "\n");
  text.Say("\x03Message " + std::to_string(message.number) + " of " + std::to_string(highest) + "\x07 in \x02");
  text.SayOutside(area.name);
  text.Say("\n\x02" "From: \x07");
  text.SayOutside(message.from);
  text.Say("\n\x02To:   \x07");
  text.SayOutside(message.to);
  if (message.isPrivate) text.Say("\x06 (private)");
  text.Say("\n\x02Subj: \x07");
  text.SayOutside(message.subject);
  text.Say("\n\x02" "Date: \x07" + PostedText(message.posted) + " UTC");
  if (message.replyTo != 0) text.Say("\x02  reply to " + std::to_string(message.replyTo));
  // One column short of the width, so the line does not touch the right edge: 80 columns or more
  // give 79 dashes. At least one is drawn, as a negative count cast to size_t would be huge.
  text.Say("\n\x07" + std::string(static_cast<size_t>(std::max(1, std::min(room.columns, 80) - 1)), '-') + "\n");

  // Marked before the body is paged, so a message stopped halfway or cut off by a hang-up counts
  // as received too.
  if (!message.received && SameName(message.to, room.user.name)) messages.MarkReceived(message.id);

  const int headerLines = 6;
  // One row is kept for the More prompt. With 24 lines `page` is 23: the six header lines and 17
  // body lines come first, then the prompt. Later pages have no header and hold 23 body lines. The
  // minimum of 3 keeps a tiny or odd screen size from prompting before each line.
  int page = std::max(3, room.Lines() - 1);
  int used = headerLines;
  for (const std::string &line : WrapBody(message.body, static_cast<size_t>(std::max(20, room.columns - 1)))) {
    if (used >= page) {
      text.Say(kMorePrompt);
      std::optional<char> key = text.ReadKey();
      if (!key) return Shown::Gone;
      // Overwrites the prompt with blanks, which needs no cursor positioning. sizeof counts the
      // colour byte and the closing NUL, which take no column: 38 - 2 = 36 blanks.
      text.Say("\r" + std::string(sizeof kMorePrompt - 2, ' ') + "\r");
      if (*key == 's' || *key == 'S' || *key == 'q' || *key == 'Q') return Shown::Stop;
      page = std::max(3, room.Lines() - 1);
      used = 0;
    }
    text.Say("\x07");
    text.SayOutside(line);
    text.Say("\n");
    ++used;
  }
  return Shown::Done;
}

// What ReadCombinedNew goes by: EndOfArea leads on to the next area, Stop and Gone end the whole
// round.
enum class Reading { EndOfArea, Stop, Gone };

// A reply from the reader, with the node told that the caller writes meanwhile.
void Reply(MessageRoom &room, int area, const MessageRow &original) {
  // The hook may be unset, and calling an empty std::function throws.
  if (room.writing) room.writing(true);
  PostMessage(room, area, &original);
  if (room.writing) room.writing(false);
}

void BetweenMessages(MessageRoom &room) {
  if (room.betweenMessages) room.betweenMessages();
}

// The reader's loop from `current` (null: nothing left to show after the lastread pointer);
// `highest` is the highest number shown.
Reading ReaderLoop(MessageRoom &room, const AreaRow &area, std::optional<MessageRow> current, bool endOnLast,
                   int &highest) {
  MessageStore &messages = room.board.Data().Messages();
  CallerText &text = room.text;
  const std::string &name = room.user.name;
  // `show` tells whether the next turn draws `current`. Answers that print just a line clear it,
  // so that line stays visible above the prompt; `current` itself is kept, and N, P and R go on
  // from it.
  bool show = current.has_value();
  if (!current) {
    text.Say("\n\x02 No new messages in area " + std::to_string(area.number) + " ");
    text.SayOutside(area.name);
    text.Say(".\n");
    // In a round through several areas an empty one is passed over; in a single area the prompt
    // still comes, so older messages can be reached with P or a number.
    if (endOnLast) return Reading::EndOfArea;
  }
  for (;;) {
    if (show && current) {
      // Raised before the message is drawn, so one that is stopped or cut off counts as read.
      // Going back with P does not lower it, and a jump by number from 10 to 50 raises it to 50.
      highest = std::max(highest, current->number);
      Shown shown = ShowMessage(room, area, *current);
      if (shown == Shown::Gone) return Reading::Gone;
    }
    show = true;
    BetweenMessages(room);
    text.Say(endOnLast ? kScanPrompt : kReaderPrompt);
    std::optional<char> key = text.ReadAnswer(endOnLast ? "NPARSQF" : "NPARSQ", "123456789");
    if (!key) return Reading::Gone;
    // The cast to unsigned char is needed because toupper is undefined for a negative char.
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*key)));
    if (c == '\r') c = 'N';
    if (c >= '1' && c <= '9') {
      text.Say("\n\x02 Message number: \x07");
      // The digit already typed is handed on as the start of the number, so "4" at the prompt
      // followed by "2" asks for message 42.
      std::optional<std::string> typed = text.ReadText(7, std::string(1, c));
      if (!typed) return Reading::Gone;
      char *end = nullptr;
      long number = std::strtol(typed->c_str(), &end, 10);
      std::optional<MessageRow> found;
      // The whole text must be a number: "12x" leaves `end` at the x and is not looked up. The
      // upper bound keeps the cast to int in range.
      if (!typed->empty() && *end == '\0' && number > 0 && number < 1000000000)
        found = messages.Find(area.number, static_cast<int>(number));
      // A message the caller may not read gets the same answer as a number that does not exist.
      if (found && MayRead(*found, name)) {
        current = std::move(found);
      } else {
        text.Say("\x06 There is no message " + std::to_string(number) + " for you here.\n");
        show = false;
      }
      continue;
    }
    switch (c) {
    case 'N': {
      // With nothing shown yet, N starts from the stored pointer. The store is asked anew at each
      // N, so a message posted while the caller sat at the prompt can still turn up.
      int after = current ? current->number : messages.LastRead(room.user.id, area.number);
      std::vector<MessageRow> next = messages.After(area.number, after, name, 1);
      if (next.empty()) {
        if (endOnLast) return Reading::EndOfArea;
        text.Say("\n\x02 That was the last message of this area.\n");
        show = false;
      } else {
        current = std::move(next.front());
      }
      break;
    }
    case 'P': {
      // With nothing shown yet, P starts just past the end: if the highest number is 42, the
      // search is for the last readable message before 43, which can be 42 itself.
      std::optional<MessageRow> before =
          messages.Before(area.number, current ? current->number : messages.HighestNumber(area.number) + 1, name);
      if (!before) {
        text.Say("\n\x02 There is no message before this one.\n");
        show = false;
      } else {
        current = std::move(before);
      }
      break;
    }
    case 'A':
      // With a message at hand nothing is to be done, since `show` was set to true before the
      // prompt.
      if (!current) show = false;
      break;
    case 'R':
      if (current) {
        Reply(room, area.number, *current);
      } else {
        text.Say("\n\x02 There is no message to reply to.\n");
      }
      show = false;
      break;
    case 'S':
    case 'Q':
      text.Say("\n");
      return Reading::Stop;
    case 'F':
      if (!endOnLast) {
        show = false;
        break;
      }
      // The rest of the area counts as read: the pointer goes to its end.
      highest = std::max(highest, messages.HighestNumber(area.number));
      text.Say("\n");
      return Reading::EndOfArea;
    default:
      show = false;
      break;
    }
    // PostMessage returns no result, so a hang-up while the caller wrote a reply is noticed here.
    if (text.Link().Closed()) return Reading::Gone;
  }
}

// The lastread pointer moves once, when the caller leaves the area (by any way, a hang-up
// too), so paging through messages costs no write per key.
Reading Reader(MessageRoom &room, const AreaRow &area, std::optional<MessageRow> current, bool endOnLast) {
  int highest = 0;
  Reading reading = ReaderLoop(room, area, std::move(current), endOnLast, highest);
  MessageStore &messages = room.board.Data().Messages();
  // The pointer only moves forward: with it at 40, a caller who looked at nothing past 35 leaves
  // it at 40. If no message was shown `highest` is still 0 and nothing is written.
  if (highest > messages.LastRead(room.user.id, area.number)) messages.SetLastRead(room.user.id, area.number, highest);
  return reading;
}

} // namespace

std::vector<AreaMailCount> NewMailFor(Board &board, const AreaTable &areas, const UserRow &user) {
  std::vector<AreaMailCount> counts = board.Data().Messages().UnreceivedCounts(user.name);
  // The store counts by the addressee's name alone; areas outside the caller's mail-check set and
  // areas they may not read are dropped here.
  std::erase_if(counts, [&](const AreaMailCount &count) {
    return !InSet(user.mailCheck, count.area) || areas.Readable(count.area, user) == nullptr;
  });
  return counts;
}

NewMail CheckNewMail(MessageRoom &room) {
  CallerText &text = room.text;
  // Held until the function returns, because the AreaRow pointers taken below point into this
  // table.
  const std::shared_ptr<const AreaTable> areas = room.areas.Current();
  std::vector<AreaMailCount> mail = NewMailFor(room.board, *areas, room.user);
  if (mail.empty()) return NewMail::None;
  int total = 0;
  for (const AreaMailCount &count : mail) total += count.count;
  text.Say("\n\x03 You have " + std::to_string(total) + (total == 1 ? " new message" : " new messages") + ":\n");
  for (const AreaMailCount &count : mail) {
    text.Say("\x07   " + std::to_string(count.count) + " in area " + std::to_string(count.area) + " \x02");
    if (const AreaRow *area = areas->Find(count.area)) text.SayOutside(area->name);
    text.Say("\n");
  }
  std::optional<bool> read = text.AskYesNo("\x07 Read them now?", true);
  // No answer at all, as after a hang-up, is treated like a no.
  if (!read || !*read) return NewMail::NotRead;
  MessageStore &messages = room.board.Data().Messages();
  for (const AreaMailCount &count : mail) {
    const AreaRow *area = areas->Readable(count.area, room.user);
    if (area == nullptr) continue;
    // The list is fetched once per area, before ShowMessage begins to mark its messages received.
    for (const MessageRow &message : messages.Unreceived(count.area, room.user.name)) {
      Shown shown = ShowMessage(room, *area, message);
      // Read is returned for a hang-up and for S as well; InMessageRoom looks at the link itself
      // before it waits for a key.
      if (shown == Shown::Gone) return NewMail::Read;
      if (shown == Shown::Stop) continue;
      BetweenMessages(room);
      text.Say("\n\x07[\x03N\x07]ext [\x03R\x07]eply or [\x03S\x07]top: ");
      std::optional<char> key = text.ReadAnswer("NRSQ");
      if (!key) return NewMail::Read;
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*key)));
      // After the reply the loop goes on to the next message, as it does for N, without asking
      // about this one again.
      if (c == 'R') Reply(room, count.area, message);
      if (c == 'S' || c == 'Q') {
        text.Say("\n");
        return NewMail::Read;
      }
    }
  }
  text.Say("\n\x02 That was all of your new mail.\n");
  text.Flush();
  return NewMail::Read;
}

// The result of ShowMessage is dropped, so whoever calls this must check the link for a hang-up. A
// message addressed to the caller is marked received here too.
void ShowFoundMessage(MessageRoom &room, const MessageRow &message) {
  const std::shared_ptr<const AreaTable> areas = room.areas.Current();
  if (const AreaRow *area = areas->Readable(message.area, room.user)) ShowMessage(room, *area, message);
}

void ReadArea(MessageRoom &room, int number) {
  const std::shared_ptr<const AreaTable> areas = room.areas.Current();
  const AreaRow *area = areas->Readable(number, room.user);
  if (area == nullptr) {
    room.text.Say("\n\x06 There is no message area " + std::to_string(number) + " for you.\n");
    return;
  }
  MessageStore &messages = room.board.Data().Messages();
  std::vector<MessageRow> next = messages.After(number, messages.LastRead(room.user.id, number), room.user.name, 1);
  Reader(room, *area, next.empty() ? std::nullopt : std::optional<MessageRow>(std::move(next.front())), false);
}

void ReadCombinedNew(MessageRoom &room) {
  MessageStore &messages = room.board.Data().Messages();
  const std::vector<NewScanCount> counts = NewScanCounts(room.board, room.user);
  if (counts.empty()) {
    room.text.Say("\n\x02 No new messages in your offline-mail areas.\n");
    return;
  }
  ShowNewScanList(room.text, counts);
  std::optional<bool> read = room.text.AskYesNo("\n\x07 Read them now?", true);
  if (!read || !*read) return;
  bool any = false;
  const std::shared_ptr<const AreaTable> areas = room.areas.Current();
  // Each area is looked up again rather than taken from `counts`, as the messages may have changed
  // while the caller read the list. The test on the next line must match the one in NewScanCounts,
  // or the list and the round would cover different areas.
  for (const AreaRow &area : areas->rows) {
    if (!InSet(room.user.combined, area.number) || !MayAccess(room.user, area.access)) continue;
    std::vector<MessageRow> next =
        messages.After(area.number, messages.LastRead(room.user.id, area.number), room.user.name, 1);
    if (next.empty()) continue;
    any = true;
    // Reader has stored this area's pointer by the time it returns, so stopping here loses nothing
    // of what was read.
    if (Reader(room, area, std::move(next.front()), true) != Reading::EndOfArea) return;
  }
  room.text.Say(any ? "\n\x02 No more new messages in your offline-mail areas.\n"
                    : "\n\x02 No new messages in your offline-mail areas.\n");
}

MenuOutcome CheckNewMailAction(MenuCall &call, const MenuChoice &choice) {
  return InMessageRoom(call, choice.user, [](MessageRoom &room) {
    switch (CheckNewMail(room)) {
    case NewMail::None:
      return BackToMenu::NoMail;
    case NewMail::NotRead:
      return BackToMenu::AtOnce;
    default:
      return BackToMenu::AfterKey;
    }
  });
}

MenuOutcome ReadCurrentArea(MenuCall &call, const MenuChoice &choice) {
  bool offer = false;
  MenuOutcome outcome = InMessageRoom(call, choice.user, [&](MessageRoom &room) {
    ReadArea(room, room.user.currentArea);
    // Decided inside the room because the answer also picks the way back: when an offer follows,
    // the caller is not asked to press a key first.
    offer = !call.Link().Closed() && call.OfferDue(choice.user);
    return offer ? BackToMenu::AtOnce : BackToMenu::AfterKey;
  });
  return offer ? MenuOutcome{call.Offer(choice.user.name)} : outcome;
}

MenuOutcome ReadCombinedAction(MenuCall &call, const MenuChoice &choice) {
  return InMessageRoom(call, choice.user, [](MessageRoom &room) {
    ReadCombinedNew(room);
    return BackToMenu::AfterKey;
  });
}

} // namespace board
