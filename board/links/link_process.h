// The link process: a child of the node that alone holds the caller's socket and parses
// what comes on it (telnet's options), behind the walls of sandbox.h, before the node
// opens any of the board's data. The node reads the caller through `ChannelLink`, over
// one socketpair, in frames: clean input bytes, the window's size, the terminal type and
// the measured sequence wait one way; output for the caller and the transfer mode the
// other. The node never sees the wire, and the link process holds nothing of the board.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "board/data/check_login.h"
#include "board/links/polled_link.h"

namespace board {

namespace frame {

// A frame: its kind, the payload's length (two bytes, most significant first), the payload.
enum Kind : uint8_t {
  // To the node.
  Input = 'I',        // the caller's data bytes, commands and negotiation taken out
  Window = 'W',       // columns and rows, two bytes each
  TerminalType = 'Y', // as the client named it
  SequenceWait = 'Q', // milliseconds, two bytes
  Settled = 'A',      // the transfer mode asked for is agreed (or its wait is over)
  Note = 'N',         // a line for the board's log
  LinkUp = 'L',       // the transport's link is made (a browser's WebSocket upgrade)
  Utf8Only = 'U',     // the caller's terminal takes UTF-8 alone (a browser's)
  Check = 'P',        // a password to check: the name, NUL, the password
  HandshakeEnd = 'E', // the transport's own login failed: one byte, why the link ended
  Heard = 'H',        // the caller's first bytes came (negotiation answers count)
  // To the link process.
  Start = 'S',    // the transport's protocol begins (its opening negotiation goes out)
  Raw = 'R',      // bytes for the caller as they are, before any protocol
  Output = 'O',   // bytes for the caller's terminal
  Transfer = 'T', // one byte: 1 on, 0 off
  Checked = 'C',  // a check's answer: one byte (PasswordCheck)
  Refuse = 'X',   // a banned caller's line, for the transport to say its own way
};

inline constexpr size_t kHead = 3;
inline constexpr size_t kMostPayload = 4096;

// `payload` in as many frames of `kind` as it takes.
std::string Encode(Kind kind, std::string_view payload);

// Takes bytes in any pieces and gives back whole frames; a frame the other side could
// not have made (an unknown kind, a payload past the most) fails the stream.
class Reader {
public:
  void Add(std::string_view bytes) { buffer_.append(bytes); }
  struct Frame {
    Kind kind;
    std::string payload;
  };
  std::optional<Frame> Next();
  bool Failed() const { return failed_; }

private:
  std::string buffer_;
  size_t at_ = 0;
  bool failed_ = false;
};

} // namespace frame

// What a transport's parser runs in the link process: `socket` the caller's, `node` its
// end of the socketpair, both non-blocking; returns when either side is gone.
using WireLoop = std::function<void(int socket, int node)>;

// The telnet parser's loop (telnet.h), with the node's frames.
void TelnetWire(int socket, int node);

// For a transport whose link is a PolledLink of its own (the web's): waits for the node's
// first word, true for Start; Raw words are sent to the caller and false returned, as
// at the node's end.
bool AwaitStart(int socket, int node);
// The same, for a transport that says a refusal its own way: the refusal's line when the
// node sent one (after its Raw words), empty for Start, nullopt when the node is gone.
std::optional<std::string> AwaitStartOrRefusal(int socket, int node);
// Sends `frames` to the node, waiting while the channel is full; false when it is gone.
bool SendToNode(int node, std::string_view frames);
// The next frame of `kind` from the node (others are dropped); nullopt when it is gone.
std::optional<frame::Reader::Frame> AwaitFromNode(int node, frame::Reader &reader, frame::Kind kind);
// Relays between `link`, made in the link process on `socket`, and the node until either
// is gone: the caller's bytes and window out as frames, the node's output into the link.
// `hello` goes to the node first (the frames that tell what the link is).
void Relay(CallerLink &link, int socket, int node, std::string_view hello);

// The link process of one caller, as the node holds it: started before the node opens
// the board, waited for at the end.
class LinkProcess {
public:
  // Forks the child, which keeps `socket` and its end of a new socketpair, closes every
  // other descriptor, enters the sandbox and runs `loop`. The node's copy of `socket` is closed.
  LinkProcess(int socket, const WireLoop &loop);
  ~LinkProcess(); // waits for the child; a child killed by a signal is noted
  LinkProcess(const LinkProcess &) = delete;
  LinkProcess &operator=(const LinkProcess &) = delete;

  // The node's end of the socketpair, for the ChannelLink (taken once).
  int TakeChannel();
  // Words for the caller before any protocol (a refusal); the link process then closes.
  // `inProtocol`: the transport says them its own way too (SSH's auth banner).
  void SayRaw(std::string_view text, bool inProtocol = false);
  // Where a line about the link process goes (the board's log), once the board is open.
  void OnNote(std::function<void(const std::string &)> note) { note_ = std::move(note); }
  pid_t Pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  int channel_ = -1;
  std::function<void(const std::string &)> note_;
};

// The node's CallerLink over the link process's frames. Owns `channel`.
class ChannelLink : public PolledLink {
public:
  // Sends the frame that starts the transport's protocol. `note` takes the link process's lines.
  // `handshake`: the transport logs in on its own (SSH), asking the node's hooks.
  ChannelLink(int channel, std::string peer, LinkOptions options, std::function<void(const std::string &)> note,
              bool handshake = false);
  ~ChannelLink() override;
  ChannelLink(const ChannelLink &) = delete;
  ChannelLink &operator=(const ChannelLink &) = delete;

  void Write(std::string_view bytes) override;
  int WindowRows() const override { return rows_; }
  int WindowColumns() const override { return columns_; }
  std::string TerminalType() const override { return terminalType_; }
  bool Utf8Only() const override { return utf8Only_; }
  // For a transport that answers requests before its link (the web): waits until the link
  // process made the link (true) or ended (false: the request was answered).
  bool WaitForLinkUp(Clock::time_point deadline);
  // The transport's own login, in the link process: each password it is given is checked
  // here with `hooks`, at most as many as a login has tries.
  bool Handshake(const LoginHooks &hooks) override;
  std::optional<std::string> SignedInUser() const override { return signedIn_; }
  std::chrono::milliseconds SequenceWait() const override { return sequenceWait_; }
  // As the transport does it in the link process; the caller's typing before it is dropped.
  void SetTransferMode(bool on) override;

private:
  bool Receive() override;
  bool ReadableIsHeard() const override { return false; }
  bool Send(std::string_view frames);

  frame::Reader reader_;
  std::function<void(const std::string &)> note_;
  int rows_ = 0, columns_ = 0;
  std::string terminalType_;
  std::chrono::milliseconds sequenceWait_ = kSequenceWaitMost;
  bool settled_ = true;
  bool writable_ = true;
  bool linkUp_ = false, utf8Only_ = false;
  bool handshake_ = false, handshakeOver_ = false;
  const LoginHooks *hooks_ = nullptr;
  int checks_ = 0;
  std::optional<std::string> signedIn_; // from the node's own check, never from the link process
  unsigned notes_ = 0;
};

} // namespace board
