/*
 * Collects echo messages and unsent netmail from the store, packs them per link and leaves zipped
 * bundles in the outbound tree. A Scanner serves one run: it locks the links, fills queued_ from
 * echoes and then netmail, writes a bundle for each link with mail, and commits the store's marks
 * last. Scan reports failures by throwing, while ScanAfterPost decides whether a new post calls
 * for a scan and logs what goes wrong in it.
 */
#include "board/network/scan.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>

#include "board/common/board_log.h"
#include "board/common/error.h"
#include "board/data/ftn_store.h"
#include "board/data/message_store.h"
#include "board/network/inbound.h"
#include "board/network/message_text.h"
#include "board/network/outbound.h"
#include "board/network/packet.h"
#include "board/qwk/qwk_zip.h"

namespace board::ftn {
namespace {

namespace fs = std::filesystem;

constexpr char kTearline[] = "--- Zephyr board";
constexpr char kPid[] = "PID: Zephyr board";

std::string Hex8(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Empty lines are dropped and the last line needs no newline: "a\n\nb" gives "a" and "b".
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Writes the net with each node, a form that ParseNetNodes reads back when the stored trail is
// used again.
std::string NetNodesText(const std::vector<NetNode> &addresses) {
  std::string text;
  for (const NetNode &a : addresses) text += (text.empty() ? "" : " ") + std::to_string(a.net) + "/" + std::to_string(a.node);
  return text;
}

// SEEN-BY and PATH hold no zone or point, so comparisons with them must drop both.
NetNode TwoD(const Address &address) { return {address.net, address.node}; }

// Members are initialised in the order they are declared: settings_ must come before links_ and
// own_, which are read from it. The log function is held by reference and must outlive the
// scanner.
class Scanner {
public:
  Scanner(Board &board, const std::function<void(const std::string &)> &log)
      : board_(board), log_(log), settings_(ReadFtnSettings(board.IniFile())),
        links_(ReadLinks(board.Directory(), settings_)), own_(OwnAddresses(settings_)),
        network_(OpenFtnStore(board.Data())), now_(static_cast<int64_t>(std::time(nullptr))) {
    // Later code uses own_[0] as the default zone and the fallback address without checking.
    if (own_.empty()) throw BoardError(board.IniFile().string() + ": [ftn] has no address");
    outbound_ = board.Directory() / settings_.outbound;
  }

  ScanReport Run() {
    // The locks live until Run returns, so they cover the file writes and the commit. If one link
    // is busy, the throw destroys the vector and frees the links locked before it.
    std::vector<std::unique_ptr<LinkLock>> locks;
    for (const Link &link : links_) {
      locks.push_back(std::make_unique<LinkLock>(outbound_, own_[0].zone, link.address));
      if (locks.back()->Busy())
        throw BoardError("link " + ToString(link.address) + " is busy (binkd is talking to it): nothing scanned; scan again later");
    }
    StoreTransaction transaction(board_.Data(), Changing::NewRows()); // the network's own rows and marks only
    for (const FtnArea &area : network_->Areas()) {
      if (!area.netmail && !area.links.empty()) ScanEcho(area);
    }
    ScanNetmail();
    // Files are written before the commit, so a failed write throws before the messages are
    // committed as sent.
    WriteBundles();
    network_->NoteRun({"scan", now_, report_.messages});
    transaction.Commit();
    return report_;
  }

private:
  // Prefers this board's address in the link's zone, so each network sees its own address; the
  // first one serves other zones.
  const Address &OwnFor(const Address &link) const {
    for (const Address &address : own_)
      if (address.zone == link.zone) return address;
    return own_[0];
  }

  // Compares parsed addresses, not their text. Returns null for an address that does not parse or
  // is not configured. The pointer goes into links_, which stays unchanged after construction.
  const Link *LinkOf(const std::string &address) const {
    const auto parsed = ParseAddress(address);
    for (const Link &link : links_)
      if (parsed && link.address == *parsed) return &link;
    return nullptr;
  }

  // Names are cut to 35 bytes and the subject to 71, one below the packet's sizes, because
  // WritePacket throws on a longer field and would stop the whole run. The caller sets the text
  // and, for netmail, the attribute.
  PackedMessage Packed(const MessageRow &row, const Address &from, const Address &to) const {
    PackedMessage packed;
    packed.origNet = from.net;
    packed.origNode = from.node;
    packed.destNet = to.net;
    packed.destNode = to.node;
    packed.dateTime = PacketDate(row.posted);
    packed.to = FitBytes(row.to, 35);
    packed.from = FitBytes(row.from, 35);
    packed.subject = FitBytes(row.subject, 71);
    return packed;
  }

  std::string NewMsgid(const Address &from) {
    return ToString(from) + " " + Hex8(network_->NextSerial(static_cast<uint32_t>(now_)));
  }

  // Goes from the parent's number in the same area to its row, then to its network record. A gap
  // anywhere gives an empty string, and the message goes out without a REPLY.
  std::string ReplyMsgid(const MessageRow &row) const {
    if (row.replyTo == 0) return {};
    const auto original = board_.Data().Messages().Find(row.area, row.replyTo);
    if (!original) return {};
    const auto record = network_->ByMessage(original->id);
    return record ? record->msgid : std::string();
  }

  // Handles messages above the area's scanned mark. A row without a record was written here and
  // gets new kludges and an origin line; a row with a tossed record is passed on with its stored
  // ones.
  void ScanEcho(const FtnArea &area) {
    const std::vector<MessageRow> rows = board_.Data().Messages().After(area.area, area.scanned, "", SIZE_MAX);
    int highest = area.scanned;
    for (const MessageRow &row : rows) {
      // Raised before the skip below, so rows that are not sent also move the mark forward.
      highest = std::max(highest, row.number);
      const std::optional<FtnMessage> record = network_->ByMessage(row.id);
      if (record && !record->tossed) continue; // sent already
      MessageText text;
      text.area = area.tag;
      FtnMessage outgoing;
      // One address must stand in the MSGID, origin line and PATH of all copies, so the first
      // link's zone decides it.
      const Link *first = LinkOf(area.links.front());
      const Address &us = OwnFor(first != nullptr ? first->address : own_[0]);
      if (record) {
        // Passed on as it came, its trail grown by this board.
        text.kludges = Lines(record->kludges);
        // The text is labelled UTF-8 on the way out; a CHRS kept from its arrival would contradict
        // that.
        std::erase_if(text.kludges, [](const std::string &k) { return k.starts_with("CHRS"); });
        text.kludges.push_back("CHRS: UTF-8 4");
        text.body = row.body;
        std::vector<NetNode> seen;
        ParseNetNodes(record->seenBy, seen);
        text.seenBy.insert(seen.begin(), seen.end());
        ParseNetNodes(record->path, text.pathOrder);
      } else {
        outgoing.msgid = NewMsgid(us);
        outgoing.reply = ReplyMsgid(row);
        text.kludges.push_back("MSGID: " + outgoing.msgid);
        if (!outgoing.reply.empty()) text.kludges.push_back("REPLY: " + outgoing.reply);
        text.kludges.push_back(kPid);
        text.kludges.push_back("TZUTC: 0000");
        text.kludges.push_back("CHRS: UTF-8 4");
        text.body = row.body;
        // Otherwise the tearline would join the last line of the body.
        if (!text.body.empty() && text.body.back() != '\n') text.body += '\n';
        text.body += std::string(kTearline) + "\n * Origin: " + settings_.origin + " (" + ToString(us) + ")\n";
      }
      std::vector<const Link *> targets;
      for (const std::string &address : area.links) {
        const Link *link = LinkOf(address);
        if (link == nullptr) {
          log_("ftn: echo " + area.tag + " names link " + address + ", which [ftn] does not have");
          continue;
        }
        // Skips links that have seen the message: if SEEN-BY holds 1/100, link 21:1/100 gets no
        // copy. This also stops a message from going back to the link that listed itself there.
        if (!text.seenBy.contains(TwoD(link->address)) && TwoD(link->address) != TwoD(us)) targets.push_back(link);
      }
      text.seenBy.insert(TwoD(us));
      // Done after the choice of targets, or they would count as having seen it. Each copy then
      // names all of them, so they need not send it to one another.
      for (const Link *link : targets) text.seenBy.insert(TwoD(link->address));
      // Two equal neighbours in PATH would say nothing new, so the board is added only if it is
      // not already last.
      if (text.pathOrder.empty() || text.pathOrder.back() != TwoD(us)) text.pathOrder.push_back(TwoD(us));
      const std::string raw = JoinText(text);
      for (const Link *link : targets) {
        PackedMessage packed = Packed(row, OwnFor(link->address), link->address);
        packed.text = raw;
        Queue(*link, std::move(packed));
      }
      // Tossed messages have a record already; for them the scanned mark alone prevents a second
      // sending. New ones are recorded even if no link took them.
      if (!record) {
        outgoing.messageId = row.id;
        outgoing.area = area.area;
        outgoing.dupeKey = outgoing.msgid;
        for (const std::string &k : text.kludges) outgoing.kludges += k + "\n";
        outgoing.seenBy = NetNodesText({text.seenBy.begin(), text.seenBy.end()});
        outgoing.path = NetNodesText(text.pathOrder);
        outgoing.address = ToString(us);
        outgoing.sent = true;
        network_->Record(outgoing);
      }
    }
    network_->SetScanned(area.area, highest);
  }

  void ScanNetmail() {
    for (FtnMessage record : network_->UnsentNetmail()) {
      const auto number = network_->NumberOfMessage(record.messageId);
      const auto row = number ? board_.Data().Messages().Find(record.area, *number) : std::nullopt;
      const auto to = ParseAddress(record.address);
      // Skipped netmail is not marked as sent.
      if (!row || !to || links_.empty()) {
        if (row && !links_.empty()) log_("ftn: netmail " + std::to_string(row->number) + " has no address to go to: " + record.address);
        if (row && links_.empty()) log_("ftn: netmail " + std::to_string(row->number) + " waits: [ftn] has no link to send it by");
        continue;
      }
      // An exact match wins at once. Failing that, a link with the same zone, net and node takes
      // it, so mail for 21:1/100.5 can go through 21:1/100. Otherwise the first link carries it.
      const Link *route = &links_[0];
      for (const Link &link : links_) {
        if (link.address == *to) {
          route = &link;
          break;
        }
        if (TwoD(link.address) == TwoD(*to) && link.address.zone == to->zone) route = &link;
      }
      const Address &us = OwnFor(*to);
      MessageText text;
      std::vector<std::string> kept = Lines(record.kludges);
      // No MSGID means the addressing kludges are still to be made. INTL gets both addresses with
      // the point set to zero, so points travel apart: a recipient 21:2/5.7 adds "TOPT 7". Netmail
      // with a MSGID keeps its stored kludges.
      if (record.msgid.empty()) {
        record.msgid = NewMsgid(us);
        record.dupeKey = record.msgid;
        const Address from = us;
        kept = {"INTL " + ToString({to->zone, to->net, to->node, 0}) + " " + ToString({from.zone, from.net, from.node, 0})};
        if (from.point != 0) kept.push_back("FMPT " + std::to_string(from.point));
        if (to->point != 0) kept.push_back("TOPT " + std::to_string(to->point));
        kept.push_back("MSGID: " + record.msgid);
        kept.push_back(kPid);
        kept.push_back("TZUTC: 0000");
      }
      std::erase_if(kept, [](const std::string &k) { return k.starts_with("CHRS"); });
      kept.push_back("CHRS: UTF-8 4");
      kept.push_back("Via " + ToString(us) + " @" + PacketDate(now_) + " Zephyr board");
      text.kludges = kept;
      text.body = row->body;
      // The message names its final recipient, while the packet header made in WriteBundles names
      // the link that carries it.
      PackedMessage packed = Packed(*row, us, *to);
      packed.attribute = kAttributePrivate;
      packed.text = JoinText(text);
      Queue(*route, std::move(packed));
      // Recording also stores the new MSGID and dupe key.
      record.sent = true;
      network_->Record(record);
    }
  }

  // Counts a message once per link, so an echo post sent to three links adds three to the report.
  void Queue(const Link &link, PackedMessage packed) {
    queued_[ToString(link.address)].push_back(std::move(packed));
    ++report_.messages;
    ++report_.links[ToString(link.address)];
  }

  // Writes one packet in one zip per link. The serial names both the packet and the bundle, and
  // the header's date is in UTC.
  void WriteBundles() {
    for (auto &[address, messages] : queued_) {
      // Queue made the key from a link in links_, so the lookup leads back to that link.
      const Link &link = *LinkOf(address);
      Packet packet;
      packet.header.from = OwnFor(link.address);
      packet.header.to = link.address;
      packet.header.password = link.password;
      std::time_t now = static_cast<std::time_t>(now_);
      std::tm parts{};
      gmtime_r(&now, &parts);
      packet.header.year = static_cast<uint16_t>(parts.tm_year + 1900);
      packet.header.month = static_cast<uint16_t>(parts.tm_mon);
      packet.header.day = static_cast<uint16_t>(parts.tm_mday);
      packet.header.hour = static_cast<uint16_t>(parts.tm_hour);
      packet.header.minute = static_cast<uint16_t>(parts.tm_min);
      packet.header.second = static_cast<uint16_t>(parts.tm_sec);
      packet.messages = std::move(messages);
      const uint32_t serial = network_->NextSerial(static_cast<uint32_t>(now_));
      const std::string zip = qwk::ZipFiles({{Hex8(serial) + ".pkt", WritePacket(packet)}});
      const OutboundPlace place = PlaceOf(outbound_, own_[0].zone, link.address);
      fs::create_directories(place.directory);
      const fs::path bundle = place.directory / FreeBundleName(place.directory, serial, now_);
      // The bundle must be complete before the flow file names it, as binkd may read the flow file
      // at any moment.
      WriteAtomically(bundle, zip);
      AddToFlow(place, bundle);
      log_("ftn: " + std::to_string(packet.messages.size()) + " messages for " + address + " in " + bundle.filename().string());
    }
  }

  Board &board_;
  const std::function<void(const std::string &)> &log_;
  FtnSettings settings_;
  std::vector<Link> links_;
  std::vector<Address> own_;
  std::unique_ptr<FtnStore> network_;
  int64_t now_;
  fs::path outbound_;
  // Keyed by the address as text; links without mail have no entry and so get no bundle.
  std::map<std::string, std::vector<PackedMessage>> queued_;
  ScanReport report_;
};

} // namespace

// Cuts UTF-8 without splitting a character. text[end] is the first byte left out, and while it is
// a continuation byte the cut moves back: "aé" (61 C3 A9) cut to 2 bytes gives "a".
std::string FitBytes(const std::string &text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

ScanReport Scan(Board &board, const std::function<void(const std::string &)> &log) { return Scanner(board, log).Run(); }

// Runs a scan only if scanOnPost is set and at least one posted area is an echo. Netmail areas do
// not start one, though a scan that runs also sends waiting netmail.
void ScanAfterPost(Board &board, const std::vector<int> &areas) {
  try {
    if (!ReadFtnSettings(board.IniFile()).scanOnPost) return;
  } catch (const BoardError &) {
    return; // a damaged [ftn] is for the toss and scan to say
  }
  bool echo = false;
  for (const FtnArea &row : OpenFtnStore(board.Data())->Areas())
    echo = echo || (!row.netmail && std::find(areas.begin(), areas.end(), row.area) != areas.end());
  if (!echo) return;
  BoardLog log(board.LogFile(), 0);
  // A busy link ends up here too, as Run throws for it; the error is logged and not passed to the
  // caller.
  try {
    const ScanReport report = Scan(board, [&log](const std::string &line) { log.Host(line); });
    log.Host("ftn: scan on post: " + std::to_string(report.messages) + " messages");
  } catch (const std::exception &error) {
    // The post stands; the next scan takes it.
    log.Host(std::string("ftn: scan on post: ") + error.what());
  }
}

} // namespace board::ftn
