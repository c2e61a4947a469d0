// binkd's outbound (BSO): outbound/ for the default zone, outbound.ZZZ/ for others,
// NNNNnnnn.pnt/ for a link's points; per link a flow file (.flo) naming the bundles to
// send, each line "^PATH" (deleted once sent), and NNNNnnnn.bsy while binkd talks to it.
#pragma once

#include <filesystem>
#include <string>

#include "board/network/ftn_address.h"

namespace board::ftn {

// The directory and the NNNNnnnn (or 0000PPPP) base name of a link's files.
struct OutboundPlace {
  std::filesystem::path directory;
  std::string base;
};

OutboundPlace PlaceOf(const std::filesystem::path &outbound, uint16_t defaultZone, const Address &link);
bool LinkBusy(const std::filesystem::path &outbound, uint16_t defaultZone, const Address &link);

// The link's .bsy, made as binkd makes it, so binkd leaves the link alone while the scan
// writes; removed when this goes. Busy() when binkd (or another scan) holds it.
class LinkLock {
public:
  LinkLock(const std::filesystem::path &outbound, uint16_t defaultZone, const Address &link);
  ~LinkLock();
  LinkLock(const LinkLock &) = delete;
  LinkLock &operator=(const LinkLock &) = delete;
  bool Busy() const { return !held_; }

private:
  std::filesystem::path file_;
  bool held_ = false;
};

// A bundle name "<8 hex>.<day><n>" free in the directory, for the weekday of `when`.
std::string FreeBundleName(const std::filesystem::path &directory, uint32_t serial, int64_t when);

// Writes `bytes` to `file` whole: a temporary name first, then renamed over it.
void WriteAtomically(const std::filesystem::path &file, const std::string &bytes);

// Adds "^BUNDLE" to the link's flow file (written whole, as binkd may read it at any time).
void AddToFlow(const OutboundPlace &place, const std::filesystem::path &bundle);

} // namespace board::ftn
