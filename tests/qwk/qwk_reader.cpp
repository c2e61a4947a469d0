/*
 * Reads QWK packets and writes reply packets for the tests. Unzip turns an archive into a map of
 * files, whose contents go to ReadControl, ReadMessages or ReadIndex; in the other direction
 * ReplyMessages builds the message file and Zip wraps it. Damaged input is mostly reported as a
 * test failure while the reader returns what it has, though a number field that holds no number
 * makes the standard conversion throw. The functions keep no state between calls.
 */
#include "tests/qwk/qwk_reader.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qwktest {

std::map<std::string, std::string> Unzip(std::string_view archive) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller; libzip reads straight from it, so the archive's bytes
  // must stay alive until the discard below.
  zip_source_t *source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t *zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    // libzip takes over the source only when the open succeeds, so after a failure it has to be
    // freed here.
    zip_source_free(source);
    throw std::runtime_error("not a zip archive");
  }
  std::map<std::string, std::string> files;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string bytes(stat.size, '\0');
    zip_file_t *file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    const zip_int64_t got = zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(got, static_cast<zip_int64_t>(stat.size)) << stat.name;
    files[stat.name] = bytes;
  }
  zip_discard(zip);
  return files;
}

std::string Zip(const std::map<std::string, std::string> &files) {
  // A writable array, because mkstemp replaces the X's in place with the name it created.
  char path[] = "/tmp/qwktest-XXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  int error = 0;
  zip_t *zip = zip_open(path, ZIP_TRUNCATE, &error);
  for (const auto &[name, bytes] : files) {
    // libzip reads the buffer only at zip_close, so the loop must bind by reference: a copy made
    // for each pass would be gone by then.
    zip_file_add(zip, name.c_str(), zip_source_buffer(zip, bytes.data(), bytes.size(), 0), 0);
  }
  // Writes the archive to the path, so it has to come before the file is read back.
  zip_close(zip);
  std::string out;
  if (FILE *f = std::fopen(path, "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  std::remove(path);
  return out;
}

Control ReadControl(std::string_view bytes) {
  Control control;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    EXPECT_NE(end, std::string_view::npos) << "CONTROL.DAT's last line has no CR LF";
    // With the end set to the size, start moves past it below and the loop stops.
    if (end == std::string_view::npos) end = bytes.size();
    control.lines.emplace_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  const auto &l = control.lines;
  // The fixed part is 11 lines, the last of them the conference count. On this early return
  // messageCount keeps its -1.
  if (l.size() < 11) {
    ADD_FAILURE() << "CONTROL.DAT has " << l.size() << " lines";
    return control;
  }
  control.boardName = l[0];
  control.place = l[1];
  control.phone = l[2];
  control.sysopLine = l[3];
  control.serialAndId = l[4];
  control.madeAt = l[5];
  control.caller = l[6];
  control.messageCount = std::stol(l[9]);
  const long count = std::stol(l[10]) + 1;
  size_t at = 11;
  for (long i = 0; i < count && at + 1 < l.size(); ++i, at += 2) control.conferences.emplace_back(std::stoi(l[at]), l[at + 1]);
  for (; at < l.size(); ++at) control.textFiles.push_back(l[at]);
  return control;
}

std::vector<Header> ReadMessages(std::string_view bytes) {
  std::vector<Header> out;
  EXPECT_EQ(bytes.size() % 128, 0u) << "MESSAGES.DAT is not whole blocks";
  // Counted from 0 here, while firstBlock and the index files count from 1; hence the + 1 further
  // down.
  size_t block = 1; // the producer block
  const size_t total = bytes.size() / 128;
  while (block < total) {
    const std::string_view h = bytes.substr(block * 128, 128);
    Header m;
    auto field = [&](size_t at, size_t n) {
      std::string text(h.substr(at, n));
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return text;
    };
    m.status = h[0];
    m.number = field(1, 7);
    m.date = field(8, 8);
    m.time = field(16, 5);
    m.to = field(21, 25);
    m.from = field(46, 25);
    m.subject = field(71, 25);
    m.password = field(96, 12);
    m.reference = field(108, 8);
    m.blocks = field(116, 6);
    m.active = static_cast<uint8_t>(h[122]);
    // Low byte first: 0x2C, 0x01 gives 300. The casts to unsigned keep a byte of 0x80 or more from
    // spreading its sign over the other bits.
    m.conference = static_cast<uint16_t>(static_cast<uint8_t>(h[123]) | static_cast<uint8_t>(h[124]) << 8);
    m.packetPlace = static_cast<uint8_t>(h[125]);
    m.firstBlock = static_cast<uint32_t>(block + 1);
    const size_t count = std::stoul(m.blocks);
    // The count includes the header. A 0 would wrap in count - 1 and never move the loop on.
    if (count < 1 || block + count > total) {
      ADD_FAILURE() << "message at block " << block + 1 << " has a block count of " << m.blocks;
      return out;
    }
    m.rawText = std::string(bytes.substr((block + 1) * 128, (count - 1) * 128));
    // A view into m.rawText, so it must not be used after m is moved into the result.
    std::string_view text = m.rawText;
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      // Without the cast, a signed char could never equal 0xE3.
      if (static_cast<uint8_t>(text[i]) != 0xE3) continue;
      m.lines.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
    // Keeps a last line that has no end byte. Text that ends in E3h leaves start at the size, so
    // no extra empty line appears.
    if (start < text.size()) m.lines.emplace_back(text.substr(start));
    out.push_back(std::move(m));
    block += count;
  }
  return out;
}

double MbfToDouble(const uint8_t b[4]) {
  if (b[3] == 0) return 0.0;
  const uint32_t mantissa = (static_cast<uint32_t>(b[2] | 0x80) << 16) | static_cast<uint32_t>(b[1]) << 8 | b[0];
  // The exponent is biased by 128 and the mantissa is read as a 24-bit integer, together 152.
  // Bytes 0, 0, 0x40, 0x82 give 0xC00000 times 2^-22, which is 3.
  const double value = std::ldexp(static_cast<double>(mantissa), static_cast<int>(b[3]) - 152);
  return (b[2] & 0x80) != 0 ? -value : value;
}

std::vector<IndexRecord> ReadIndex(std::string_view bytes) {
  EXPECT_EQ(bytes.size() % 5, 0u) << "an index file is not whole 5-byte records";
  std::vector<IndexRecord> out;
  for (size_t at = 0; at + 5 <= bytes.size(); at += 5) {
    const auto *record = reinterpret_cast<const uint8_t *>(bytes.data() + at);
    out.push_back({MbfToDouble(record), record[4]});
  }
  return out;
}

std::string ReplyMessages(std::string_view id, const std::vector<ReplyBlock> &replies) {
  std::string out(128, ' ');
  // The id must fit in the 128 bytes of this first block.
  std::memcpy(out.data(), id.data(), id.size());
  for (const ReplyBlock &reply : replies) {
    std::string text;
    for (const std::string &line : reply.lines) text += line + '\xE3';
    // Rounds up: 22 bytes take one block, 129 take two, and a reply without lines takes none.
    const size_t textBlocks = (text.size() + 127) / 128;
    text.resize(textBlocks * 128, ' ');
    std::string header(128, ' ');
    // Replaces as many bytes as it inserts, so the header stays at 128: a long value is cut to its
    // field and a short one leaves spaces behind it.
    auto put = [&](size_t at, size_t n, std::string_view value) { header.replace(at, std::min(n, value.size()), value.substr(0, n)); };
    header[0] = reply.status;
    // A reply carries its conference here, in the field where a downloaded message has its number.
    put(1, 7, reply.conferenceField);
    put(8, 8, "12-23-26");
    put(16, 5, "15:30");
    put(21, 25, reply.to);
    put(46, 25, reply.from);
    put(71, 25, reply.subject);
    put(108, 8, reply.reference);
    // The cast to long lets a negative adjustment give a small or negative count instead of
    // wrapping to a huge one.
    put(116, 6, std::to_string(static_cast<long>(textBlocks) + 1 + reply.blockCountAdjust));
    header[122] = '\xE1';
    header[123] = header[124] = 0;
    out += header + text;
  }
  return out;
}

} // namespace qwktest
