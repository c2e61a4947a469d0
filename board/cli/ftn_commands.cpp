// board ftn toss | scan | status | binkd-config | netmail: the board in a message network.
#include "board/cli/command_support.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include "board/common/board_log.h"
#include "board/common/error.h"
#include "board/data/ftn_store.h"
#include "board/data/message_store.h"
#include "board/network/inbound.h"
#include "board/network/outbound.h"
#include "board/network/scan.h"
#include "board/network/toss.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

// One record serves all the ftn subcommands. Each of them reads board; the second line of fields
// is filled and read by netmail alone.
struct FtnCommand {
  std::string board = ".";
  std::string from, to, address, subject;
};

// The returned function holds a reference to the board, so it must not outlive it; the callers
// here use it only while their local Board exists. Each line opens the log anew, under node 0.
std::function<void(const std::string &)> LogTo(Board &board) {
  return [&board](const std::string &line) { BoardLog(board.LogFile(), 0).Host(line); };
}

void Toss(const FtnCommand &command) {
  Board board = Board::Open(command.board);
  const ftn::TossReport report = ftn::Toss(board, LogTo(board));
  std::cout << "tossed " << report.messages << " messages from " << report.files << " files";
  if (report.dupes > 0) std::cout << ", " << report.dupes << " dupes refused";
  if (report.dropped > 0) std::cout << ", " << report.dropped << " of echoes this board does not take dropped";
  std::cout << "\n";
  for (const std::string &bad : report.bad) std::cout << "moved to bad/: " << bad << "\n";
  // A toss that found nothing prints its zero counts but adds no summary to the log. One bad file
  // is enough to log it, even with no message tossed.
  if (report.messages > 0 || !report.bad.empty())
    BoardLog(board.LogFile(), 0).Host("ftn: tossed " + std::to_string(report.messages) + " messages, " +
                                      std::to_string(report.bad.size()) + " files to bad/");
}

void Scan(const FtnCommand &command) {
  Board board = Board::Open(command.board);
  const ftn::ScanReport report = ftn::Scan(board, LogTo(board));
  std::cout << "scanned " << report.messages << " messages";
  for (const auto &[link, count] : report.links) std::cout << ", " << count << " for " << link;
  std::cout << "\n";
}

