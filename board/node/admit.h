// Whether the listener takes a connection, as the node channel carries it; the node reads
// a refusal's line to a web caller whose WebSocket came too late.
#pragma once

namespace board {

// Banned: refused by the node for the source's failed logins (login_records.h), and
// counted here for the summary.
enum class Admit { Yes, SourceFull, LoginsFull, Dropped, Banned };

// The line a refused caller reads before the listener closes the connection.
const char *RefusalText(Admit why);

} // namespace board
