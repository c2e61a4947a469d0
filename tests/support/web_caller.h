// A browser's page as bytes, for the end-to-end tests and the load driver: the WebSocket upgrade, masked text
// frames up (keys, the window size), unmasked frames down onto a libvterm screen, pings
// answered; over a plain socket or TLS (the server's certificate is not checked: the
// tests make their own).
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/screen.h"

namespace servetest {

using std::chrono::milliseconds;

struct WebCallerOptions {
  bool tls = false;
  int maxTlsVersion = 0; // e.g. TLS1_1_VERSION, for a client the board should refuse; 0: any
  std::string origin;    // empty: the page's own
};

class WebCaller {
public:
  WebCaller(int port, int rows, int columns, WebCallerOptions options = {});
  ~WebCaller();
  WebCaller(const WebCaller &) = delete;
  WebCaller &operator=(const WebCaller &) = delete;

  bool Secured() const { return ssl_ != nullptr; } // the TLS handshake was done
  bool Upgraded() const { return upgraded_; }
  const std::string &Answer() const { return answer_; } // the head of the server's answer
  void Type(std::string_view keys) { Send("d" + std::string(keys)); }
  void Resize(int rows, int columns) { Send("r" + std::to_string(columns) + "x" + std::to_string(rows)); }

  static constexpr milliseconds kDeadline{20000};

  // Reads until `condition` holds (false at the limit or when the board closed first).
  bool See(const std::function<bool()> &condition, milliseconds limit = kDeadline);
  bool SeeText(const std::string &part) {
    return See([&] { return FindRow(part) > 0; });
  }
  int FindRow(const std::string &part) const;
  // Waits for `part` in the output after the last text expected.
  bool Expect(const std::string &part);
  // Waits for the board to close the connection.
  bool SeeClosed(milliseconds limit = kDeadline);

  // For a caller of many waited on at once: its socket, what is there read without
  // waiting (false when nothing new came), the board's output so far.
  int Socket() const { return socket_; }
  bool ReadAvailable();
  const std::string &Output() const { return output_; }
  bool Closed() const { return closed_; }

  term::Screen screen;

private:
  void SendRaw(const std::string &bytes);
  void Send(const std::string &text, int opcode = 1);
  bool Read(milliseconds limit);
  void Frames();

  int socket_ = -1;
  SSL_CTX *context_ = nullptr;
  SSL *ssl_ = nullptr;
  bool upgraded_ = false, closed_ = false;
  std::string received_, output_, answer_;
  size_t expected_ = 0;
  unsigned char frames_ = 0;
};

} // namespace servetest
