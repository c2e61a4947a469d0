/*
 * Posts, lists, shows, removes and imports the messages of one area, as subcommands of `msg`. The
 * CLI parser fills a single shared MsgCommand, and the callback of the chosen subcommand then
 * opens the board, checks the area and works through the board's MessageStore. Listing and showing
 * open the board with Board::Open, while the three that change messages use OpenToWrite. What is
 * wrong with the request is thrown as BoardError, which main prints before it ends with status 2.
 * A new post is also handed to the network scan once it is stored.
 */
#include "board/cli/command_support.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <iterator>

#include "board/common/error.h"
#include "host/binding.h"
#include "board/common/json.h"
#include "board/common/visible_text.h"
#include "board/data/mbox_import.h"
#include "board/data/message_store.h"
#include "board/network/scan.h"

namespace board::cli {
namespace {

// The options of the five subcommands together; a field that the chosen subcommand has no option
// for keeps its default and is not read.
struct MsgCommand {
  std::string board = ".";
  int area = 0;
  int number = 0;
  std::string from;
  std::string to = "All";
  std::string subject;
  bool isPrivate = false;
  // 0 means the message answers none; the option's check admits positive numbers, so a 0 cannot
  // come from the command line.
  int reply = 0;
  bool json = false;
  std::string file;
};

// Tells an area that does not exist from one that is merely empty: without it, `msg list` on an
// unknown area could look like a list with no messages.
void CheckArea(Board &board, int area) {
  std::vector<AreaRow> areas = board.Data().Areas();
  if (std::none_of(areas.begin(), areas.end(), [&](const AreaRow &row) { return row.number == area; }))
    throw BoardError("no area " + std::to_string(area));
}

// Turns a missing message into an error naming number and area. MsgShow uses the row it returns;
// MsgPost calls it just for the error.
MessageRow FindMessage(MessageStore &messages, int area, int number) {
  std::optional<MessageRow> message = messages.Find(area, number);
  if (!message) throw BoardError("no message " + std::to_string(number) + " in area " + std::to_string(area));
  return *message;
}

// A body as lines ended by "\n": a CR LF pair from another system's editor is one line end.
std::string Lines(std::string text) {
  // The result can only be as long as the input or shorter, so one reservation is enough.
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only when an LF follows at once: "a\r\nb" becomes "a\nb", while a lone CR, or one
    // that is the last byte, stays. The index test comes first so that text[i + 1] is inside the
    // text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

// The area and the answered message are checked before standard input is read, so a wrong number
// is reported without waiting for a body to be typed or piped in.
void MsgPost(const MsgCommand &command) {
  Board board = OpenToWrite(command.board);
  MessageStore &messages = board.Data().Messages();
  CheckArea(board, command.area);
  // The answered message has to be in the same area as the new one; the row itself is not needed.
  if (command.reply != 0) FindMessage(messages, command.area, command.reply);
  NewMessage message;
  message.area = command.area;
  message.from = command.from;
  message.to = command.to;
  message.subject = command.subject;
  message.isPrivate = command.isPrivate;
  message.replyTo = command.reply;
  // Read one byte past the limit, so an endless input is refused without being held.
  std::string body;
  char buffer[8192];
  // A read may add up to 8192 bytes, so the body can pass kMaxBodyBytes before the loop ends. The
  // loop refuses nothing itself: what was read goes on to Post.
  while (body.size() <= kMaxBodyBytes) {
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    // A signal can interrupt the read before it has moved any data. Without this retry the next
    // line would take the -1 for the end of the input and a cut body would be posted.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    body.append(buffer, static_cast<size_t>(got));
  }
  message.body = Lines(std::move(body));
  // Ends the last line if the input did not: "hi" is stored as "hi\n". An empty body stays empty
  // instead of becoming one blank line.
  if (!message.body.empty() && message.body.back() != '\n') message.body += '\n';
  int number = messages.Post(message);
  std::cout << "posted message " << number << " in area " << command.area << "\n";
  // Runs after the number is printed, so the sysop has it even if the scan throws.
  ftn::ScanAfterPost(board, {command.area});
}

// One message as a JSON object, with strings through JsonString and not VisibleText, which is for
// the terminal. MsgList leaves the body out and MsgShow asks for it; replyTo is 0 for a message
// that answers none.
std::string MessageJson(const MessageRow &message, bool withBody) {
  std::string json = "{\"area\":" + std::to_string(message.area) + ",\"number\":" + std::to_string(message.number) +
                     ",\"from\":" + JsonString(message.from) + ",\"to\":" + JsonString(message.to) +
                     ",\"subject\":" + JsonString(message.subject) + ",\"posted\":" +
                     JsonString(PostedText(message.posted)) + ",\"replyTo\":" + std::to_string(message.replyTo) +
                     ",\"private\":" + (message.isPrivate ? "true" : "false") +
                     ",\"received\":" + (message.received ? "true" : "false");
  if (withBody) json += ",\"body\":" + JsonString(message.body);
  return json + "}";
}

void MsgList(const MsgCommand &command) {
  Board board = Board::Open(command.board);
  CheckArea(board, command.area);
  MessageStore &messages = board.Data().Messages();
  std::vector<MessageRow> rows = messages.List(command.area);
  if (command.json) {
    std::cout << "[";
    // The comma goes before an entry, not after it, so an empty area gives "[]" and no comma
    // trails.
    for (size_t i = 0; i < rows.size(); ++i) std::cout << (i == 0 ? "" : ",") << MessageJson(rows[i], false);
    std::cout << "]\n";
    return;
  }
  for (const MessageRow &row : rows) {
    char number[16];
    // Right-aligned in five columns, so 42 and 12345 line up; a longer number just widens its
    // line.
    std::snprintf(number, sizeof number, "%5d  ", row.number);
    std::cout << number << PostedText(row.posted) << "  " << VisibleText(row.from) << " -> " << VisibleText(row.to)
              << (row.isPrivate ? " (private)" : "") << ": " << VisibleText(row.subject) << "\n";
  }
}

void MsgShow(const MsgCommand &command) {
  Board board = Board::Open(command.board);
  CheckArea(board, command.area);
  MessageStore &messages = board.Data().Messages();
  MessageRow message = FindMessage(messages, command.area, command.number);
  if (command.json) {
    std::cout << MessageJson(message, true) << "\n";
    return;
  }
  std::cout << "Message " << message.number << " in area " << message.area << (message.isPrivate ? " (private)" : "")
            << "\nFrom:    " << VisibleText(message.from) << "\nTo:      " << VisibleText(message.to)
            << "\nSubject: " << VisibleText(message.subject) << "\nDate:    " << PostedText(message.posted) << " UTC\n";
  if (message.replyTo != 0) std::cout << "Reply to " << message.replyTo << "\n";
  std::cout << "\n" << VisibleText(message.body, true);
}

void MsgRemove(const MsgCommand &command) {
  Board board = OpenToWrite(command.board);
  CheckArea(board, command.area);
  MessageStore &messages = board.Data().Messages();
  // The store's own answer tells whether the message was there, so no lookup is made beforehand.
  if (!messages.Remove(command.area, command.number))
    throw BoardError("no message " + std::to_string(command.number) + " in area " + std::to_string(command.area));
  std::cout << "removed message " << command.number << " from area " << command.area << "\n";
}

void MsgImport(const MsgCommand &command) {
  Board board = OpenToWrite(command.board);
  CheckArea(board, command.area);
  MessageStore &messages = board.Data().Messages();
  // The running count is for a person watching: with standard error sent to a file, the carriage
  // returns would only clutter it.
  bool terminal = isatty(STDERR_FILENO) != 0;
  ImportResult result = ImportMbox(messages, command.area, command.file, [&](size_t done) {
    if (terminal) std::cerr << "\rimported " << done << " messages" << std::flush;
  });
  // Back to the start of the line, so on a terminal the summary is written over the last count.
  if (terminal) std::cerr << "\r";
  std::cout << "imported " << result.imported << " messages into area " << command.area;
  if (result.skipped != 0) std::cout << "; skipped " << result.skipped << " (see above)";
  if (result.already != 0) std::cout << "; " << result.already << " already in the area (the same Message-ID)";
  std::cout << "\n";
}

} // namespace

void AddMsgCommands(CLI::App &app) {
  // Static because the options and callbacks refer to it after this function has returned, when
  // the command line is parsed.
  static MsgCommand msg;
  CLI::App *msgCommand = app.add_subcommand("msg", "the board's messages");
  msgCommand->require_subcommand(1);
  // Adds what the five subcommands share. The range check here looks at the number alone; whether
  // the board has such an area is left to CheckArea, once the board is open.
  auto area = [](CLI::App *command) {
    BoardOption(command, msg.board);
    command->add_option("AREA", msg.area, "area number")->required()->check(CLI::Range(1, static_cast<int>(AREA_SET_AREAS)));
  };

  CLI::App *post = msgCommand->add_subcommand("post", "post a message; the body on standard input");
  area(post);
  post->add_option("--from", msg.from, "the sender's name")->required();
  post->add_option("--to", msg.to, "the addressee (default All)");
  post->add_option("--subject", msg.subject, "the subject")->required();
  post->add_flag("--private", msg.isPrivate, "only the sender and the addressee may read it");
  post->add_option("--reply", msg.reply, "the number of the message it answers")->check(CLI::PositiveNumber);
  post->callback([] { MsgPost(msg); });

  CLI::App *list = msgCommand->add_subcommand("list", "list an area's messages");
  area(list);
  list->add_flag("--json", msg.json, "one JSON array");
  list->callback([] { MsgList(msg); });

  CLI::App *show = msgCommand->add_subcommand("show", "show one message");
  area(show);
  show->add_option("NUMBER", msg.number, "message number")->required()->check(CLI::PositiveNumber);
  show->add_flag("--json", msg.json, "one JSON object");
  show->callback([] { MsgShow(msg); });

  CLI::App *remove = msgCommand->add_subcommand("remove", "remove one message");
  area(remove);
  remove->add_option("NUMBER", msg.number, "message number")->required()->check(CLI::PositiveNumber);
  remove->callback([] { MsgRemove(msg); });

  CLI::App *import = msgCommand->add_subcommand("import", "import an mbox file into an area");
  area(import);
  import->add_option("FILE", msg.file, "the mbox file")->required();
  import->callback([] { MsgImport(msg); });
}

} // namespace board::cli
