/*
 * Recognises inbound files by name and first bytes, and turns each into a list of parsed packets,
 * all or nothing: one bad member throws and the packets read before it are dropped. It also turns
 * the [ftn] settings into address and link records, reading each link's password from its own
 * file. The two halves share no state.
 */
#include "board/network/inbound.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "board/common/error.h"
#include "board/qwk/qwk_zip.h"

namespace board::ftn {
namespace {

std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Other archivers by their first bytes, named in the refusal.
std::string ArchiverOf(const std::string &bytes) {
  if (bytes.starts_with("PK\x03\x04") || bytes.starts_with("PK\x05\x06")) return "ZIP";
  if (bytes.starts_with("Rar!")) return "RAR";
  if (bytes.starts_with("\x60\xEA")) return "ARJ";
  // The mark sits at offset 2, so the size is tested first: compare() throws when the start is
  // past the end of the string.
  if (bytes.size() > 5 && bytes.compare(2, 3, "-lh") == 0) return "LHA";
  if (bytes.starts_with("7z\xBC\xAF")) return "7-Zip";
  if (bytes.starts_with("\x1A")) return "ARC";
  return "an unknown format";
}

} // namespace

std::vector<Address> OwnAddresses(const FtnSettings &settings) {
  std::vector<Address> own;
  // A setting that does not parse is left out without an error, so the result can be shorter than
  // the list in the settings.
  for (const std::string &text : settings.addresses)
    if (const auto address = ParseAddress(text)) own.push_back(*address);
  return own;
}

std::vector<Link> ReadLinks(const std::filesystem::path &boardDirectory, const FtnSettings &settings) {
  std::vector<Link> links;
  for (const FtnLinkSetting &setting : settings.links) {
    Link link;
    // A link with a bad address is kept with an all-zero one. ParseAddress refuses zone 0, so no
    // parsed address can equal it.
    link.address = ParseAddress(setting.address).value_or(Address{});
    link.host = setting.host;
    if (!setting.passwordFile.empty()) {
      const std::filesystem::path file = boardDirectory / setting.passwordFile;
      std::ifstream in(file);
      // Only the first line counts. An empty file fails here too, since getline reads nothing from
      // it.
      if (!in || !std::getline(in, link.password))
        throw BoardError("cannot read the password file of link " + setting.address + ": " + file.string());
      while (!link.password.empty() && std::isspace(static_cast<unsigned char>(link.password.back()))) link.password.pop_back();
      // Trailing white space, such as the CR of a DOS line end, is gone by now, so a space found
      // here is inside the password. The password field of a packet header has 8 bytes.
      if (link.password.size() > 8 || link.password.find(' ') != std::string::npos)
        throw BoardError("the password of link " + setting.address + " is not one word of at most 8 characters");
    }
    links.push_back(std::move(link));
  }
  return links;
}

bool IsPacketName(const std::string &name) { return name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".pkt"; }

bool IsBundleName(const std::string &name) {
  static const char *const kDays[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
  const std::string lower = Lower(name);
  const size_t dot = lower.rfind('.');
  // The extension is exactly three characters after the last dot: "1a2b3c4d.mo0" has size 12 and
  // its dot at 8, and 12 - 8 is 4.
  if (dot == std::string::npos || lower.size() - dot != 4) return false;
  const std::string day = lower.substr(dot + 1, 2);
  const char n = lower.back();
  return std::any_of(std::begin(kDays), std::end(kDays), [&](const char *d) { return day == d; }) &&
         (std::isdigit(static_cast<unsigned char>(n)) || (n >= 'a' && n <= 'z'));
}

std::vector<Packet> ReadInboundFile(const std::string &name, const std::string &bytes) {
  // Only the name marks a bare packet; any other file is judged by its bytes, and IsBundleName is
  // not asked.
  if (IsPacketName(name)) return {ReadPacket(bytes)};
  const std::string archiver = ArchiverOf(bytes);
  if (archiver != "ZIP") throw PacketError("a bundle in " + archiver + "; only ZIP bundles are taken");
  std::vector<qwk::PacketFile> files;
  try {
    qwk::UnzipLimits limits;
    limits.total = kMaxPacketBytes;
    files = qwk::UnzipEvery(bytes, limits);
  } catch (const qwk::PacketError &error) {
    // Passed on as this namespace's PacketError, the one type the header promises for a bad file.
    throw PacketError(std::string("a damaged bundle: ") + error.what());
  }
  std::vector<Packet> packets;
  for (const qwk::PacketFile &file : files) {
    // A name with a directory in it could land outside the inbound if unpacked by a tool.
    if (file.name.find_first_of("/\\:") != std::string::npos || file.name.starts_with("."))
      throw PacketError("the bundle holds a file with a path name: " + file.name);
    if (!IsPacketName(file.name)) throw PacketError("the bundle holds " + file.name + ", which is not a packet");
    try {
      packets.push_back(ReadPacket(file.bytes));
    } catch (const PacketError &error) {
      // The member's name is put in front, as the inner error comes from ReadPacket, which is
      // given only the bytes.
      throw PacketError(file.name + ": " + error.what());
    }
  }
  return packets;
}

} // namespace board::ftn
