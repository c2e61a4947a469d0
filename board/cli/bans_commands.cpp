/*
 * Lists the addresses and accounts with recent failed logins, as text or as one JSON object, or
 * lifts the ban of one address. A typed address is turned into the source key the login records
 * use, and Shown turns a key back into what the sysop types. One command function does both jobs:
 * a non-empty clear takes the writing path and returns early, otherwise both lists are read and
 * printed.
 */
#include "board/cli/command_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <ctime>
#include <iostream>

#include "board/common/error.h"
#include "board/common/json.h"
#include "board/common/text.h"
#include "board/common/visible_text.h"
#include "board/data/login_records.h"
#include "board/listener/admission.h"

namespace board::cli {

namespace {

struct BansCommand {
  std::string board = ".";
  std::string clear;
  bool json = false;
};

// "v4:192.0.2.7" -> "192.0.2.7", "v6:2001:db8::/64" -> "2001:db8::/64": as the sysop types it.
std::string Shown(const std::string &source) {
  // Only the first colon ends the prefix; later ones belong to the IPv6 address. A source without
  // a colon comes back whole.
  const size_t colon = source.find(':');
  return colon == std::string::npos ? source : source.substr(colon + 1);
}

// An address as typed (IPv4, IPv6 with or without brackets or its /64) to its source key.
std::string SourceOf(std::string typed) {
  if (typed.size() > 2 && typed.front() == '[' && typed.back() == ']') typed = typed.substr(1, typed.size() - 2);
  // inet_pton takes a bare address, so the suffix goes first: 2001:db8::/64 is parsed as
  // 2001:db8::.
  if (typed.size() > 3 && typed.ends_with("/64")) typed.resize(typed.size() - 3);
  sockaddr_in v4{};
  // The text is parsed into a socket address, so the key comes from SourceKey and not from the
  // spelling: 2001:DB8::1 and 2001:db8:0::1 give the same bytes. IPv4 is tried first, then IPv6.
  v4.sin_family = AF_INET;
  if (inet_pton(AF_INET, typed.c_str(), &v4.sin_addr) == 1)
    return SourceKey(reinterpret_cast<const sockaddr *>(&v4), sizeof v4);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  if (inet_pton(AF_INET6, typed.c_str(), &v6.sin6_addr) == 1)
    return SourceKey(reinterpret_cast<const sockaddr *>(&v6), sizeof v6);
  throw BoardError("\"" + VisibleText(typed) + "\" is not an IPv4 or IPv6 address");
}

std::string Time(int64_t seconds) { return LocalTimeText(static_cast<std::time_t>(seconds)); }

void Bans(const BansCommand &command) {
  // Only a clear changes the store, so only it goes through the extra checks of OpenToWrite.
  Board board = command.clear.empty() ? Board::Open(command.board) : OpenToWrite(command.board);
  LoginRecords &records = board.Data().Logins();
  if (!command.clear.empty()) {
    const std::string source = SourceOf(command.clear);
    // Clear reports false when the source had nothing to forget; that ends as an error, before the
    // change is logged.
    if (!records.Clear(source)) throw BoardError(Shown(source) + " has no ban and no failed logins");
    LogSysopChange(board);
    if (!command.json) std::cout << Shown(source) << ": ban lifted, failed logins forgotten\n";
    return;
  }
  // One reading of the clock serves both queries and the time left, so the whole listing describes
  // the same moment.
  const int64_t now = std::time(nullptr);
  const std::vector<SourceBan> sources = records.Sources(now);
  const std::vector<AccountFailures> accounts = records.Accounts(now);
  if (command.json) {
    std::cout << "{\"sources\":[";
    for (size_t i = 0; i < sources.size(); ++i) {
      const SourceBan &one = sources[i];
      // A source can be listed for its failures alone. It counts as banned only while until lies
      // after now: until 1000 at now 940 gives 60 seconds left, and at now 1000 the ban is over,
      // with until null and 0 seconds.
      const bool banned = one.until > now;
      std::cout << (i > 0 ? "," : "") << "{\"source\":" << JsonString(Shown(one.source))
                << ",\"banned\":" << (banned ? "true" : "false")
                << ",\"until\":" << (banned ? JsonString(Time(one.until)) : std::string("null"))
                << ",\"seconds_left\":" << (banned ? one.until - now : 0) << ",\"strikes\":" << one.strikes
                << ",\"recent_failures\":" << one.recentFailures << "}";
    }
    std::cout << "],\"accounts\":[";
    for (size_t i = 0; i < accounts.size(); ++i) {
      const AccountFailures &one = accounts[i];
      std::cout << (i > 0 ? "," : "") << "{\"account\":" << JsonString(one.account)
                << ",\"recent_failures\":" << one.recentFailures
                << ",\"delay_ms\":" << AccountDelay(one.recentFailures).count() << "}";
    }
    std::cout << "]}\n";
    return;
  }
  // With both lists empty the two loops below print nothing, so this line is the whole answer.
  if (sources.empty() && accounts.empty()) std::cout << "no bans and no recent failed logins\n";
  for (const SourceBan &one : sources) {
    std::cout << Shown(one.source) << ": ";
    if (one.until > now) {
      std::cout << "banned until " << Time(one.until) << " (" << one.until - now << " s, ban " << one.strikes << ")";
    } else {
      std::cout << "not banned";
    }
    std::cout << ", " << one.recentFailures << " failed login(s) in the last "
              << kFailureWindow.count() / 60 << " minutes\n";
  }
  for (const AccountFailures &one : accounts) {
    std::cout << "account " << QuotedText(one.account) << ": " << one.recentFailures << " failed login(s) in the last "
              << kFailureWindow.count() / 60 << " minutes, next attempt waits "
              << AccountDelay(one.recentFailures).count() << " ms\n";
  }
}

} // namespace

void AddBansCommands(CLI::App &app) {
  // Static so that it outlives this function; the callback needs no capture to reach it.
  static BansCommand bans;
  CLI::App *command =
      app.add_subcommand("bans", "addresses banned for failed logins, and accounts with recent failures");
  BoardOption(command, bans.board);
  command->add_option("--clear", bans.clear, "lift the ban of ADDRESS and forget its failed logins")
      ->option_text("ADDRESS");
  command->add_flag("--json", bans.json, "as one JSON object");
  command->callback([] { Bans(bans); });
}

} // namespace board::cli
