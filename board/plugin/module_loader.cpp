#include "board/plugin/module_loader.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "board/common/error.h"

namespace board {
namespace {

// dlopen maps a file's segments without comparing them with the file's length, and a
// page past the end faults (SIGBUS) at the first touch, inside dlopen or later. So a
// shared object cut short is refused before it is opened. Anything that is not a 64-bit
// ELF file is left to dlopen, which says what it is.
void CheckWhole(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char *>(&header), sizeof header)) return;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(Elf64_Phdr))
    return;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return;
  auto cut = [&](std::uintmax_t reach) {
    return BoardError(path.string() + " is not a module (cut short: " + std::to_string(size) +
                      " bytes, where its program needs " + std::to_string(reach) + ")");
  };
  const std::uintmax_t table = header.e_phoff + std::uintmax_t{header.e_phnum} * header.e_phentsize;
  if (table > size) throw cut(table);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    in.seekg(static_cast<std::streamoff>(header.e_phoff + std::uintmax_t{i} * header.e_phentsize));
    if (!in.read(reinterpret_cast<char *>(&segment), sizeof segment)) throw cut(table);
    const std::uintmax_t reach = std::uintmax_t{segment.p_offset} + segment.p_filesz;
    if (segment.p_type == PT_LOAD && (reach < segment.p_offset || reach > size)) throw cut(reach);
  }
}

} // namespace

ModuleFile::ModuleFile(const std::filesystem::path &path) : path_(path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    throw BoardError(std::filesystem::exists(path, error) ? path.string() + " is not a module file"
                                                          : "no module file " + path.string());
  CheckWhole(path);
  dlerror();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char *why = dlerror();
    throw BoardError(path.string() +
                     " is not a module (not a shared object: " + (why != nullptr ? why : "dlopen refused it") + ")");
  }
  auto symbol = [&](const char *name) {
    dlerror();
    void *address = dlsym(handle_, name);
    if (address == nullptr) {
      dlclose(handle_);
      throw BoardError(path.string() + " is not a module (it exports no " + name + ")");
    }
    return address;
  };
  variableBlock_ = static_cast<uintptr_t *>(symbol(MODULE_SYMBOL_VARIABLE_BLOCK));
  serviceSlots_ = static_cast<void **>(symbol(MODULE_SYMBOL_SERVICE_SLOTS));
  main_ = reinterpret_cast<ModuleMainFunction>(symbol(MODULE_SYMBOL_MAIN));
}

ModuleFile::~ModuleFile() { dlclose(handle_); }

} // namespace board
