/*
 * Decides from a file's bytes alone whether it can be loaded as a module. CheckModuleFile reads
 * the file into a File, then goes from the ELF header to the program headers and on to the section
 * headers and dynamic symbols, throwing at the first thing that does not fit. Each step relies on
 * the one before: File::Holds must have accepted a range before File::At copies a record out of
 * it.
 */
#include "board/plugin/module_exports.h"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "board/common/error.h"
#include "host/binding.h"

namespace board {
namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Shdr = ElfW(Shdr);
using Sym = ElfW(Sym);
using Dyn = ElfW(Dyn);

// A module is small; a file beyond this is no module of ours and is not read whole.
constexpr std::uintmax_t kLargestModule = 64u * 1024 * 1024;

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#else
constexpr int kMachine = -1; // unknown: the architecture is left to dlopen
#endif
// The pointer size of this build tells which ELF class dlopen can take into the process.
constexpr unsigned char kClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;

class File {
public:
  explicit File(const std::filesystem::path &path) : path_(path) {}
  std::string bytes;

  [[noreturn]] void Refuse(const std::string &why) const {
    throw BoardError(path_.string() + " is not a module (" + why + ")");
  }
  // `count` records of `size` bytes at `offset`, all inside the file.
  bool Holds(std::uintmax_t offset, std::uintmax_t size, std::uintmax_t count = 1) const {
    // Dividing keeps the sum below from wrapping round to a small number when a header holds huge
    // values. For example, 3 records of 56 bytes at offset 64 need a file of at least 232 bytes.
    if (size != 0 && count > (std::uintmax_t(-1) - offset) / size) return false;
    return offset + size * count <= bytes.size();
  }
  // Copies the record out, since an offset taken from the file need not be aligned for T. It
  // checks no bounds itself; the caller asks Holds first.
  template <typename T> T At(std::uintmax_t offset) const {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }

private:
  std::filesystem::path path_;
};

} // namespace

void CheckModuleFile(const std::filesystem::path &path) {
  File file(path);
  std::error_code error;
  // The size is checked before any memory is set aside for the contents.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) file.Refuse("not a shared object: cannot read it");
  if (size > kLargestModule) file.Refuse("not a shared object: " + std::to_string(size) + " bytes is too large");
  // One read of the known size: a byte-wise copy took most of a module entry's time.
  std::ifstream in(path, std::ios::binary);
  file.bytes.resize(static_cast<size_t>(size));
  in.read(file.bytes.data(), static_cast<std::streamsize>(size));
  file.bytes.resize(static_cast<size_t>(in.gcount())); // a file cut short meanwhile is judged as it is

  // The length comes first, so that neither the comparison nor the header copy reads past a short
  // or empty file. A file that could not be opened has no bytes here and is refused too.
  if (!file.Holds(0, sizeof(Ehdr)) || std::memcmp(file.bytes.data(), ELFMAG, SELFMAG) != 0)
    file.Refuse("not a shared object: not an ELF file");
  const auto header = file.At<Ehdr>(0);
  // Header layouts differ between the classes, so this comes before any offset in the header is
  // used.
  if (header.e_ident[EI_CLASS] != kClass)
    file.Refuse(std::string("not a shared object of this machine: ") +
                (header.e_ident[EI_CLASS] == ELFCLASS32 ? "32-bit" : "64-bit"));
  if (kMachine >= 0 && header.e_machine != kMachine)
    file.Refuse("not a shared object of this machine: architecture " + std::to_string(header.e_machine));
  if (header.e_type != ET_DYN) file.Refuse("not a shared object: ELF type " + std::to_string(header.e_type));

  // The loop steps by sizeof(Phdr), which is right only if the file's own entry size is the same.
  if (header.e_phentsize != sizeof(Phdr) || !file.Holds(header.e_phoff, sizeof(Phdr), header.e_phnum))
    file.Refuse("cut short: " + std::to_string(size) + " bytes, where its program headers need more");
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    const auto segment = file.At<Phdr>(header.e_phoff + std::uintmax_t{i} * sizeof(Phdr));
    // A program built position-independent is ET_DYN too; its dynamic section says PIE.
    if (segment.p_type == PT_DYNAMIC && file.Holds(segment.p_offset, segment.p_filesz)) {
      // The bound leaves out a partial entry at the end; DT_NULL ends the list earlier, whatever
      // bytes follow it.
      for (std::uintmax_t at = 0; at + sizeof(Dyn) <= segment.p_filesz; at += sizeof(Dyn)) {
        const auto entry = file.At<Dyn>(segment.p_offset + at);
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_PIE) != 0) file.Refuse("not a shared object: a program");
      }
    }
    // dlopen maps segments without comparing them with the file's length, and a page past
    // the end faults (SIGBUS) at the first touch.
    if (segment.p_type == PT_LOAD && !file.Holds(segment.p_offset, segment.p_filesz))
      file.Refuse("cut short: " + std::to_string(size) + " bytes, where its program needs " +
                  std::to_string(std::uintmax_t{segment.p_offset} + segment.p_filesz));
  }

  // The symbol table is found through the section headers, so a file stripped of them is refused
  // here.
  if (header.e_shentsize != sizeof(Shdr) || !file.Holds(header.e_shoff, sizeof(Shdr), header.e_shnum))
    file.Refuse("not a shared object: its section headers are missing");
  std::string_view names[3] = {MODULE_SYMBOL_VARIABLE_BLOCK, MODULE_SYMBOL_SERVICE_SLOTS, MODULE_SYMBOL_MAIN};
  bool found[3] = {};
  bool hasDynamicSymbols = false;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    const auto section = file.At<Shdr>(header.e_shoff + std::uintmax_t{i} * sizeof(Shdr));
    // For a dynamic symbol table, sh_link is the index of the section with its names; it must be
    // below e_shnum for the next copy to stay inside the checked headers.
    if (section.sh_type != SHT_DYNSYM || section.sh_entsize != sizeof(Sym) || section.sh_link >= header.e_shnum)
      continue;
    const auto strings = file.At<Shdr>(header.e_shoff + std::uintmax_t{section.sh_link} * sizeof(Shdr));
    if (!file.Holds(section.sh_offset, section.sh_size) || !file.Holds(strings.sh_offset, strings.sh_size)) continue;
    hasDynamicSymbols = true;
    const std::string_view table(file.bytes.data() + strings.sh_offset, strings.sh_size);
    for (std::uintmax_t at = 0; at + sizeof(Sym) <= section.sh_size; at += sizeof(Sym)) {
      const auto symbol = file.At<Sym>(section.sh_offset + at);
      const int binding = ELF64_ST_BIND(symbol.st_info);
      // An undefined symbol is one the module imports, and a local one is out of dlsym's reach, so
      // neither counts as an export. A name offset beyond the string table is passed over.
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
          symbol.st_name >= table.size())
        continue;
      // If no NUL follows, find gives npos and substr stops at the table's end.
      const std::string_view name = table.substr(symbol.st_name, table.find('\0', symbol.st_name) - symbol.st_name);
      // A name once found stays found, over all symbols and tables.
      for (int n = 0; n < 3; ++n) found[n] = found[n] || name == names[n];
    }
  }
  if (!hasDynamicSymbols) file.Refuse("not a shared object: no dynamic symbol table");
  // The message names the first missing export in the order of `names`.
  for (int n = 0; n < 3; ++n)
    if (!found[n]) file.Refuse("it exports no " + std::string(names[n]));
}

} // namespace board
