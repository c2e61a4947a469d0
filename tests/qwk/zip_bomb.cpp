/*
 * Writes a one-file ZIP by hand whose content is a given head followed by any number of MiB of
 * blanks, without ever holding those blanks in full. One MiB is compressed once and its output
 * repeated, the checksum is worked out the same way, and the headers are then laid around the
 * data. The stated size can be made to differ from the true one.
 */
#include "tests/qwk/zip_bomb.h"

#include <zlib.h>

#include <string_view>

namespace qwktest {

namespace {

// Low byte first, as ZIP wants: 0x21 goes out as 21 00.
void Put16(std::string &out, unsigned value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string &out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// There is a single deflate call and no loop, so the buffer must hold the whole output; the 4096
// spare bytes cover input that does not shrink.
std::string Deflate(z_stream &stream, std::string_view in, int flush) {
  std::string out(in.size() + 4096, '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, flush);
  out.resize(out.size() - stream.avail_out);
  return out;
}

} // namespace

std::string ZipBomb(const std::string &name, const std::string &head, size_t mebibytes, int64_t statedSize) {
  z_stream stream{};
  // Negative window bits give raw deflate, the form a ZIP entry holds. It carries no checksum or
  // length of its own, so repeating a block does not upset it.
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  const std::string blanks(1u << 20, ' ');
  std::string data = Deflate(stream, head, Z_FULL_FLUSH);
  // A full flush forgets the window, so every later MiB deflates to the same bytes.
  const std::string block = Deflate(stream, blanks, Z_FULL_FLUSH);
  data.reserve(data.size() + block.size() * mebibytes + 16);
  for (size_t i = 0; i < mebibytes; ++i) data += block;
  data += Deflate(stream, {}, Z_FINISH);
  deflateEnd(&stream);

  uLong crc = crc32(0, reinterpret_cast<const Bytef *>(head.data()), static_cast<uInt>(head.size()));
  const uLong blanksCrc = crc32(0, reinterpret_cast<const Bytef *>(blanks.data()), static_cast<uInt>(blanks.size()));
  // The checksum matches the true content even when the stated size does not.
  for (size_t i = 0; i < mebibytes; ++i) crc = crc32_combine(crc, blanksCrc, static_cast<z_off_t>(blanks.size()));
  const auto size = statedSize >= 0 ? static_cast<uint32_t>(statedSize)
                                    : static_cast<uint32_t>(head.size() + mebibytes * blanks.size());

  // The local header and the directory entry share these fields in this order, so both state the
  // same size.
  std::string common;
  Put16(common, 20); // version needed
  Put16(common, 0);  // flags
  Put16(common, 8);  // deflated
  Put16(common, 0);  // time
  Put16(common, 0x21); // 1980-01-01
  Put32(common, static_cast<uint32_t>(crc));
  Put32(common, static_cast<uint32_t>(data.size()));
  Put32(common, size);
  Put16(common, static_cast<unsigned>(name.size()));
  Put16(common, 0); // extra

  std::string out;
  Put32(out, 0x04034b50);
  out += common + name + data;
  const auto directoryAt = static_cast<uint32_t>(out.size());
  Put32(out, 0x02014b50);
  Put16(out, 20); // made by
  out += common;
  Put16(out, 0); // comment
  Put16(out, 0); // disk
  Put16(out, 0); // internal attributes
  Put32(out, 0); // external attributes
  Put32(out, 0); // local header at
  out += name;
  const auto directorySize = static_cast<uint32_t>(out.size() - directoryAt);
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, 1);
  Put32(out, directorySize);
  Put32(out, directoryAt);
  Put16(out, 0);
  return out;
}

} // namespace qwktest
