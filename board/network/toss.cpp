/*
 * Takes packet and bundle files from the inbound directory and turns their messages into posts in
 * the board's areas. Toss runs one Tosser: Run takes a lock, lists the files and hands them one by
 * one to TossFile, which unpacks a file, checks the sender of each packet and only then calls
 * Post. Post feeds the message store through a callback, in which Convert builds both the message
 * and its network record. An exception while reading, checking or posting sends that file to the
 * bad directory, and the run goes on with the next.
 */
#include "board/network/toss.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "board/common/error.h"
#include "board/data/ftn_store.h"
#include "board/data/message_store.h"
#include "board/network/inbound.h"
#include "board/network/message_text.h"

namespace board::ftn {
namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // The input stream is tested, not the output one: a file that would not open fails here, while
  // an empty file fails only the output stream and gives an empty string.
  if (!in) throw BoardError("cannot read " + file.string());
  return bytes.str();
}

// Every entry is written in full, even when the net repeats: 100/1 and 100/2 give "100/1 100/2".
std::string NetNodesText(const std::vector<NetNode> &addresses) {
  std::string text;
  for (const NetNode &a : addresses) text += (text.empty() ? "" : " ") + std::to_string(a.net) + "/" + std::to_string(a.node);
  return text;
}

std::string KludgesText(const std::vector<std::string> &kludges) {
  std::string text;
  for (const std::string &k : kludges) text += k + "\n";
  return text;
}

// Moved aside whole with its reason; a name already in bad/ gets a number.
void MoveToBad(const fs::path &file, const fs::path &badDirectory, const std::string &reason) {
  fs::create_directories(badDirectory);
  fs::path target = badDirectory / file.filename();
  // With a.pkt and a.pkt.1 already there, the file becomes a.pkt.2 and its reason a.pkt.2.reason.
  // The rename cannot cross file systems, so bad/ has to be on the inbound's.
  for (int n = 1; fs::exists(target); ++n) target = badDirectory / (file.filename().string() + "." + std::to_string(n));
  fs::rename(file, target);
  std::ofstream(target.string() + ".reason") << reason << "\n";
}

const Link *FindLink(const std::vector<Link> &links, const Address &address) {
  for (const Link &link : links)
    if (link.address == address) return &link;
  return nullptr;
}

// The netmail's destination: INTL and TOPT where the sender wrote them, else the packed
// message's net and node in the packet's zone.
Address NetmailDestination(const PackedMessage &message, const MessageText &text, uint16_t zone) {
  Address to{zone, message.destNet, message.destNode, 0};
  if (const auto intl = Kludge(text.kludges, "INTL")) {
    // INTL names the destination first, so "2:100/1 2:100/5" gives 2:100/1. An address that does
    // not parse leaves the packed one in place.
    if (const auto parsed = ParseAddress(intl->substr(0, intl->find(' ')))) to = *parsed;
  }
  // Comes after INTL, which replaces the whole address and would wipe the point set here.
  if (const auto topt = Kludge(text.kludges, "TOPT")) to.point = static_cast<uint16_t>(std::atoi(topt->c_str()));
  return to;
}

class Tosser {
public:
  // links_ and own_ are built from settings_, so settings_ must stay declared before them: members
  // are initialised in the order of their declaration, not of this list.
  Tosser(Board &board, const std::function<void(const std::string &)> &log)
      : board_(board), log_(log), settings_(ReadFtnSettings(board.IniFile())),
        links_(ReadLinks(board.Directory(), settings_)), own_(OwnAddresses(settings_)),
        network_(OpenFtnStore(board.Data())) {
    // An area removed since it was made an echo takes nothing.
    std::set<int> present;
    for (const AreaRow &row : board.Data().Areas()) present.insert(row.number);
    for (const FtnArea &area : network_->Areas()) {
      if (!present.contains(area.area)) continue;
      if (area.netmail) netmailArea_ = area.area;
      areas_.push_back(area);
    }
  }

  TossReport Run() {
    const fs::path inbound = board_.Directory() / settings_.inbound;
    // One toss at a time (cron and binkd's arrival may start two): the second waits and
    // then finds what the first left.
    const fs::path lockFile = board_.Directory() / "ftn" / "toss.lock";
    fs::create_directories(lockFile.parent_path());
    // The lock is on the open descriptor, not on the file's existence, so a leftover toss.lock
    // blocks nobody. Close-on-exec keeps a program started meanwhile from holding it.
    const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
      if (lock >= 0) ::close(lock);
      throw BoardError("cannot lock " + lockFile.string());
    }
    // Closing the descriptor gives up the lock on every way out of Run, exceptions included.
    struct Unlock {
      int fd;
      ~Unlock() { ::close(fd); }
    } unlock{lock};
    // Listed in full before the first toss, since tossing removes or moves the files; and listed
    // under the lock, so that no file is one another toss is still working on.
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(inbound, error)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && (IsPacketName(name) || IsBundleName(name))) files.push_back(entry.path());
    }
    // An inbound that cannot be opened makes the loop above run zero times; only this test tells
    // it from an empty one.
    if (error) throw BoardError("cannot read the inbound " + inbound.string() + ": " + error.message());
    std::sort(files.begin(), files.end());
    for (const fs::path &file : files) TossFile(file);
    network_->NoteRun({"toss", static_cast<int64_t>(std::time(nullptr)), report_.messages});
    return report_;
  }

