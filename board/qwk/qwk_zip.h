// ZIP archives of a QWK or REP packet, in memory, through libzip.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/qwk/qwk_packet.h"

namespace board::qwk {

// A packet that cannot be read; the text says why, for the caller.
class PacketError : public std::runtime_error {
public:
  explicit PacketError(const std::string &why) : std::runtime_error(why) {}
};

// The files as one ZIP archive (deflated; the fastest level, as a packet is made while the
// caller waits).
std::string ZipFiles(const std::vector<PacketFile> &files);

// Every file of an archive, at most `fileLimit` bytes each once unpacked and `countLimit`
// files (a packet from outside could unpack to far more than it weighs). Throws PacketError.
inline constexpr size_t kUnzipFileLimit = 16u << 20;
inline constexpr size_t kUnzipCountLimit = 256;
std::vector<PacketFile> UnzipFiles(std::string_view archive, size_t fileLimit = kUnzipFileLimit,
                                   size_t countLimit = kUnzipCountLimit);

} // namespace board::qwk
