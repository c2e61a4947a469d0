// ZIP archives of a QWK or REP packet, in memory, through libzip.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/common/error.h"
#include "board/qwk/qwk_packet.h"

namespace board::qwk {

// A packet that cannot be read; the text says why, for the caller.
class PacketError : public Error {
public:
  explicit PacketError(const std::string &why) : Error(why) {}
};

// The files as one ZIP archive (deflated; the fastest level, as a packet is made while the
// caller waits).
std::string ZipFiles(const std::vector<PacketFile> &files);

// What a packet from outside may unpack to: it could unpack to far more than it weighs, so
// the archive as a whole is held to a total, each entry to a ratio of what it unpacks to
// over what it weighs once past `ratioFrom` bytes, and to a number of entries.
struct UnzipLimits {
  size_t total = 16u << 20;
  size_t ratio = 100;
  size_t ratioFrom = 1u << 20;
  size_t count = 256;
};

// The one file of an archive whose name `wanted` accepts (the first, in the archive's
// order), unpacked a piece at a time within the limits; every entry's stated size counts
// toward the total, so the packet is refused whole when any of them lies past it. nullopt
// when no entry is wanted. Throws PacketError.
std::optional<PacketFile> UnzipOne(std::string_view archive, const std::function<bool(std::string_view)> &wanted,
                                   const UnzipLimits &limits = {});

// Every file of an archive, each unpacked within the same limits. Throws PacketError.
std::vector<PacketFile> UnzipEvery(std::string_view archive, const UnzipLimits &limits = {});

} // namespace board::qwk
