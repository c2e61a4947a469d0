/*
 * Turns an mbox file into messages of one area. ImportMbox opens the file as a GMime stream and
 * hands MessageStore::PostEach a callback that parses one message per call, so messages are not
 * gathered in memory here first. From each one the callback takes the sender, addressee, subject,
 * date and body, made valid UTF-8 and cut or filled in where a header is too long or missing.
 * CheckMessage then decides whether it is posted or skipped.
 */
#include "board/data/mbox_import.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <mutex>

#include "board/common/error.h"
#include "board/common/visible_text.h"

namespace board {
namespace {

template <typename T> struct Unref {
  void operator()(T *object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
// Takes over one reference, so it may hold only what GMime returns as a new object. Pointers
// borrowed from a parent, such as the parts TextPart walks, must stay raw or they would be
// released twice.
template <typename T> using GPtr = std::unique_ptr<T, Unref<T>>;

struct GFree {
  void operator()(char *text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFree>;

// Valid UTF-8, whatever a header or a mislabelled part held.
std::string Utf8(const char *text) {
  if (text == nullptr) return {};
  // The -1 has GLib measure the text up to its NUL. Bad bytes become U+FFFD in a new string, which
  // GText frees.
  GText valid(g_utf8_make_valid(text, -1));
  return valid.get();
}

// The first `limit` characters of a UTF-8 text, with no line ends in it.
std::string Field(std::string text, size_t limit) {
  // Working byte by byte is sound, as these ASCII values never occur inside a multi-byte UTF-8
  // character.
  for (char &c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  // g_utf8_offset_to_pointer does not stop at the end of the text, so the offset is capped at the
  // text's own length: with a limit of 72, 100 characters are cut at 72 and 10 stay 10. Counting
  // characters keeps the cut from splitting one. Trailing blanks go after the cut, since it may
  // expose some.
  const char *end = g_utf8_offset_to_pointer(text.c_str(), static_cast<glong>(std::min(limit, Utf8Length(text).value_or(0))));
  text.resize(static_cast<size_t>(end - text.c_str()));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Only the first address counts: its display name, else its mailbox address. An empty result lets
// ImportMbox put in its own default.
std::string FirstName(InternetAddressList *list) {
  if (list == nullptr || internet_address_list_length(list) == 0) return {};
  InternetAddress *address = internet_address_list_get_address(list, 0);
  const char *name = internet_address_get_name(address);
  if (name != nullptr && *name != '\0') return Utf8(name);
  if (INTERNET_ADDRESS_IS_MAILBOX(address))
    return Utf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
  return {};
}

// The message's plain text: the first text/plain part that is not an attachment, else the
// first text part of any kind.
GMimeTextPart *TextPart(GMimeObject *object, bool plainOnly) {
  if (object == nullptr) return nullptr;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart *multipart = GMIME_MULTIPART(object);
    // Depth first, in the order of the parts, so a text nested in an earlier multipart wins over a
    // later sibling. The pointer returned belongs to the message and must not outlive it.
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
      if (GMimeTextPart *part = TextPart(g_mime_multipart_get_part(multipart, i), plainOnly)) return part;
    return nullptr;
  }
  if (!GMIME_IS_TEXT_PART(object)) return nullptr;
  // Applies in both of Body's passes: an attached text is never taken as the body, even when there
  // is no other.
  if (GMIME_IS_PART(object) && g_mime_part_is_attachment(GMIME_PART(object))) return nullptr;
  GMimeContentType *type = g_mime_object_get_content_type(object);
  if (plainOnly && !g_mime_content_type_is_type(type, "text", "plain")) return nullptr;
  return GMIME_TEXT_PART(object);
}

std::string Body(GMimeMessage *message) {
  GMimeObject *top = g_mime_message_get_mime_part(message);
  GMimeTextPart *part = TextPart(top, true);
  if (part == nullptr) part = TextPart(top, false);
  if (part == nullptr) return {};
  GText text(g_mime_text_part_get_text(part));
  std::string body = Utf8(text.get());
  std::string lines;
  lines.reserve(body.size() + 1);
  // CR LF becomes LF while a lone CR stays: "a\r\nb\rc" ends up as "a\nb\rc\n". An empty body gets
  // no line end and stays empty.
  for (size_t i = 0; i < body.size(); ++i)
    if (!(body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')) lines += body[i];
  if (!lines.empty() && lines.back() != '\n') lines += '\n';
  return lines;
}

} // namespace

ImportResult ImportMbox(MessageStore &messages, int area, const std::filesystem::path &file,
                        const std::function<void(size_t)> &progress) {
  static std::once_flag initialised;
  // GMime must be set up before its first use, and call_once keeps that to one time even when
  // imports run on several threads.
  std::call_once(initialised, [] { g_mime_init(); });
  int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw BoardError("cannot read " + file.string());
  // Mapped, so the parser reads the file without a system call per block.
  GPtr<GMimeStream> stream(g_mime_stream_mmap_new(descriptor, PROT_READ, MAP_PRIVATE)); // owns the descriptor
  if (!stream) {
    stream.reset(g_mime_stream_fs_new(descriptor)); // a file that cannot be mapped (a pipe) is read
  }
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MBOX);

  ImportResult result;
  size_t seen = 0;
  result.imported = messages.PostEach([&](NewMessage &next) {
    while (!g_mime_parser_eos(parser.get())) {
      GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
      if (!message) break;
      ++seen;
      // Clears what a skipped message left behind. Without it a message with no date would take
      // the skipped one's.
      next = NewMessage{};
      next.area = area;
      next.from = Field(FirstName(g_mime_message_get_from(message.get())), kMaxUserName);
      if (next.from.empty()) next.from = "Unknown";
      next.to = Field(FirstName(g_mime_message_get_to(message.get())), kMaxUserName);
      if (next.to.empty()) next.to = "All";
      next.subject = Field(Utf8(g_mime_message_get_subject(message.get())), kMaxSubjectChars);
      if (next.subject.empty()) next.subject = "(no subject)";
      // The result is in UTC whatever offset the header gave. With no date, posted stays 0.
      if (GDateTime *date = g_mime_message_get_date(message.get())) next.posted = g_date_time_to_unix(date);
      next.body = Body(message.get());
      try {
        CheckMessage(next); // here, so one over the limits is skipped rather than ending the import
      } catch (const BoardError &refused) {
        std::cerr << "message " << seen << " (\"" << VisibleText(next.subject) << "\") skipped: " << refused.what()
                  << "\n";
        ++result.skipped;
        // Stays in the same call and tries the next message, because returning false would tell
        // PostEach that the import is over.
        continue;
      }
      if (seen % 1000 == 0 && progress) progress(seen);
      return true;
    }
    return false;
  });
  if (progress) progress(seen);
  // An empty file is a valid import of nothing, but a file with content and no message is taken
  // for the wrong format.
  if (seen == 0 && std::filesystem::file_size(file) > 0)
    throw BoardError(file.string() + " holds no message in mbox form (each begins with a \"From \" line)");
  return result;
}

} // namespace board
