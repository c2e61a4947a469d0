/*
 * Packs files into a ZIP archive held in memory and unpacks one under limits, using libzip.
 * ZipFiles lets libzip write into a memory source and reads the finished bytes back from it.
 * UnzipOne and UnzipEvery share Unzip, which checks the whole list of entries before it unpacks
 * the chosen ones. Failures while packing are thrown as SystemError, those of an archive being
 * read as PacketError. The source is declared before the archive in both directions, so it is
 * released after it.
 */
#include "board/qwk/qwk_zip.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace board::qwk {

namespace {

// Gives up one reference; libzip frees the source when the last is gone.
struct SourceFree {
  void operator()(zip_source_t *source) const { zip_source_free(source); }
};
// Drops the archive without writing it, which is what an exception halfway through needs.
struct ArchiveDiscard {
  void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct FileClose {
  void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using Source = std::unique_ptr<zip_source_t, SourceFree>;
using Archive = std::unique_ptr<zip_t, ArchiveDiscard>;

// Pairs the init and fini that a zip_error_t needs, also when an exception leaves the function.
// Text() returns a copy, so the message outlives the error it came from.
struct ErrorText {
  zip_error_t error;
  ErrorText() { zip_error_init(&error); }
  ~ErrorText() { zip_error_fini(&error); }
  std::string Text() { return zip_error_strerror(&error); }
};

} // namespace

std::string ZipFiles(const std::vector<PacketFile> &files) {
  ErrorText error;
  Source memory(zip_source_buffer_create(nullptr, 0, 0, &error.error));
  if (!memory) throw SystemError("cannot make a ZIP archive: " + error.Text());
  Archive archive(zip_open_from_source(memory.get(), ZIP_TRUNCATE, &error.error));
  if (!archive) throw SystemError("cannot make a ZIP archive: " + error.Text());
  // zip_close frees the source it wrote to: keep it, the archive's bytes are in it.
  zip_source_keep(memory.get());

  for (const PacketFile &file : files) {
    // libzip does not copy the bytes and reads them only in zip_close, so `files` must stay
    // unchanged until then.
    zip_source_t *data = zip_source_buffer(archive.get(), file.bytes.data(), file.bytes.size(), 0);
    if (data == nullptr) throw SystemError(std::string("cannot add to a ZIP archive: ") + zip_strerror(archive.get()));
    // On success the archive owns `data`; only on failure is it still ours to free. A name given
    // twice replaces the earlier entry.
    const zip_int64_t index = zip_file_add(archive.get(), file.name.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_CP437);
    if (index < 0) {
      zip_source_free(data);
      throw SystemError(std::string("cannot add to a ZIP archive: ") + zip_strerror(archive.get()));
    }
    // Level 1 is deflate's fastest setting, trading some size for time.
    zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    // A reader unpacks with the modes it finds: the caller's own, not everyone's to change.
    zip_file_set_external_attributes(archive.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(S_IFREG | 0644) << 16);
  }
  // The compressing and writing happen here. If it fails the archive is still open, and
  // ArchiveDiscard disposes of it as the exception leaves.
  if (zip_close(archive.get()) != 0) throw SystemError(std::string("cannot write a ZIP archive: ") + zip_strerror(archive.get()));
  (void)archive.release(); // zip_close freed it

  if (zip_source_open(memory.get()) != 0) throw SystemError("cannot read back a ZIP archive");
  std::string bytes;
  char buffer[65536];
  zip_int64_t got = 0;
  while ((got = zip_source_read(memory.get(), buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
  // Closed before the result is looked at, so a failed read leaves it closed as well.
  zip_source_close(memory.get());
  if (got < 0) throw SystemError("cannot read back a ZIP archive");
  return bytes;
}

namespace {

// The files `wanted` accepts (only the first of them when firstOnly), each unpacked a piece
// at a time within the limits.
std::vector<PacketFile> Unzip(std::string_view archiveBytes, const std::function<bool(std::string_view)> &wanted,
                              const UnzipLimits &limits, bool firstOnly) {
  ErrorText error;
  // The source refers to the caller's bytes without copying them, so they must last until the
  // function returns.
  Source memory(zip_source_buffer_create(archiveBytes.data(), archiveBytes.size(), 0, &error.error));
  if (!memory) throw PacketError("the packet cannot be read");
  // ZIP_CHECKCONS makes libzip compare the directory with the entries' own headers and refuse an
  // archive where they disagree.
  Archive archive(zip_open_from_source(memory.get(), ZIP_RDONLY | ZIP_CHECKCONS, &error.error));
  if (!archive) throw PacketError("the packet is not a ZIP archive");
  zip_source_keep(memory.get()); // the archive frees it when it is discarded

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // Checked before the loop, so the limit also bounds the work of walking the list.
  if (count < 0 || static_cast<size_t>(count) > limits.count) throw PacketError("the packet holds too many files");
  const std::string tooLarge = "the packet unpacks to more than " + std::to_string(limits.total >> 20) + " MB";
  // The stated sizes first, so a bomb is refused before a byte of it is unpacked.
  uint64_t stated = 0;
  // Holds indexes only. Every entry counts towards the limits, wanted or not, and the unpacking
  // waits until the whole list has passed.
  std::vector<zip_uint64_t> chosen;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_COMP_SIZE) == 0)
      throw PacketError("the packet's list of files is damaged");
    stated += stat.size;
    if (stated > limits.total) throw PacketError(tooLarge);
    // Sizes up to ratioFrom are exempt, as small files may compress very well. The division drops
    // the remainder: with a ratio limit of 100, 100,999 bytes from 1,000 give 100 and pass,
    // 101,000 give 101 and are refused. A compressed size of 0 counts as 1 to avoid dividing by
    // zero.
    if (stat.size > limits.ratioFrom && stat.size / std::max<zip_uint64_t>(stat.comp_size, 1) > limits.ratio)
      throw PacketError(std::string("the packet's ") + stat.name + " unpacks to too much for its size");
    // With firstOnly, `wanted` is not asked again after the first match, but the remaining entries
    // still go through the size checks above.
    if ((chosen.empty() || !firstOnly) && wanted(stat.name)) chosen.push_back(index);
  }

  std::vector<PacketFile> files;
  for (const zip_uint64_t index : chosen) {
    const char *name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (name == nullptr || zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0)
      throw PacketError("the packet's list of files is damaged");
    // Closed at the end of each round, or when one of the checks below throws.
    std::unique_ptr<zip_file_t, FileClose> file(zip_fopen_index(archive.get(), index, 0));
    if (!file) throw PacketError(std::string("the packet's ") + name + " cannot be unpacked");
    PacketFile out{name, {}};
    out.bytes.reserve(static_cast<size_t>(stat.size));
    // What comes out is held to the stated size as well, should the data say otherwise.
    const size_t cap = std::min<size_t>(limits.total, static_cast<size_t>(stat.size));
    char buffer[65536];
    zip_int64_t got = 0;
    while ((got = zip_fread(file.get(), buffer, sizeof buffer)) > 0) {
      // Checked before the append, so the output never grows past the cap.
      if (out.bytes.size() + static_cast<size_t>(got) > cap)
        throw PacketError(std::string("the packet's ") + name + " unpacks to more than it says");
      out.bytes.append(buffer, static_cast<size_t>(got));
    }
    // Catches the opposite case too: data that ends early leaves fewer bytes than stated, and a
    // short file is refused, not returned.
    if (got < 0 || out.bytes.size() != stat.size) throw PacketError(std::string("the packet's ") + name + " is damaged");
    files.push_back(std::move(out));
  }
  return files;
}

} // namespace

// No value means no entry was accepted; an archive that is damaged or over a limit throws instead,
// so callers can tell the two apart.
std::optional<PacketFile> UnzipOne(std::string_view archive, const std::function<bool(std::string_view)> &wanted,
                                   const UnzipLimits &limits) {
  std::vector<PacketFile> files = Unzip(archive, wanted, limits, true);
  if (files.empty()) return std::nullopt;
  return std::move(files.front());
}

// The files come in the order of the archive's directory; one bad entry fails the whole call and
// no partial list is returned.
std::vector<PacketFile> UnzipEvery(std::string_view archive, const UnzipLimits &limits) {
  return Unzip(archive, [](std::string_view) { return true; }, limits, false);
}

} // namespace board::qwk
