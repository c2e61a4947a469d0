// A telnet client for the tests, over libtelnet: it connects to a loopback port (or takes
// a connected socket), answers the server's DO NAWS with its window size and DO TTYPE
// with its terminal type, and keeps every data byte the server sent. Waits take a
// deadline; nothing sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace support {

class TelnetClient {
public:
  struct Options {
    int columns = 80;
    int rows = 24;
    std::string terminalType = "ANSI";
    std::string source; // the local IPv4 address to call from (127.0.0.2 and up stand in for other machines)
  };

  // Connects to 127.0.0.1:`port`; throws std::runtime_error when it cannot.
  explicit TelnetClient(int port, Options options);
  explicit TelnetClient(int port) : TelnetClient(port, Options{}) {}
  // Takes a connected socket (one end of a socketpair, say).
  struct Adopt {
    int socket;
  };
  TelnetClient(Adopt socket, Options options);

  // libtelnet holds a pointer to the client: it stays where it was made.
  TelnetClient(const TelnetClient &) = delete;
  TelnetClient &operator=(const TelnetClient &) = delete;
  ~TelnetClient();

  // What the caller types: data bytes, IAC escaped.
  void Type(std::string_view text);
  // Bytes that go out exactly as given (commands, broken sequences).
  void SendRaw(std::string_view bytes);
  // A new window size, sent as NAWS once the server asked for it.
  void Resize(int columns, int rows);

  // Reads until `done(Received())` holds or `limit` passes; returns done's last answer.
  bool WaitFor(const std::function<bool(const std::string &)> &done,
               std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Until `text` appears in what arrived after the last mark (see Mark).
  bool WaitForText(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Until the server closes the connection; true when it did.
  bool WaitForClose(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Every data byte from the server so far (CR NUL taken as CR).
  const std::string &Received() const { return received_; }
  // What arrived after the last Mark.
  std::string SinceMark() const { return received_.substr(mark_); }
  void Mark() { mark_ = received_.size(); }
  bool Closed() const { return closed_; }
  bool ServerWillEcho() const { return serverWillEcho_; }

  // Takes in whatever the server sent, without waiting; for a caller among many polled at once.
  void ReadAvailable();
  int Socket() const { return socket_; }

  // Hangs up at once.
  void Close();

private:
  static void OnEvent(telnet_t *telnet, telnet_event_t *event, void *self);
  void Handle(const telnet_event_t &event);
  bool ReadSome(std::chrono::steady_clock::time_point deadline);
  void SendWindow();

  struct Free {
    void operator()(telnet_t *telnet) const;
  };
  int socket_ = -1;
  Options options_;
  std::unique_ptr<telnet_t, Free> telnet_;
  std::string received_;
  size_t mark_ = 0;
  bool afterCr_ = false;
  bool nawsAgreed_ = false;
  bool serverWillEcho_ = false;
  bool closed_ = false;
};

} // namespace support
