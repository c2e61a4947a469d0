// A module file read as an ELF file before dlopen sees it, so a file that is refused never
// runs its constructors: a shared object of this machine's class and architecture (not a
// program), every loaded segment inside the file, and the three exports defined in its
// dynamic symbol table.
#pragma once

#include <filesystem>

namespace board {

// Throws BoardError "PATH is not a module (...)" saying why.
void CheckModuleFile(const std::filesystem::path &path);

} // namespace board
