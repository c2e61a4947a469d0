// The caller's link from a browser: the board's page over HTTP and, from it, a WebSocket
// that carries the caller's keys one way and the node's output (UTF-8) the other
// (web_socket.h has the messages). The HTTP part runs in the process that took the
// connection: a request for the page or one of its files is answered and the connection
// closed; only an upgrade from the page's own origin becomes a link. With a TLS context
// all of it goes over TLS (HTTPS and WSS; web_wire.h).
//
// A WebSocket that brings nothing for a while is pinged; one that then still brings
// nothing (not even the pong) is taken for gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/links/polled_link.h"
#include "board/links/web_socket.h"
#include "board/links/web_wire.h"

namespace board {

class WebLink : public PolledLink {
public:
  static constexpr std::chrono::seconds kPingAfter{30};

  // Takes the connection, after the upgrade was answered; `early` is what came after the request head.
  WebLink(std::unique_ptr<WebWire> wire, std::string peer, LinkOptions options, std::string early);
  ~WebLink() override;
  WebLink(const WebLink &) = delete;
  WebLink &operator=(const WebLink &) = delete;

  void Write(std::string_view bytes) override;
  int WindowRows() const override { return rows_; }
  int WindowColumns() const override { return columns_; }
  std::string TerminalType() const override { return "xterm"; }
  bool Utf8Only() const override { return true; }

private:
  bool Receive() override;
  bool Take(std::string_view bytes);
  Clock::time_point TimerDue() const override;
  bool OnTimer() override;
  ssize_t SendSome(const char *bytes, size_t size) override { return wire_->Write(bytes, size); }
  short SendWaitsFor() const override { return wire_->Wants(); }

  std::unique_ptr<WebWire> wire_;
  web::FrameReader reader_;
  Clock::time_point lastHeard_;
  bool pinged_ = false, writable_ = true, closeSent_ = false;
  int rows_ = 0, columns_ = 0;
};

struct WebPage {
  std::string title; // the board's name
  const TlsContext *tls = nullptr; // null: plain HTTP
  std::vector<std::string> hosts;  // the names a request's Host may give; another is refused
};

// The names the page on `socket` answers to: `configured` ([serve] web hosts) when set,
// else the host of `listen` and localhost (and, listening on every address, the one the
// connection came to, as an address).
std::vector<std::string> WebPageHosts(const std::vector<std::string> &configured, const std::string &listen, int socket);

// Reads one HTTP request from `socket` (until `deadline`) and answers it: the page and
// its files, or the WebSocket upgrade, which gives the link. nullptr when the request was
// answered otherwise (the page, a refusal, a failed TLS handshake); the socket is then
// closed. `failure` is told why a TLS handshake failed.
std::unique_ptr<WebLink> AnswerWebRequest(int socket, const std::string &peer, const LinkOptions &options,
                                          const WebPage &page, std::chrono::steady_clock::time_point deadline,
                                          const std::function<void(const std::string &)> &failure = {});

// The web's link process (link_process.h): the request answered, and the WebSocket's
// messages relayed to the node. `inactivity` bounds what the link waits on a browser.
void WebLinkProcess(int socket, int node, const WebPage &page, std::chrono::steady_clock::time_point deadline,
                    std::chrono::milliseconds inactivity);

} // namespace board
