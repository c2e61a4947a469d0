// A telnet caller that can hand its line to a ZMODEM program, as a caller's terminal does:
// libtelnet on a connected socket, binary mode agreed when the server asks, and lrzsz's
// `rz` or `sz` run with its standard input and output relayed to the connection. Waits
// take deadlines; nothing sleeps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace qwktest {

class ZmodemCaller {
public:
  explicit ZmodemCaller(int socket); // takes the socket
  explicit ZmodemCaller(int port, bool connect);
  ~ZmodemCaller();
  ZmodemCaller(const ZmodemCaller &) = delete;
  ZmodemCaller &operator=(const ZmodemCaller &) = delete;

  void Type(std::string_view text);
  bool WaitForText(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Until `done(what arrived after the mark)` holds.
  bool WaitFor(const std::function<bool(std::string_view)> &done, std::chrono::milliseconds limit = std::chrono::seconds(20));
  const std::string &Text() const { return text_; } // what arrived outside transfers
  void Mark() { mark_ = text_.size(); }
  std::string SinceMark() const { return text_.substr(mark_); }

  struct Run {
    int status = -1;            // the program's wait status; -1 when it was stopped
    size_t fromServer = 0;      // bytes relayed to it
    bool serverClosed = false;
  };
  // Runs `command` in `directory`, relaying until it exits. `stopAfter`, when given, is
  // called after every chunk from the server with the bytes so far; true kills the program
  // at once (and the caller then does what the test wants: cancel, hang up).
  Run RunProgram(const std::vector<std::string> &command, const std::filesystem::path &directory,
                 std::function<bool(size_t)> stopAfter = {},
                 std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Reads what the server sends for at most `timeoutMs` (answering its negotiation).
  void Pump(int timeoutMs) { ReadSome(timeoutMs); }
  void SendRaw(std::string_view bytes);
  void Close();
  bool Closed() const { return closed_; }
  bool BinaryBothWays() const { return binaryIn_ && binaryOut_; }
  // Binary mode was on both ways at some moment of the call.
  bool WasBinaryBothWays() const { return wasBinary_; }

private:
  static void OnEvent(telnet_t *, telnet_event_t *event, void *self);
  void Handle(const telnet_event_t &event);
  bool ReadSome(int timeoutMs);

  struct Free {
    void operator()(telnet_t *telnet) const;
  };
  int socket_ = -1;
  std::unique_ptr<telnet_t, Free> telnet_;
  std::string text_;
  size_t mark_ = 0;
  std::string *sink_ = nullptr; // during a program's run: its input
  bool closed_ = false;
  bool binaryIn_ = false, binaryOut_ = false, wasBinary_ = false;
};

// Processes whose parent is this one and whose program is `name` (an `sz` left behind).
std::vector<pid_t> ChildrenNamed(const std::string &name);

} // namespace qwktest