std::string When(int64_t at) {
  // Zero stands for a run that has not happened. Other values are seconds since the epoch shown in
  // UTC: 86400 gives "1970-01-02 00:00:00", 19 characters, well inside the buffer.
  if (at == 0) return "never";
  const std::time_t time = static_cast<std::time_t>(at);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

void Status(const FtnCommand &command) {
  Board board = Board::Open(command.board);
  const FtnSettings settings = ReadFtnSettings(board.IniFile());
  const std::unique_ptr<FtnStore> network = OpenFtnStore(board.Data());
  int64_t toss = 0, scan = 0;
  // Any kind other than "toss" counts as a scan, and a later row of the same kind replaces an
  // earlier one. A kind with no row stays 0 and prints as "never".
  for (const FtnRun &run : network->Runs()) (run.kind == "toss" ? toss : scan) = run.at;
  std::cout << "addresses: ";
  for (const std::string &address : settings.addresses) std::cout << address << " ";
  std::cout << "\nlast toss: " << When(toss) << "\nlast scan: " << When(scan) << "\n";
  const std::vector<FtnAreaCounts> counts = network->Counts();
  for (const FtnArea &area : network->Areas()) {
    // Starts afresh for each area, so one without a row in counts shows the defaults and not the
    // numbers of the area before it.
    FtnAreaCounts count;
    for (const FtnAreaCounts &c : counts)
      if (c.area == area.area) count = c;
    std::cout << "area " << area.area << " " << (area.netmail ? std::string("netmail") : "echo " + area.tag) << ": "
              << count.tossed << " tossed, " << count.sent << " sent";
    if (!area.links.empty()) {
      std::cout << ", links";
      for (const std::string &link : area.links) std::cout << " " << link;
    }
    std::cout << "\n";
  }
  // A relative setting is taken from the board's directory; an absolute one replaces it, as the
  // path operator / does.
  const fs::path outbound = board.Directory() / settings.outbound;
  const auto own = ftn::OwnAddresses(settings);
  for (const FtnLinkSetting &setting : settings.links) {
    const auto address = ftn::ParseAddress(setting.address);
    if (!address) continue;
    // The outbound place depends on the board's own zone, taken from its first address. With no
    // address of its own the link's zone stands in, so status still works where binkd-config
    // refuses.
    const ftn::OutboundPlace place = ftn::PlaceOf(outbound, own.empty() ? address->zone : own[0].zone, *address);
    int waiting = 0;
    // Counts the lines of the link's .flo file that are not empty. A missing file fails the test
    // and leaves the count at 0.
    if (std::ifstream flow(place.directory / (place.base + ".flo")); flow)
      for (std::string line; std::getline(flow, line);) waiting += line.empty() ? 0 : 1;
    std::cout << "link " << setting.address << ": " << waiting << " bundles waiting"
              << (ftn::LinkBusy(outbound, own.empty() ? address->zone : own[0].zone, *address) ? ", busy" : "") << "\n";
  }
  const fs::path bad = board.Directory() / settings.bad;
  int badFiles = 0;
  std::error_code error;
  // With the error code a missing directory gives an empty iteration instead of an exception, so
  // the report ends with 0 files.
  for (const auto &entry : fs::directory_iterator(bad, error)) {
    if (entry.path().extension() == ".reason") continue;
    ++badFiles;
    // The reason for x.pkt is the first line of x.pkt.reason; without that file the text stays
    // empty and the bad file is still listed.
    std::string reason;
    std::ifstream why(entry.path().string() + ".reason");
    std::getline(why, reason);
    std::cout << "bad/" << entry.path().filename().string() << ": " << reason << "\n";
  }
  std::cout << badFiles << " files in bad/\n";
}

// The passwords go to a file of the owner's alone, named by the configuration, never into it.
void BinkdConfig(const FtnCommand &command) {
  Board board = Board::Open(command.board);
  const FtnSettings settings = ReadFtnSettings(board.IniFile());
  const auto own = ftn::OwnAddresses(settings);
  // Later lines read own[0] for the domain's zone, so an empty list has to stop here, before any
  // file is written.
  if (own.empty()) throw BoardError(board.IniFile().string() + ": [ftn] has no address");
  const std::vector<ftn::Link> links = ftn::ReadLinks(board.Directory(), settings);
  const fs::path dir = board.Directory();
  const fs::path passwords = dir / "ftn" / "binkd.passwords";
  fs::create_directories(passwords.parent_path());
  std::string passwordText;
  for (const ftn::Link &link : links)
    if (!link.password.empty()) passwordText += ftn::ToString(link.address) + " " + link.password + "\n";
  {
    // The mask takes the group and other bits from the file as it is created, so the passwords are
    // not readable to others between the write and the permissions call after it, which sets the
    // mode to exactly 0600.
    const mode_t old = ::umask(077);
    ftn::WriteAtomically(passwords, passwordText);
    ::umask(old);
  }
  fs::permissions(passwords, fs::perms::owner_read | fs::perms::owner_write);
  // Splits at the last colon, so colons within the host stay with it: "[::]:24554" gives "[::]"
  // and "24554". For ":24554" the host is empty and the bindaddr line is left out.
  const std::string host = settings.binkp.substr(0, settings.binkp.rfind(':'));
  const std::string port = settings.binkp.substr(settings.binkp.rfind(':') + 1);
  // The text is collected here and printed at the very end, so an error on the way leaves standard
  // output empty and not half a configuration.
  std::ostringstream out;
  out << "# binkd.conf for " << board.Settings().name << ", as `board ftn binkd-config` wrote it\n";
  out << "domain fidonet " << (dir / settings.outbound).string() << " " << own[0].zone << "\n";
  out << "address";
  for (const auto &address : own) out << " " << ftn::ToString(address) << "@fidonet";
  out << "\nsysname \"" << board.Settings().name << "\"\nsysop \"Sysop\"\nlocation \"-\"\nnodeinfo 115200,TCP,BINKP\n";
  out << "iport " << port << "\n";
  if (!host.empty()) out << "bindaddr " << host << "\n";
  out << "inbound " << (dir / settings.inbound).string() << "\n";
  out << "inbound-nonsecure " << (dir / settings.inbound / "insecure").string() << "\n";
  out << "temp-inbound " << (dir / settings.inbound / "partial").string() << "\n";
  out << "log " << (board.LogFile().parent_path() / "binkd.log").string() << "\nloglevel 4\nconlog 4\npercents\n";
  out << "pid-file " << (dir / "ftn" / "binkd.pid").string() << "\n";
  out << "# the link passwords, in a file of this account's alone\npasswords " << passwords.string() << "\n";
  for (const ftn::Link &link : links) {
    out << "node " << ftn::ToString(link.address) << "@fidonet " << (link.host.empty() ? std::string("-") : link.host)
        << "\n";
  }
  if (settings.tossOnArrival) {
    // binkd runs it through the shell once a session has brought packets or bundles.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // Both paths go between single quotes inside a double-quoted exec value. A quote or backslash
    // in either could end or alter that quoting, so such a path is refused.
    for (const fs::path &path : {self, dir})
      if (path.string().find_first_of("'\"\\") != std::string::npos)
        throw BoardError("toss on arrival: binkd cannot be given the path " + path.string() + " (it holds a quote)");
    out << "exec \"'" << self.string() << "' ftn toss --board '" << dir.string()
        << "'\" *.pkt *.PKT *.su? *.mo? *.tu? *.we? *.th? *.fr? *.sa? *.SU? *.MO? *.TU? *.WE? *.TH? *.FR? *.SA?\n";
  }
  for (const fs::path &made : {dir / settings.inbound / "insecure", dir / settings.inbound / "partial", dir / settings.outbound})
    fs::create_directories(made);
  std::cout << out.str();
}

void Netmail(const FtnCommand &command) {
  // Checked before the board is opened, so a mistyped address fails without touching the board or
  // waiting for standard input.
  const auto to = ftn::ParseAddress(command.address);
  if (!to) throw BoardError("--address: \"" + command.address + "\" is not an address ZONE:NET/NODE[.POINT]");
  Board board = Board::Open(command.board);
  const std::unique_ptr<FtnStore> network = OpenFtnStore(board.Data());
  // 0 means that no netmail area was found. If several areas are marked netmail, the last one
  // listed is used.
  int area = 0;
  for (const FtnArea &row : network->Areas())
    if (row.netmail) area = row.area;
  if (area == 0) throw BoardError("the board has no netmail area (board area set N --netmail)");
  NewMessage message;
  message.area = area;
  message.from = command.from;
  message.to = command.to;
  message.subject = command.subject;
  message.isPrivate = true;
  std::ostringstream body;
  body << std::cin.rdbuf();
  message.body = body.str();
  // Carriage returns go and a last newline is added where it lacks one: "Hi\r\nBye" is stored as
  // "Hi\nBye\n". An empty body stays empty.
  std::erase(message.body, '\r');
  if (!message.body.empty() && message.body.back() != '\n') message.body += '\n';
  bool first = true;
  // The message and its destination in one transaction, so the scan never finds one without the other.
  board.Data().Messages().PostEach([&](NewMessage &next) {
    // The first call fills in the message and returns true to have it posted. The second comes
    // once it has an id, records the destination under that id and returns false, so nothing more
    // is posted.
    if (!first) {
      FtnMessage record;
      record.messageId = network->LastPostedId();
      record.area = area;
      // The key is made from the message's own id, so message 17 gets "local:17" and no two
      // messages written here share one.
      record.dupeKey = "local:" + std::to_string(record.messageId);
      record.address = ftn::ToString(*to);
      network->Record(record);
      return false;
    }
    first = false;
    next = message;
    return true;
  });
  LogSysopChange(board);
  std::cout << "netmail to " << command.to << " at " << ftn::ToString(*to) << " waits for the next scan\n";
}

} // namespace

