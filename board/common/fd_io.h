// Whole writes to a descriptor: write(2), pwrite(2) and send(2) may take fewer bytes than
// asked (a signal, a full pipe or socket buffer), so each is called again for the rest; a
// failure leaves errno as the call set it.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace board {

// True when every byte went out; false on an error (EINTR is retried).
bool WriteAll(int fd, std::string_view bytes);
bool PwriteAll(int fd, std::string_view bytes, off_t at);
// With MSG_DONTWAIT in `flags`, a socket buffer that fills up ends the send (false, EAGAIN).
bool SendAll(int socket, std::string_view bytes, int flags);

// One line on standard error, "board: WHAT: <errno's text>", for a write that failed where
// there is no log to tell (the log itself, a file every process shares): a service's
// standard error reaches its journal, a command's the sysop.
void ReportWriteFailure(std::string_view what);

} // namespace board