private:
  void TossFile(const fs::path &file) {
    const std::string name = file.filename().string();
    ++report_.files;
    try {
      const std::string bytes = ReadWhole(file);
      if (bytes.size() > kMaxPacketBytes)
        throw PacketError("bigger than the limit of " + std::to_string(kMaxPacketBytes) + " bytes");
      std::vector<Packet> packets = ReadInboundFile(name, bytes);
      // All packets of a bundle are checked before any is posted, so one bad sender refuses the
      // whole file.
      for (Packet &packet : packets) CheckSender(packet);
      Post(packets);
    } catch (const std::exception &refused) {
      const std::string reason = refused.what();
      MoveToBad(file, board_.Directory() / settings_.bad, reason);
      report_.bad.push_back(name + ": " + reason);
      log_("ftn: " + name + " moved to bad/: " + reason);
      return;
    }
    // Deleted only once Post has returned. A run stopped between the two finds the file again, and
    // its messages meet the dupe check. Outside the try, so a failed delete does not send a posted
    // file to bad/.
    fs::remove(file);
  }

  // Fills in missing zones in the packet itself: the link lookup here and the netmail destination
  // in Convert both rely on them.
  void CheckSender(Packet &packet) {
    // A plain type 2 packet may carry no zones: the board's own zone is meant.
    if (packet.header.from.zone == 0) packet.header.from.zone = own_.empty() ? 0 : own_[0].zone;
    if (packet.header.to.zone == 0) packet.header.to.zone = own_.empty() ? 0 : own_[0].zone;
    const Link *link = FindLink(links_, packet.header.from);
    if (link == nullptr) throw PacketError("from " + ToString(packet.header.from) + ", which is not a link of this board");
    if (strcasecmp(link->password.c_str(), packet.header.password.c_str()) != 0)
      throw PacketError("the password of " + ToString(packet.header.from) + " is wrong");
    if (std::find(own_.begin(), own_.end(), packet.header.to) == own_.end())
      throw PacketError("addressed to " + ToString(packet.header.to) + ", not to this board");
  }

  // Every message of the file in one transaction: a refusal of one stores none.
  void Post(const std::vector<Packet> &packets) {
    struct Pending {
      const Packet *packet;
      const PackedMessage *message;
    };
    // The pointers go into `packets`, which outlives the PostEach call.
    std::vector<Pending> all;
    for (const Packet &packet : packets)
      for (const PackedMessage &message : packet.messages) all.push_back({&packet, &message});
    size_t next = 0;
    std::optional<FtnMessage> posted; // the record of the message the store took last
    int tossed = 0, dupes = 0, dropped = 0;
    // A message's id is known only after the store has taken it, so its record is written on the
    // following call. For messages A and B: the first call hands over A, the second records A and
    // hands over B, the third records B and returns false. Recording before the next Convert also
    // lets a second copy of A in the same file be checked against the first.
    board_.Data().Messages().PostEach([&](NewMessage &message) {
      if (posted) {
        posted->messageId = network_->LastPostedId();
        network_->Record(*posted);
        posted.reset();
      }
      while (next < all.size()) {
        const Pending pending = all[next++];
        FtnMessage record;
        const Outcome outcome = Convert(*pending.packet, *pending.message, message, record);
        if (outcome == Outcome::Dupe) {
          ++dupes;
        } else if (outcome == Outcome::Dropped) {
          ++dropped;
        } else {
          ++tossed;
          posted = std::move(record);
          return true;
        }
      }
      return false;
    });
    // Added only after PostEach has returned, so a file refused halfway leaves the report's
    // message counts as they were.
    report_.messages += tossed;
    report_.dupes += dupes;
    report_.dropped += dropped;
  }

  enum class Outcome { Post, Dupe, Dropped };

  Outcome Convert(const Packet &packet, const PackedMessage &packed, NewMessage &message, FtnMessage &record) {
    const MessageText text = SplitText(packed.text);
    const std::string chrs = Kludge(text.kludges, "CHRS").value_or("");
    bool unknown = false;
    // Starts from a blank message, so that a field set for an earlier one, such as isPrivate,
    // cannot carry over.
    message = NewMessage{};
    message.body = ToUtf8(text.body, chrs, unknown);
    message.from = ToUtf8(packed.from, chrs, unknown);
    message.to = packed.to.empty() ? "All" : ToUtf8(packed.to, chrs, unknown);
    message.subject = packed.subject.empty() ? "(no subject)" : ToUtf8(packed.subject, chrs, unknown);
    if (unknown) log_("ftn: charset \"" + chrs + "\" unknown, read as CP437 (from " + ToString(packet.header.from) + ")");
    message.posted = ParsePacketDate(packed.dateTime);
    // Zero stands for a date that could not be read; the time of the toss is used instead.
    if (message.posted == 0) message.posted = static_cast<int64_t>(std::time(nullptr));

    record.msgid = Kludge(text.kludges, "MSGID").value_or("");
    record.reply = Kludge(text.kludges, "REPLY").value_or("");
    record.kludges = KludgesText(text.kludges);
    record.seenBy = NetNodesText({text.seenBy.begin(), text.seenBy.end()});
    record.path = NetNodesText(text.pathOrder);
    // Both flags stay set for echo mail and for netmail to this board; only netmail for another
    // address clears them below.
    record.tossed = true;
    record.sent = true;
    if (text.area.empty()) {
      // No area tag means netmail. The throw leaves PostEach, so the whole file is refused, unlike
      // an unknown echo, which drops just its own message.
      if (netmailArea_ == 0) throw PacketError("netmail came and the board has no netmail area");
      message.area = netmailArea_;
      message.isPrivate = true;
      const Address to = NetmailDestination(packed, text, packet.header.to.zone);
      record.address = ToString(to);
      if (std::find(own_.begin(), own_.end(), to) != own_.end()) {
        if (const auto user = board_.Data().FindUser(message.to)) {
          // The stored spelling of the name replaces the sender's. Netmail to an unknown name is
          // still posted, under the name as it came.
          message.to = user->name;
        } else {
          log_("ftn: netmail to " + message.to + ", who is not a user of this board");
        }
      } else {
        // Passing through: the scan sends it on.
        record.tossed = false;
        record.sent = false;
      }
    } else {
      const FtnArea *area = FindArea(text.area);
      if (area == nullptr || std::find(area->links.begin(), area->links.end(), ToString(packet.header.from)) == area->links.end()) {
        log_("ftn: a message in " + text.area + " from " + ToString(packet.header.from) + " dropped: no echo of this board takes it from there");
        return Outcome::Dropped;
      }
      message.area = area->area;
      // The MSGID up to its first blank: "2:100/1 1234abcd" gives 2:100/1, and no MSGID gives an
      // empty address.
      record.address = record.msgid.substr(0, record.msgid.find(' '));
    }
    record.area = message.area;
    if (!record.msgid.empty()) {
      record.dupeKey = record.msgid;
    } else {
      // Without a MSGID the key is a hash of the raw fields, before any charset conversion. The
      // newline hashed between them keeps "ab" + "c" apart from "a" + "bc". The key takes 18
      // bytes: '#', 16 hex digits and the closing zero.
      uint64_t hash = TextHash(packed.from);
      for (const std::string *part : {&packed.to, &packed.subject, &packed.dateTime, &packed.text}) hash = TextHash(*part, TextHash("\n", hash));
      char key[24];
      std::snprintf(key, sizeof key, "#%016llx", static_cast<unsigned long long>(hash));
      record.dupeKey = key;
    }
    if (network_->IsDupe(message.area, record.dupeKey)) return Outcome::Dupe;
    // A reply whose original is not found in this area gets 0.
    if (!record.reply.empty()) message.replyTo = network_->NumberOfMsgid(message.area, record.reply).value_or(0);
    return Outcome::Post;
  }

  // Tags match in any letter case. The pointer stays good because areas_ does not change after the
  // constructor.
  const FtnArea *FindArea(const std::string &tag) const {
    for (const FtnArea &area : areas_)
      if (!area.netmail && strcasecmp(area.tag.c_str(), tag.c_str()) == 0) return &area;
    return nullptr;
  }

  Board &board_;
  const std::function<void(const std::string &)> &log_;
  FtnSettings settings_;
  std::vector<Link> links_;
  std::vector<Address> own_;
  std::unique_ptr<FtnStore> network_;
  std::vector<FtnArea> areas_;
  int netmailArea_ = 0;
  TossReport report_;
};

} // namespace

// Passing an earlier result as `hash` continues it: "b" hashed onto the hash of "a" equals the
// hash of "ab". The multiplication wraps at 64 bits by design of unsigned arithmetic. Dupe keys
// are built from this value, so a change to it would stop new keys matching recorded ones.
uint64_t TextHash(std::string_view text, uint64_t hash) {
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

TossReport Toss(Board &board, const std::function<void(const std::string &)> &log) { return Tosser(board, log).Run(); }

} // namespace board::ftn
