// What the board keeps for its message networks, beside the messages themselves: which
// areas are echoes (their tag and links) and which takes netmail, each networked message's
// kludges, SEEN-BY and PATH, the keys that find a dupe, and what the scan has sent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/data/store.h"

namespace board {

struct FtnArea {
  int area = 0;
  std::string tag; // empty for the netmail area
  bool netmail = false;
  std::vector<std::string> links; // addresses
  int scanned = 0;                // the highest message number the scan has looked at
};

struct FtnMessage {
  int64_t messageId = 0; // the message's row in the message store
  int area = 0;
  std::string dupeKey;   // the MSGID, or "#" and a hash of header and body
  std::string msgid, reply;
  std::string kludges;   // one a line, without 0x01
  std::string seenBy, path; // "net/node net/node ..."
  std::string address;   // netmail: where it goes (or came from); echomail: its origin
  bool tossed = false;   // came in from the network
  bool sent = false;
};

struct FtnRun {
  std::string kind; // "toss" or "scan"
  int64_t at = 0;
  int messages = 0;
};

struct FtnAreaCounts {
  int area = 0;
  int tossed = 0;
  int sent = 0;
};

class FtnStore {
public:
  virtual ~FtnStore() = default;

  virtual std::vector<FtnArea> Areas() const = 0;
  // Makes the area an echo with these links (replacing its old ones), or the netmail area.
  // Throws BoardError for a tag another area has.
  virtual void SetEcho(int area, const std::string &tag, const std::vector<std::string> &links) = 0;
  virtual void SetNetmail(int area) = 0;
  virtual void SetScanned(int area, int number) = 0;

  virtual bool IsDupe(int area, const std::string &dupeKey) const = 0;
  virtual void Record(const FtnMessage &message) = 0;
  virtual std::optional<FtnMessage> ByMessage(int64_t messageId) const = 0;
  // The number in the area of the message with that MSGID; nullopt when none is there.
  virtual std::optional<int> NumberOfMsgid(int area, const std::string &msgid) const = 0;
  virtual std::vector<FtnMessage> UnsentNetmail() const = 0;
  virtual std::optional<int> NumberOfMessage(int64_t messageId) const = 0; // its number in its area
  virtual void MarkSent(int64_t messageId) = 0;
  // The row the last message post on the board's connection made.
  virtual int64_t LastPostedId() const = 0;
  // A serial for a new MSGID, never one given before on this board.
  virtual uint32_t NextSerial(uint32_t atLeast) = 0;
  virtual uint32_t LastSerial() const = 0; // 0 before the first

  virtual void NoteRun(const FtnRun &run) = 0;
  virtual std::vector<FtnRun> Runs() const = 0;
  virtual std::vector<FtnAreaCounts> Counts() const = 0;
};

// The network records of the board's store, on its connection (so a toss's messages and
// records are one transaction).
std::unique_ptr<FtnStore> OpenFtnStore(Store &store);

} // namespace board
