#include "board/qwk/offline_mail.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <queue>
#include <strings.h>

#include "board/common/cp437.h"
#include "board/common/error.h"
#include "board/common/text.h"
#include "board/common/visible_text.h"
#include "board/data/area_list.h"
#include "board/data/message_store.h"
#include "board/data/area_access.h"
#include "board/data/offline_records.h"
#include "board/plugin/ini_value.h"
#include "host/records.h"
#include "board/qwk/qwk_packet.h"
#include "board/qwk/qwk_zip.h"
#include "board/qwk/rep_reader.h"

namespace board {

namespace {

// Code page 437 for a QWK reader: a character the code page lacks, and a byte that is not
// UTF-8 (a sysop's text file in another charset), becomes '?'.
std::string ToCp437(std::string_view utf8) {
  // Most text is ASCII, which is the same in both.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(utf8);
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t code = 0;
    const size_t length = DecodeUtf8(utf8, i, code);
    const std::optional<uint8_t> byte = length > 0 ? Cp437Byte(code) : std::nullopt;
    out += byte ? static_cast<char>(*byte) : '?';
    i += std::max<size_t>(length, 1);
  }
  return out;
}

qwk::Stamp LocalStamp(int64_t when) {
  const std::tm local = LocalTime(static_cast<std::time_t>(when));
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::string TextFile(const Board &board, const std::filesystem::path &file) {
  if (file.empty()) return {};
  std::ifstream in(board.Directory() / file, std::ios::binary);
  if (!in) return {};
  std::string text{std::istreambuf_iterator<char>(in), {}};
  return ToCp437(text);
}

// The areas MARKLIST keeps on for the user's key, as marklist.ini lists them.
std::vector<int> ForcedAreas(const Board &board, const UserRow &user) {
  std::vector<int> areas;
  const std::optional<std::string> list =
      FindIniValue(board.ModulesDirectory() / "marklist.ini", std::to_string(user.iniKey));
  if (!list) return areas;
  size_t start = 0;
  while (start <= list->size()) {
    size_t comma = list->find(',', start);
    if (comma == std::string::npos) comma = list->size();
    const std::string piece = list->substr(start, comma - start);
    char *end = nullptr;
    const long number = std::strtol(piece.c_str(), &end, 10);
    if (end != piece.c_str() && number >= 1 && number <= 1000) areas.push_back(static_cast<int>(number));
    start = comma + 1;
  }
  return areas;
}

// An offline reader's ADD or DROP (the reply's subject) of the reply's conference, done to `combined` as the
// picker would: an area the caller may not read is refused whether or not it exists, so
// the answer tells nothing of it, and a forced area stays.
std::string ControlAnswer(const qwk::Reply &reply, const UserRow &user, const std::vector<AreaRow> &areas,
                          const std::vector<int> &forced, AreaSetBytes &combined) {
  std::string command = reply.subject; // ADD or DROP in any case, the reader trimmed it
  for (char &c : command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string number = std::to_string(reply.conference);
  auto area = std::find_if(areas.begin(), areas.end(), [&](const AreaRow &a) { return a.number == reply.conference; });
  if (area == areas.end() || !MayAccess(user, area->access)) return command + " " + number + ": there is no area " + number + " you may read";
  const std::string named = "area " + number + " (" + area->name + ")";
  record::AreaSet set(combined.data());
  if (command == "ADD") {
    if (set.Has(area->number)) return "ADD " + number + ": " + named + " is in your offline mail already";
    set.Set(area->number);
    return "ADD " + number + ": " + named + " added to your offline mail";
  }
  if (std::find(forced.begin(), forced.end(), area->number) != forced.end())
    return "DROP " + number + ": " + named + " is always in your offline mail and stays";
  if (!set.Has(area->number)) return "DROP " + number + ": " + named + " was not in your offline mail";
  set.Clear(area->number);
  return "DROP " + number + ": " + named + " dropped from your offline mail";
}

} // namespace

namespace {

qwk::PacketInfo PacketInfoFor(const Board &board, const QwkSettings &settings, const UserRow &user, int64_t now) {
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
  return info;
}

// A reader shows these on its own terminal: the same rule as the board's screens.
qwk::Message PacketMessage(const MessageRow &row, int lastRead) {
  qwk::Message message;
  message.conference = row.area;
  message.number = row.number;
  message.written = LocalStamp(row.posted);
  message.to = ToCp437(VisibleText(row.to));
  message.from = ToCp437(VisibleText(row.from));
  message.subject = ToCp437(VisibleText(row.subject));
  message.reference = row.replyTo;
  message.isPrivate = row.isPrivate;
  message.isRead = row.number <= lastRead;
  message.text = ToCp437(VisibleText(row.body, true));
  return message;
}

// Each area's new messages (oldest first) merged by age, so that what the limit leaves out
// is the newest and what each area gives is the start of its list; `reached` is each
// queue's last message taken.
std::vector<qwk::Message> OldestFirst(const std::vector<std::vector<MessageRow>> &queues, const std::vector<int> &lastRead,
                                      size_t limit, bool includeOwn, const UserRow &user, std::vector<int> &reached) {
  using Head = std::pair<size_t, size_t>; // queue, position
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
  reached.assign(queues.size(), 0);
  while (!heads.empty() && picked.size() < limit) {
    const auto [q, at] = heads.top();
    heads.pop();
    const MessageRow &row = queues[q][at];
    reached[q] = row.number;
    if (at + 1 < queues[q].size()) heads.push({q, at + 1});
    // What the caller uploaded is on the caller's machine already.
    if (!includeOwn && strcasecmp(row.from.c_str(), user.name.c_str()) == 0) continue;
    picked.push_back(PacketMessage(row, lastRead[q]));
  }
  return picked;
}

// The board's answers to the user's ADD and DROP, as private mail in a conference of its own.
std::vector<qwk::Message> NoticeMessages(const std::vector<OfflineNotice> &notices, const UserRow &user) {
  std::vector<qwk::Message> answers;
  for (const OfflineNotice &notice : notices) {
    qwk::Message message;
    message.conference = 0;
    message.number = static_cast<int>(answers.size() + 1);
    message.written = LocalStamp(notice.made);
    message.to = ToCp437(user.name);
    message.from = qwk::kControlName;
    message.subject = ToCp437(notice.subject);
    message.isPrivate = true;
    message.text = ToCp437(VisibleText(notice.text, true));
    answers.push_back(std::move(message));
  }
  return answers;
}

} // namespace

OfflinePacket PackOfflineMail(Board &board, const UserRow &user, bool all, int64_t now) {
  const QwkSettings settings = ReadQwkSettings(board.IniFile());
  MessageStore &messages = board.Data().Messages();
  const auto limit = static_cast<size_t>(settings.maxMessages);
  qwk::PacketInfo info = PacketInfoFor(board, settings, user, now);

  OfflinePacket packet;
  packet.fileName = settings.id + ".QWK";
  std::vector<std::vector<MessageRow>> queues;
  std::vector<int> lastRead;
  for (const AreaRow &area : board.Data().Areas()) {
    if (!MayAccess(user, area.access)) continue;
    // Every area the caller may read is listed, so that a reader can offer to ADD one.
    info.conferences.push_back({area.number, ToCp437(VisibleText(area.name))});
    if (!InSet(user.combined, area.number)) continue;
    packet.areas.push_back(area.number);
    const int after = all ? 0 : messages.OfflinePointer(user.id, area.number);
    queues.push_back(messages.After(area.number, after, user.name, limit));
    lastRead.push_back(messages.LastRead(user.id, area.number));
  }
  std::vector<int> reached;
  std::vector<qwk::Message> picked = OldestFirst(queues, lastRead, limit, settings.includeOwn, user, reached);
  for (size_t q = 0; q < queues.size(); ++q) {
    if (reached[q] > 0) packet.reached.emplace_back(packet.areas[q], reached[q]);
  }
  const std::vector<OfflineNotice> notices = board.Data().Offline().Notices(user.id);
  if (!notices.empty()) {
    info.conferences.insert(info.conferences.begin(), {0, ToCp437(board.Settings().name).substr(0, 13)});
    std::vector<qwk::Message> answers = NoticeMessages(notices, user);
    picked.insert(picked.begin(), std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
    packet.lastNotice = notices.back().id;
  }
  packet.messages = picked.size();
  packet.bytes = qwk::ZipFiles(qwk::BuildPacket(info, picked));
  return packet;
}

void AdvanceOfflinePointers(Board &board, const UserRow &user, const OfflinePacket &packet) {
  MessageStore &messages = board.Data().Messages();
  StoreTransaction transaction(board.Data(), Changing::User(user.id));
  for (const auto &[area, number] : packet.reached) {
    if (number > messages.OfflinePointer(user.id, area)) messages.SetOfflinePointer(user.id, area, number);
  }
  if (packet.lastNotice > 0) board.Data().Offline().DropNotices(user.id, packet.lastNotice);
  transaction.Commit();
}

namespace {

// A reply of the upload as the post it makes; nullopt, with a problem or a note of why,
// when it makes none.
std::optional<NewMessage> ReplyPost(Board &board, const UserRow &user, const qwk::Reply &reply, const std::string &name,
                                    const std::vector<AreaRow> &areas, const MessageSettings &posting, int64_t now,
                                    RepOutcome &outcome) {
  if (reply.conference == 0) {
    outcome.notes.push_back(name + "the board's own conference takes no replies; not posted");
    return std::nullopt;
  }
  auto area = std::find_if(areas.begin(), areas.end(), [&](const AreaRow &a) { return a.number == reply.conference; });
  const PostAnswer may = MayPost(user, area == areas.end() ? nullptr : &*area, posting);
  if (may == PostAnswer::NoSuchArea) {
    outcome.problems.push_back(name + "conference " + std::to_string(reply.conference) + " is not an area of this board");
    return std::nullopt;
  }
  if (may == PostAnswer::MayNotRead) {
    outcome.problems.push_back(name + "you may not post in area " + std::to_string(area->number));
    return std::nullopt;
  }
  if (may == PostAnswer::BelowLevel) {
    outcome.problems.push_back(name + "posting in area " + std::to_string(area->number) + " takes level " +
                               std::to_string(posting.PostLevel(area->number)) + "; you have " + std::to_string(user.level));
    return std::nullopt;
  }
  NewMessage post;
  post.area = area->number;
  post.from = user.name;
  post.to = reply.to.empty() ? "All" : Cp437ToUtf8(reply.to);
  post.subject = Cp437ToUtf8(reply.subject);
  post.posted = now;
  post.body = Cp437ToUtf8(reply.text);
  post.isPrivate = reply.isPrivate;
  // A reply names a message of its area the caller may read, as the reader's R does; any
  // other number is dropped, and the same words for both so nothing tells them apart.
  if (reply.reference != 0) {
    const std::optional<MessageRow> original = board.Data().Messages().Find(area->number, reply.reference);
    if (original && MayRead(*original, user.name)) {
      post.replyTo = reply.reference;
      // An answer to private mail stays between the two.
      post.isPrivate = post.isPrivate || original->isPrivate;
    } else {
      outcome.notes.push_back(name + "posted as a new message: area " + std::to_string(area->number) +
                              " has no message " + std::to_string(reply.reference) + " you may read");
    }
  }
  try {
    CheckMessage(post);
  } catch (const BoardError &error) {
    outcome.problems.push_back(name + error.what());
    return std::nullopt;
  }
  return post;
}

} // namespace

RepOutcome UnpackReplies(Board &board, const UserRow &user, std::string_view archive, int64_t now) {
  const QwkSettings settings = ReadQwkSettings(board.IniFile());
  RepOutcome outcome;
  qwk::RepContents contents = qwk::ReadRep(archive, settings.id);
  outcome.problems = std::move(contents.problems);

  const MessageSettings posting = ReadMessageSettings(board.IniFile());
  const std::vector<AreaRow> areas = board.Data().Areas();
  std::vector<NewMessage> posts;
  std::vector<std::string> taken; // the identities of what is posted or done
  OfflineRecords &records = board.Data().Offline();
  const std::optional<UserRow> stored = board.Data().FindUser(user.name);
  SetChange combined;
  combined.before = stored ? stored->combined : user.combined;
  combined.after = combined.before;
  const std::vector<int> forced = ForcedAreas(board, stored ? *stored : user);
  std::vector<std::string> answers; // for the next packet
  for (size_t i = 0; i < contents.replies.size(); ++i) {
    const qwk::Reply &reply = contents.replies[i];
    const std::string name = "reply " + std::to_string(i + 1) + ": ";
    if (records.ReplyTaken(user.id, reply.identity, now) ||
        std::find(taken.begin(), taken.end(), reply.identity) != taken.end()) {
      outcome.notes.push_back(name + "taken already from an earlier upload; not posted again");
      continue;
    }
    // Only ADD and DROP are the reader's: anything else to that name is a message as any other.
    if (strcasecmp(reply.to.c_str(), qwk::kControlName) == 0 &&
        (strcasecmp(reply.subject.c_str(), "ADD") == 0 || strcasecmp(reply.subject.c_str(), "DROP") == 0)) {
      const std::string answer = ControlAnswer(reply, stored ? *stored : user, areas, forced, combined.after);
      outcome.notes.push_back(name + answer);
      answers.push_back(answer);
      taken.push_back(reply.identity);
      continue;
    }
    std::optional<NewMessage> post = ReplyPost(board, user, reply, name, areas, posting, now, outcome);
    if (!post) continue;
    posts.push_back(std::move(*post));
    taken.push_back(reply.identity);
  }
  if (!outcome.problems.empty()) {
    outcome.notes.clear();
    return outcome;
  }

  // Posted first and remembered after: should the second fail, an upload again may post a
  // reply twice, but none is lost.
  const std::vector<int> numbers = posts.empty() ? std::vector<int>{} : board.Data().Messages().PostBatch(posts);
  for (size_t i = 0; i < posts.size(); ++i) outcome.posted.emplace_back(posts[i].area, numbers[i]);
  if (!taken.empty()) records.RememberReplies(user.id, taken, now);
  board.Data().StoreChangedSets(user.id, SetChange{}, combined);
  if (!answers.empty()) {
    OfflineNotice notice;
    notice.subject = "Your offline mail areas";
    notice.made = now;
    for (const std::string &answer : answers) notice.text += answer + "\n";
    records.AddNotice(user.id, notice);
  }
  return outcome;
}

} // namespace board
