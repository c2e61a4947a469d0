/*
 * Maps a link's address to its directory and base name in the outbound tree, and builds the busy,
 * bundle and flow files on that. A writer takes the link's lock first, then picks a free bundle
 * name, writes the bundle and adds it to the flow file last. That order matters: the name check
 * and the flow rewrite each take several steps, and only the lock keeps others out between them.
 */
#include "board/network/outbound.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "board/common/fd_io.h"
#include "board/common/error.h"

namespace board::ftn {
namespace {

namespace fs = std::filesystem;

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

} // namespace

// With default zone 21, link 2:5020/1042.5 gives directory outbound.002/139c0412.pnt and base
// 00000005; without the point it gives outbound.002 and 139c0412.
OutboundPlace PlaceOf(const fs::path &outbound, uint16_t defaultZone, const Address &link) {
  fs::path directory = outbound;
  if (link.zone != defaultZone) directory = outbound.string() + "." + Hex(link.zone, 3);
  const std::string netNode = Hex(link.net, 4) + Hex(link.node, 4);
  if (link.point != 0) return {directory / (netNode + ".pnt"), Hex(link.point, 8)};
  return {directory, netNode};
}

bool LinkBusy(const fs::path &outbound, uint16_t defaultZone, const Address &link) {
  const OutboundPlace place = PlaceOf(outbound, defaultZone, link);
  return fs::exists(place.directory / (place.base + ".bsy"));
}

LinkLock::LinkLock(const fs::path &outbound, uint16_t defaultZone, const Address &link) {
  const OutboundPlace place = PlaceOf(outbound, defaultZone, link);
  fs::create_directories(place.directory);
  file_ = place.directory / (place.base + ".bsy");
  // O_EXCL makes the test and the claim one step: the open fails if the file exists already.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // An open that fails for another reason also reads as Busy().
  if (fd < 0) return;
  const std::string pid = std::to_string(::getpid()) + "\n";
  // The lock is the file itself; its PID is for whoever finds it left behind.
  if (!WriteAll(fd, pid)) ReportWriteFailure("cannot write the PID into " + file_.string());
  ::close(fd);
  held_ = true;
}

LinkLock::~LinkLock() {
  // A lock that was not obtained belongs to someone else, so its file must stay.
  if (!held_) return;
  std::error_code ignored;
  fs::remove(file_, ignored);
}

// Tries 0 to 9, then a to z, so one serial has 36 names per weekday (in UTC). The name is not
// reserved.
std::string FreeBundleName(const fs::path &directory, uint32_t serial, int64_t when) {
  static const char *const kDays[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
  const std::time_t time = static_cast<std::time_t>(when);
  std::tm parts{};
  gmtime_r(&time, &parts);
  const std::string stem = Hex(serial, 8) + "." + kDays[parts.tm_wday];
  const char *const kEnds = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (const char *end = kEnds; *end != '\0'; ++end) {
    const std::string name = stem + *end;
    if (!fs::exists(directory / name)) return name;
  }
  throw BoardError("no free bundle name for " + stem + "? in " + directory.string());
}

void WriteAtomically(const fs::path &file, const std::string &bytes) {
  // The temporary file sits beside the target, so the rename stays within one filesystem; the PID
  // keeps two processes apart.
  const fs::path partial = file.string() + "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error shows in the test below.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      throw BoardError("cannot write " + file.string());
    }
  }
  std::error_code error;
  fs::rename(partial, file, error);
  if (error) {
    fs::remove(partial, error);
    throw BoardError("cannot write " + file.string());
  }
}

void AddToFlow(const OutboundPlace &place, const fs::path &bundle) {
  const fs::path flow = place.directory / (place.base + ".flo");
  std::string text;
  if (std::ifstream in(flow); in) {
    std::ostringstream old;
    old << in.rdbuf();
    text = old.str();
    // Without this, an unfinished last line would run into the new entry.
    if (!text.empty() && text.back() != '\n') text += '\n';
  }
  text += "^" + fs::absolute(bundle).string() + "\n";
  WriteAtomically(flow, text);
}

} // namespace board::ftn
