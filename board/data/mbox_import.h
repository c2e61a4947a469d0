// An mbox file (RFC 4155) into a message area, through GMime: MIME decoded, every charset
// converted to UTF-8, the plain-text part of each message as its body.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include "board/data/message_store.h"

namespace board {

struct ImportResult {
  size_t imported = 0;
  size_t skipped = 0; // bodies over the limits; each named on standard error
  size_t already = 0; // their Message-ID is in the area already (an earlier import of the file)
};

// All messages in one transaction: a file that cannot be read stores nothing.
// `progress` is called now and then with the count so far.
ImportResult ImportMbox(MessageStore &messages, int area, const std::filesystem::path &file,
                        const std::function<void(size_t)> &progress);

} // namespace board
