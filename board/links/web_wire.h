// The bytes of a browser's connection: as they come on the socket, or through TLS when
// board.ini names a certificate and key ([serve] web tls cert, web tls key). Both are
// non-blocking; a read or write that cannot go on now fails with EAGAIN, and Wants()
// says what to wait for on the socket before trying again (TLS may need to write in
// order to read, or the other way round).
#pragma once

#include <openssl/ssl.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace board {

// The server side of TLS 1.2 and later, from a PEM certificate (chain) and its key.
class TlsContext {
public:
  // Throws BoardError (one line) when a file cannot be read, the key may be read by
  // other users or has a passphrase, or the two do not belong together.
  TlsContext(const std::filesystem::path &certificate, const std::filesystem::path &key);
  ~TlsContext();
  TlsContext(const TlsContext &) = delete;
  TlsContext &operator=(const TlsContext &) = delete;

  SSL_CTX *Get() const { return context_; }

private:
  SSL_CTX *context_ = nullptr;
};

class WebWire {
public:
  virtual ~WebWire() = default; // the socket stays open: CloseWire closes it
  int Fd() const { return socket_; }
  // > 0 bytes, 0 at the end of the connection, -1 with errno (EAGAIN: wait for Wants()).
  virtual ssize_t Read(char *buffer, size_t size) = 0;
  virtual ssize_t Write(const char *bytes, size_t size) = 0;
  short Wants() const { return wants_; } // POLLIN or POLLOUT
  // Bytes already taken off the socket and not yet read (a poll would not see them).
  virtual bool Buffered() const { return false; }
  // Tells the other end that nothing more comes (TLS's close_notify), without waiting.
  virtual void Finish() {}

protected:
  explicit WebWire(int socket) : socket_(socket) {}
  int socket_;
  short wants_ = 0;
};

std::unique_ptr<WebWire> PlainWire(int socket);

// The TLS handshake on `socket`, waited for until `deadline` with `waitMask` (a stop
// request ends it); nullptr when it failed, with the reason in `why`.
std::unique_ptr<WebWire> AcceptTls(int socket, const TlsContext &context, std::chrono::steady_clock::time_point deadline,
                                   const sigset_t *waitMask, bool (*stopRequested)(), std::string &why);

} // namespace board
