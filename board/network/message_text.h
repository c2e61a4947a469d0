// A packed message's text: the AREA line, the kludges (lines that start with 0x01), the
// body with its tearline and origin line, then SEEN-BY and PATH. Lines end with CR.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board/network/ftn_address.h"

namespace board::ftn {

struct MessageText {
  std::string area;                  // empty for netmail
  std::vector<std::string> kludges;  // without the 0x01, PATH excluded
  std::string body;                  // lines ended by "\n", tearline and origin included
  std::set<NetNode> seenBy;          // sorted, as it is written
  std::vector<NetNode> pathOrder;    // PATH in the order it grew
};

MessageText SplitText(std::string_view raw);
// The value of the first kludge `name` ("MSGID" finds "MSGID: 21:1/100 1a2b3c4d").
std::optional<std::string> Kludge(const std::vector<std::string> &kludges, std::string_view name);

// The packet's text for `text`: body lines as CR, SEEN-BY sorted and PATH as it grew.
std::string JoinText(const MessageText &text);

// "SEEN-BY: " lines' addresses: the net written once per run, lines kept under 80.
std::vector<std::string> NetNodeLines(const std::vector<NetNode> &addresses, std::string_view prefix);
// Adds "net/node node ..." to `into`, taking a bare node as of the last net.
void ParseNetNodes(std::string_view text, std::vector<NetNode> &into);

// The text in UTF-8 from the charset its CHRS kludge names (CP437 when none, or one this
// board does not know, which sets `unknown`).
std::string ToUtf8(std::string_view text, std::string_view chrs, bool &unknown);

} // namespace board::ftn
