// A ZIP archive that unpacks to far more than it weighs, for the tests and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qwktest {

// One deflated entry: `head`, then `mebibytes` MiB of blanks, made without unpacking it
// (each MiB is the same flushed deflate block). The headers state `statedSize` when it is
// given, else the truth, so a packet can lie about what it unpacks to.
std::string ZipBomb(const std::string &name, const std::string &head, size_t mebibytes, int64_t statedSize = -1);

} // namespace qwktest
