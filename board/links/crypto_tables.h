// OpenSSL builds its tables (every algorithm of a kind, their error strings) on the first
// use of each kind. Built once in the listener, before any fork, they are pages every node
// shares, instead of some 200 KiB that each SSH or web node would make for itself.
#pragma once

namespace board {

// Once, at start-up, for a transport that uses OpenSSL (SSH's key exchange, the web's
// WebSocket handshake and TLS). Makes no key and draws no random bytes.
void MakeCryptoTables();

} // namespace board
