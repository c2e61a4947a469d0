// Offline mail over the board's data: a user's new messages in the areas of the combined
// set packed as a QWK packet, the offline-mail pointers moved once the packet is
// delivered, and a REP packet of replies posted in one transaction or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "board/data/board_directory.h"
#include "board/data/store.h"

namespace board {

struct OfflinePacket {
  std::string fileName; // BBSID.QWK
  std::string bytes;    // the ZIP archive
  size_t messages = 0;
  std::vector<int> areas;                   // the conferences listed, ascending
  std::vector<std::pair<int, int>> reached; // area -> the highest number packed there
  int64_t lastNotice = 0;                   // the board's answers carried, up to this one
  bool Empty() const { return messages == 0; }
};

// The user's packet: every area of the combined set the user may read, and in them the
// messages after the user's offline-mail pointer (from the first with `all`) that the
// user may see, oldest first, at most [qwk] max messages; the user's own only with
// [qwk] include own = yes. The board's answers to the user's control messages come first,
// in conference 0. `now` is Unix seconds.
OfflinePacket PackOfflineMail(Board &board, const UserRow &user, bool all, int64_t now);

// Moves the user's pointers to what the packet reached, in one transaction; a pointer
// never moves back (a packet delivered meanwhile on another node may have gone further).
// The board's answers it carried are gone with it.
void AdvanceOfflinePointers(Board &board, const UserRow &user, const OfflinePacket &packet);

struct RepOutcome {
  std::vector<std::pair<int, int>> posted; // area, number
  std::vector<std::string> problems;       // nothing was posted when there is any
  std::vector<std::string> notes;          // "reply N: ..." for what was posted otherwise than asked
};

// The replies of a REP packet, each posted in its area with the user as the sender; all
// of them in one transaction, or none when the packet or any reply is refused. A reply to
// a private message is private; one to a number the user may not read is a new message.
RepOutcome UnpackReplies(Board &board, const UserRow &user, std::string_view archive, int64_t now);

} // namespace board
