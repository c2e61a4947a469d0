// How many cells of a terminal a character takes: two for the East Asian wide and
// fullwidth letters and the emoji shown wide, none for a combining mark or a zero-width
// character, one for the rest. The table follows the widths the board's own terminal model
// counts (the shadow screen's), so a cursor placed by these counts lands where it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace board {

int CellWidth(uint32_t code);

// Of UTF-8 text: a byte that starts no character counts one cell, as a terminal shows it "?".
size_t CellsIn(std::string_view text);

// The byte where the text passes `cells` cells: every character before it fits whole (a
// wide one never split), with the zero-width marks that follow the last of them.
size_t ByteOfCell(std::string_view text, size_t cells);

} // namespace board
