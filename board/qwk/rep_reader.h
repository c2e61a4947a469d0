// A reply packet (BBSID.REP) read and checked: the ZIP archive, its BBSID.MSG, block 1
// naming this board, then each reply's header and text blocks in MESSAGES.DAT's layout,
// the number field holding the conference. Whether a conference is an area the caller may
// post in is for the poster to say; everything the packet itself can get wrong is here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace board::qwk {

struct Reply {
  int conference = 0;
  std::string to, from, subject; // code page 437, QWKE lines taken in place of the cut fields
  int reference = 0;             // 0: none
  bool isPrivate = false;
  std::string text; // code page 437, lines ended by '\n'
  std::string identity; // 32 bytes: a hash of its header and text blocks as they came
};

struct RepContents {
  std::vector<Reply> replies;
  // One line per fault, "reply N: why" or a line for the whole packet. The packet is
  // usable only when this is empty.
  std::vector<std::string> problems;
};

// `id` is the board's QWK id; never throws for what the packet holds.
RepContents ReadRep(std::string_view archive, std::string_view id);
// The same over BBSID.MSG's bytes, unzipped already.
RepContents ReadRepMessages(std::string_view messages, std::string_view id);

} // namespace board::qwk
