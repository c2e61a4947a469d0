/*
 * Carries a browser connection's bytes either straight over the socket or through OpenSSL, behind
 * one read and write interface. Both wires report a call that cannot go on as -1 with errno and
 * leave in wants_ the poll event to wait for, so a caller's loop need not know which one it holds.
 * A TLS wire comes out of AcceptTls, which drives the handshake to its end first, with a context
 * that has already checked its certificate and key. OpenSSL's error queue belongs to the thread,
 * not the connection, so failure paths here empty it before it can colour a later call's result.
 */
#include "board/links/web_wire.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/common/error.h"
#include "board/links/polled_link.h"

namespace board {

namespace {

using Clock = std::chrono::steady_clock;

// The library's reason for the last failure, one line; its error queue is left empty.
std::string TlsReason() {
  // Peeks at the newest entry before clearing, because clearing wipes the whole queue. Anything
  // else that needs the code, such as the mismatch test in the TlsContext constructor, has to look
  // before this is called.
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "no reason given";
  const char *reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

// Masks off the file type bits and leaves four octal digits: a regular file's 0100644 becomes
// "0644".
std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// wants_ is set before each call, so it already names the right event when recv or send fails with
// EAGAIN.
class Plain final : public WebWire {
public:
  explicit Plain(int socket) : WebWire(socket) {}
  ssize_t Read(char *buffer, size_t size) override {
    wants_ = POLLIN;
    return ::recv(socket_, buffer, size, 0);
  }
  ssize_t Write(const char *bytes, size_t size) override {
    wants_ = POLLOUT;
    // Without MSG_NOSIGNAL, writing to a connection the browser has closed would raise SIGPIPE,
    // which by default ends the process; with it, send just fails with EPIPE.
    return ::send(socket_, bytes, size, MSG_NOSIGNAL);
  }
};

// Owns the SSL object but not the socket: SSL_set_fd attaches the descriptor without handing over
// its closing, so SSL_free leaves it open. Copying is ruled out because two owners would free the
// same SSL.
class Tls final : public WebWire {
public:
  Tls(int socket, SSL *ssl) : WebWire(socket), ssl_(ssl) {}
  ~Tls() override { SSL_free(ssl_); }
  Tls(const Tls &) = delete;
  Tls &operator=(const Tls &) = delete;

  ssize_t Read(char *buffer, size_t size) override {
    size_t got = 0;
    if (SSL_read_ex(ssl_, buffer, size, &got) == 1) return static_cast<ssize_t>(got);
    return Failed(SSL_get_error(ssl_, 0), true);
  }
  ssize_t Write(const char *bytes, size_t size) override {
    size_t sent = 0;
    if (SSL_write_ex(ssl_, bytes, size, &sent) == 1) return static_cast<ssize_t>(sent);
    return Failed(SSL_get_error(ssl_, 0), false);
  }
  // SSL_has_pending also counts bytes of a record that is not yet decrypted or complete, so true
  // means a read is worth trying, not that it will return data.
  bool Buffered() const override { return SSL_has_pending(ssl_) == 1; }
  void Finish() override {
    // One call sends our close_notify and does not wait for the peer's. OpenSSL forbids it after a
    // fatal error, hence broken_.
    if (!broken_) SSL_shutdown(ssl_);
  }

  // -1 with errno set, or 0 for the other end's close_notify on a read.
  ssize_t Failed(int error, bool reading) {
    // SSL_get_error looks at the queue as well as the return value, so an entry left here could
    // make the next harmless want-read look fatal.
    ERR_clear_error();
    switch (error) {
    // A read can end in WANT_WRITE and a write in WANT_READ, so wants_ follows OpenSSL's answer
    // and not the direction of the call.
    case SSL_ERROR_WANT_READ:
      wants_ = POLLIN;
      errno = EAGAIN;
      return -1;
    case SSL_ERROR_WANT_WRITE:
      wants_ = POLLOUT;
      errno = EAGAIN;
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      // The peer's close_notify is an orderly end for a reader, but a writer can deliver nothing
      // more, so it falls through to the connection reset.
      if (reading) return 0;
      [[fallthrough]];
    default:
      broken_ = true; // no close_notify after a fatal error
      errno = ECONNRESET;
      return -1;
    }
  }

private:
  SSL *ssl_;
  bool broken_ = false;
};

} // namespace

TlsContext::TlsContext(const std::filesystem::path &certificate, const std::filesystem::path &key) {
  struct stat status {};
  if (::stat(key.c_str(), &status) != 0) {
    throw BoardError("cannot read the TLS key " + key.string() + ": " + std::strerror(errno));
  }
  // Group read stays allowed: Debian gives keys to services through the ssl-cert group.
  if ((status.st_mode & (S_IRWXO | S_IWGRP)) != 0) {
    // The mask is 0027: mode 0640 passes, while 0644 (others may read) and 0660 (the group may
    // write) are refused.
    throw BoardError("the TLS key " + key.string() + " is open to other users (mode " + OctalMode(status.st_mode) +
                     "): chmod 600 it");
  }
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr) throw BoardError("cannot set up TLS: " + TlsReason());
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_options(context_, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
  // Partial writes let a write return once some of the bytes have gone, as send does. The moving
  // buffer mode lets a retry pass the same bytes from another address; otherwise OpenSSL fails it
  // as a bad write retry.
  SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A key with a passphrase is refused rather than asked for on the sysop's terminal.
  SSL_CTX_set_default_passwd_cb(context_, [](char *, int, int, void *) { return 0; });
  std::string failure;
  // The certificate must be loaded first: loading the key then compares the two, which is where a
  // mismatch normally shows.
  if (SSL_CTX_use_certificate_chain_file(context_, certificate.c_str()) != 1) {
    failure = "cannot load the TLS certificate " + certificate.string() + ": " + TlsReason();
  } else if (SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    const bool mismatch = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
    failure = mismatch ? "the TLS key " + key.string() + " does not belong to the certificate " + certificate.string()
                       : "cannot load the TLS key " + key.string() + ": " + TlsReason();
    ERR_clear_error();
  } else if (SSL_CTX_check_private_key(context_) != 1) {
    failure = "the TLS key " + key.string() + " does not belong to the certificate " + certificate.string();
    ERR_clear_error();
  }
  if (!failure.empty()) {
    // A destructor does not run for an object whose constructor throws, so the context is freed by
    // hand.
    SSL_CTX_free(context_);
    throw BoardError(failure);
  }
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

std::unique_ptr<WebWire> PlainWire(int socket) { return std::make_unique<Plain>(socket); }

std::unique_ptr<WebWire> AcceptTls(int socket, const TlsContext &context, Clock::time_point deadline,
                                   const sigset_t *waitMask, bool (*stopRequested)(), std::string &why) {
  SSL *ssl = SSL_new(context.Get());
  if (ssl == nullptr || SSL_set_fd(ssl, socket) != 1) {
    // SSL_free accepts null, so this covers both failures.
    SSL_free(ssl);
    why = "cannot set up TLS: " + TlsReason();
    return nullptr;
  }
  // From here the wire owns ssl, and each early return below frees it.
  auto wire = std::make_unique<Tls>(socket, ssl);
  for (;;) {
    const int accepted = SSL_accept(ssl);
    if (accepted == 1) return wire;
    // Has to come straight after SSL_accept, before any other OpenSSL call on this thread disturbs
    // the queue it reads.
    const int error = SSL_get_error(ssl, accepted);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      why = "TLS handshake failed: " + (error == SSL_ERROR_SYSCALL ? std::string("the client went away") : TlsReason());
      // Called after TlsReason has read the queue, since Failed clears it.
      wire->Failed(error, false);
      return nullptr;
    }
    // Checked only after an attempt, so a handshake whose bytes are already there completes even
    // at the deadline.
    if (Clock::now() >= deadline) {
      why = "TLS handshake not done in time";
      return nullptr;
    }
    pollfd wanted{socket, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    // Worked out anew each round, so a client sending a byte at a time cannot stretch the total
    // wait. The result of ppoll is not needed: on readiness, timeout or a signal, the stop check,
    // SSL_accept and the deadline decide.
    const timespec timeout = TimeLeft(deadline);
    ::ppoll(&wanted, 1, &timeout, waitMask);
    if (stopRequested != nullptr && stopRequested()) {
      why = "the node was stopped during the TLS handshake";
      return nullptr;
    }
  }
}

} // namespace board
