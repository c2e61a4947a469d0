/*
 * Packs a user's new messages into a QWK archive and turns a REP archive of replies into posted
 * messages. Packing only reads the store and notes how far it got in each area;
 * AdvanceOfflinePointers takes that same OfflinePacket later and stores the pointers, so until it
 * runs the next packet starts from the same place. Unpacking goes the other way: ReadRep parses
 * the archive, each reply is checked, and the batch reaches PostBatch only if nothing was refused.
 * Text is converted here between the board's UTF-8 and the packet's code page 437.
 */
#include "board/qwk/offline_mail.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <queue>

#include "board/common/cp437.h"
#include "board/common/error.h"
#include "board/data/area_list.h"
#include "board/data/message_store.h"
#include "board/data/area_access.h"
#include "board/qwk/qwk_packet.h"
#include "board/qwk/qwk_zip.h"
#include "board/qwk/rep_reader.h"

namespace board {

namespace {

// Code page 437 for a QWK reader: a character the code page lacks becomes '?'.
std::string ToCp437(std::string_view utf8) {
  // Most text is ASCII, which is the same in both.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(utf8);
  // An empty result sends the text to the loop below, which converts character by character so
  // that one bad character does not spoil the rest.
  if (auto whole = Utf8ToCp437(utf8)) return *whole;
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length: C3 means 2, E2 means 3. A stray continuation byte
    // counts as 1, so the loop moves on each time, and a sequence cut off at the end is clamped to
    // the bytes left.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, utf8.size() - i);
    if (length == 1 && lead < 0x80) out += static_cast<char>(lead);
    else if (auto one = Utf8ToCp437(utf8.substr(i, length)); one && one->size() == 1) out += *one;
    else out += '?';
    i += length;
  }
  return out;
}

// Uses the host's local time zone; tm counts years from 1900 and months from 0, hence the
// additions.
qwk::Stamp LocalStamp(int64_t when) {
  const auto seconds = static_cast<time_t>(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

// An empty path or a file that cannot be opened gives an empty text, which BuildPacket leaves out,
// so a missing welcome file does not stop the packet.
std::string TextFile(const Board &board, const std::filesystem::path &file) {
  if (file.empty()) return {};
  std::ifstream in(board.Directory() / file, std::ios::binary);
  if (!in) return {};
  std::string text{std::istreambuf_iterator<char>(in), {}};
  return ToCp437(text);
}

} // namespace

OfflinePacket PackOfflineMail(Board &board, const UserRow &user, bool all, int64_t now) {
  const QwkSettings settings = ReadQwkSettings(board.IniFile());
  MessageStore &messages = board.Data().Messages();
  const auto limit = static_cast<size_t>(settings.maxMessages);

  qwk::PacketInfo info;
  info.boardName = ToCp437(board.Settings().name);
  info.place = ToCp437(settings.place);
  info.phone = ToCp437(settings.phone);
  info.sysop = ToCp437(settings.sysop);
  info.id = settings.id;
  info.made = LocalStamp(now);
  info.caller = ToCp437(user.name);
  info.welcome = TextFile(board, settings.welcome);
  info.news = TextFile(board, settings.news);
  info.goodbye = TextFile(board, settings.goodbye);

  OfflinePacket packet;
  packet.fileName = settings.id + ".QWK";
  // Each area's new messages, oldest first; then merged by age so that what the limit
  // leaves out is the newest, and what each area gives is the start of its list.
  std::vector<std::vector<MessageRow>> queues;
  // queues, lastRead and packet.areas grow together, one entry per area, so the same index q
  // serves all three below. An area skipped in one must be skipped in all.
  std::vector<int> lastRead;
  for (const AreaRow &area : board.Data().Areas()) {
    if (!InSet(user.combined, area.number) || !MayAccess(user, area.access)) continue;
    info.conferences.push_back({area.number, ToCp437(area.name)});
    packet.areas.push_back(area.number);
    const int after = all ? 0 : messages.OfflinePointer(user.id, area.number);
    // One area alone may fill the packet, so each is asked for up to the full limit and the merge
    // decides what goes in.
    queues.push_back(messages.After(area.number, after, user.name, limit));
    lastRead.push_back(messages.LastRead(user.id, area.number));
  }

  using Head = std::pair<size_t, size_t>; // queue, position
  // priority_queue keeps the greatest on top, so the comparison is reversed to bring up the
  // oldest. Area and number settle equal times, which keeps the order fixed.
  auto older = [&](const Head &a, const Head &b) {
    const MessageRow &x = queues[a.first][a.second], &y = queues[b.first][b.second];
    return std::tie(x.posted, x.area, x.number) > std::tie(y.posted, y.area, y.number);
  };
  std::priority_queue<Head, std::vector<Head>, decltype(older)> heads(older);
  for (size_t q = 0; q < queues.size(); ++q) {
    if (!queues[q].empty()) heads.push({q, 0});
  }
  std::vector<qwk::Message> picked;
  picked.reserve(std::min(limit, size_t{4096}));
  std::vector<int> reached(queues.size(), 0);
  // The heap holds at most one head per area. With a limit of 3, area 1 posted at 10 and 40, and
  // area 2 at 20 and 30, the picks are 10, 20 and 30; the 40 lies past what area 1 reached and
  // waits for the next packet.
  while (!heads.empty() && picked.size() < limit) {
    // A copy, because pop() destroys the element that top() refers to.
    const auto [q, at] = heads.top();
    heads.pop();
    const MessageRow &row = queues[q][at];
    qwk::Message message;
    message.conference = row.area;
    message.number = row.number;
    message.written = LocalStamp(row.posted);
    message.to = ToCp437(row.to);
    message.from = ToCp437(row.from);
    message.subject = ToCp437(row.subject);
    message.reference = row.replyTo;
    message.isPrivate = row.isPrivate;
    message.isRead = row.number <= lastRead[q];
    message.text = ToCp437(row.body);
    picked.push_back(std::move(message));
    reached[q] = row.number;
    if (at + 1 < queues[q].size()) heads.push({q, at + 1});
  }
  for (size_t q = 0; q < queues.size(); ++q) {
    // 0 means nothing was picked from this area; it is left out and its pointer stays where it
    // was.
    if (reached[q] > 0) packet.reached.emplace_back(packet.areas[q], reached[q]);
  }
  packet.messages = picked.size();
  packet.bytes = qwk::ZipFiles(qwk::BuildPacket(info, picked));
  return packet;
}

// Compares with the pointer as read inside the transaction, not as it was while packing: a packet
// that reached 120 leaves a stored 150 alone.
void AdvanceOfflinePointers(Board &board, const UserRow &user, const OfflinePacket &packet) {
  MessageStore &messages = board.Data().Messages();
  StoreTransaction transaction(board.Data(), Changing::User(user.id));
  for (const auto &[area, number] : packet.reached) {
    if (number > messages.OfflinePointer(user.id, area)) messages.SetOfflinePointer(user.id, area, number);
  }
  transaction.Commit();
}

// Goes on after a refused reply, so the user gets all the problems at once, numbered from 1 in the
// order ReadRep returned the replies.
RepOutcome UnpackReplies(Board &board, const UserRow &user, std::string_view archive, int64_t now) {
  const QwkSettings settings = ReadQwkSettings(board.IniFile());
  RepOutcome outcome;
  qwk::RepContents contents = qwk::ReadRep(archive, settings.id);
  outcome.problems = std::move(contents.problems);

  const MessageSettings posting = ReadMessageSettings(board.IniFile());
  const std::vector<AreaRow> areas = board.Data().Areas();
  std::vector<NewMessage> posts;
  for (size_t i = 0; i < contents.replies.size(); ++i) {
    const qwk::Reply &reply = contents.replies[i];
    const std::string name = "reply " + std::to_string(i + 1) + ": ";
    auto area = std::find_if(areas.begin(), areas.end(), [&](const AreaRow &a) { return a.number == reply.conference; });
    if (area == areas.end()) {
      outcome.problems.push_back(name + "conference " + std::to_string(reply.conference) + " is not an area of this board");
      continue;
    }
    if (!MayAccess(user, area->access)) {
      outcome.problems.push_back(name + "you may not post in area " + std::to_string(area->number));
      continue;
    }
    if (const int level = posting.PostLevel(area->number); user.level < level) {
      outcome.problems.push_back(name + "posting in area " + std::to_string(area->number) + " takes level " +
                                 std::to_string(level) + "; you have " + std::to_string(user.level));
      continue;
    }
    NewMessage post;
    post.area = area->number;
    post.from = user.name;
    post.to = reply.to.empty() ? "All" : Cp437ToUtf8(reply.to);
    post.subject = Cp437ToUtf8(reply.subject);
    post.posted = now;
    post.body = Cp437ToUtf8(reply.text);
    post.replyTo = reply.reference;
    post.isPrivate = reply.isPrivate;
    // CheckMessage refuses a message by throwing; caught here, that becomes one more problem and
    // the loop goes on to the next reply.
    try {
      CheckMessage(post);
    } catch (const BoardError &error) {
      outcome.problems.push_back(name + error.what());
      continue;
    }
    posts.push_back(std::move(post));
  }
  // Problems reported by ReadRep count too, so a damaged packet posts nothing even when the
  // replies it yielded pass every check.
  if (!outcome.problems.empty()) return outcome;

  const std::vector<int> numbers = board.Data().Messages().PostBatch(posts);
  for (size_t i = 0; i < posts.size(); ++i) outcome.posted.emplace_back(posts[i].area, numbers[i]);
  return outcome;
}

} // namespace board