void AddFtnCommands(CLI::App &app) {
  // Static because the options and callbacks refer to it when the command line is parsed, after
  // this function has returned.
  static FtnCommand ftn;
  CLI::App *group = app.add_subcommand("ftn", "the board in a FidoNet-technology message network");
  group->require_subcommand(1);
  auto add = [&](const char *name, const char *description, void (*run)(const FtnCommand &)) {
    CLI::App *command = group->add_subcommand(name, description);
    BoardOption(command, ftn.board);
    // run is copied, since the parameter is gone by the time the callback is called; ftn is static
    // and needs no capture.
    command->callback([run] { run(ftn); });
    return command;
  };
  add("toss", "take the packets and bundles in the inbound into the areas", Toss);
  add("scan", "pack the echoes' new messages and the netmail into the outbound", Scan);
  add("status", "the last toss and scan, counts per area and link, the bad/ directory", Status);
  add("binkd-config", "print a binkd.conf for this board's [ftn] settings", BinkdConfig);
  CLI::App *netmail = add("netmail", "write netmail (the body from standard input) for the next scan", Netmail);
  // All four are required, so CLI11 reports a missing one before the callback runs and Netmail can
  // count on each having been given.
  netmail->add_option("--from", ftn.from, "the sender's name")->required();
  netmail->add_option("--to", ftn.to, "the addressee's name")->required();
  netmail->add_option("--address", ftn.address, "the addressee's address ZONE:NET/NODE[.POINT]")->required();
  netmail->add_option("--subject", ftn.subject, "the subject")->required();
}

} // namespace board::cli
