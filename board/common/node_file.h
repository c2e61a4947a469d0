// ZEPHYR.ON, the node activity file the modules write (its layout is in host/binding.h):
// read for the sysop, and emptied for nodes that left a text behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

// The activity text of nodes 1..nodeCount in UTF-8; "" where the record is empty or the
// file does not reach it. Control bytes show as blanks: the file is shared with other
// programs, and what is in it must not steer the sysop's terminal.
std::vector<std::string> ReadNodeActivity(const std::filesystem::path &file, int nodeCount);

// The node whose record the file stops inside (the file was cut short); nullopt when it
// holds whole records only, or is not there.
std::optional<int> CutRecord(const std::filesystem::path &file);

// Empties the record of every node from 1 to nodeCount that no process holds, writing it
// out in full where the file stops short of it; returns the nodes that held a text. A
// missing file is left alone (the modules make it when they need it).
std::vector<int> CleanNodeRecords(const std::filesystem::path &systemDir, int nodeCount);

// Empties node `number`'s record, as a node does when it is taken and when it is left, so
// an activity text left by a node that was killed does not outlive it. A missing file, or
// one too short to hold the record, is left alone.
void ClearNodeRecord(const std::filesystem::path &systemDir, int number);

// Writes `text` (code page 437, cut to the record's text) as node `number`'s record, as a
// module does: the board's own screens say what the caller does there. A missing file is
// made as long as `nodeCount` records; a failed write leaves the old text.
void WriteNodeRecord(const std::filesystem::path &systemDir, int number, int nodeCount, std::string_view text);

// The board's own activity texts, beside the modules' ones.
inline constexpr char kAtTheMenu[] = "At the menu";
inline constexpr char kReadingMessages[] = "Reading messages";
inline constexpr char kWritingMessage[] = "Writing a message";
inline constexpr char kOfflineTransfer[] = "Offline mail transfer";

} // namespace board
