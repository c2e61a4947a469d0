// The tests' own QWK reader and REP writer, written from the packet format alone (not from
// board's packer): a ZIP archive through libzip, CONTROL.DAT's lines, MESSAGES.DAT's
// headers and text blocks, the index files' Microsoft binary floats.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qwktest {

std::map<std::string, std::string> Unzip(std::string_view archive);
std::string Zip(const std::map<std::string, std::string> &files);

struct Control {
  std::vector<std::string> lines; // every line, CR LF taken off
  std::string boardName, place, phone, sysopLine, serialAndId, madeAt, caller;
  long messageCount = -1;
  std::vector<std::pair<int, std::string>> conferences;
  std::vector<std::string> textFiles; // the three names after the list (may be blank)
};
Control ReadControl(std::string_view bytes);

struct Header {
  char status = 0;
  std::string number, date, time, to, from, subject, password, reference, blocks;
  uint8_t active = 0;
  uint16_t conference = 0;
  uint8_t packetPlace = 0;
  uint32_t firstBlock = 0; // counted from 1, the producer block being block 1
  std::string rawText;     // the text blocks as they are
  std::vector<std::string> lines; // the text split at E3h, the last block's padding dropped
};
// Every message; the producer block is skipped. Fails the test (and returns what it read)
// on a block count that runs past the end or a file that is not whole blocks.
std::vector<Header> ReadMessages(std::string_view bytes);

double MbfToDouble(const uint8_t bytes[4]);
struct IndexRecord {
  double block;
  uint8_t conference;
};
std::vector<IndexRecord> ReadIndex(std::string_view bytes);

// A reply as a QWK reader writes it into BBSID.MSG.
struct ReplyBlock {
  char status = ' ';
  std::string conferenceField; // the 7-byte number field
  std::string to, from, subject;
  std::string reference;
  std::vector<std::string> lines;
  int blockCountAdjust = 0; // added to the true block count, to damage it
};
std::string ReplyMessages(std::string_view id, const std::vector<ReplyBlock> &replies);

} // namespace qwktest
