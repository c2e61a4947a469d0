/*
 * Carries one caller's session across a process boundary. LinkProcess forks a child that keeps the
 * caller's socket and one end of a socketpair, enters the sandbox and runs a wire loop; the node
 * talks to that loop through ChannelLink. Both directions use the same small frames, written by
 * Encode and cut back out of the byte stream by Reader. A transport's protocol begins only at the
 * node's Start frame. After that the loops queue what the channel cannot take at once, and stop
 * reading the caller while too much waits for the node.
 */
#include "board/links/link_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "board/common/error.h"
#include "board/common/fd_io.h"
#include "board/links/sandbox.h"
#include "board/links/telnet.h"

namespace board {

namespace frame {

namespace {

// Kind is a plain enum over uint8_t, so a cast alone would let any byte through; Next asks here
// first. A new kind has to be added to this list too, or the reader fails the stream on it.
bool Known(uint8_t kind) {
  switch (kind) {
  case Input: case Window: case TerminalType: case SequenceWait: case Settled: case Note: case Heard: case LinkUp: case Utf8Only: case Check: case HandshakeEnd:
  case Start: case Raw: case Output: case Transfer: case Checked: case Refuse:
    return true;
  default:
    return false;
  }
}

} // namespace

// The size is tested after the first pass, so an empty payload still makes one frame: Settled and
// Heard are just the three header bytes. 5000 bytes become a frame of 4096 and one of 904, so a
// receiver must not take one frame for one whole message.
std::string Encode(Kind kind, std::string_view payload) {
  std::string out;
  size_t at = 0;
  do {
    const size_t size = std::min(payload.size() - at, kMostPayload);
    out += static_cast<char>(kind);
    // The most significant byte goes first: a length of 904 is sent as 0x03 0x88.
    out += static_cast<char>(size >> 8);
    out += static_cast<char>(size & 0xFF);
    out.append(payload.substr(at, size));
    at += size;
  } while (at < payload.size());
  return out;
}

// Gives nullopt both when bytes are still missing and when the stream has failed, so callers ask
// Failed() once their loop ends. A failure is final: later bytes are never looked at.
std::optional<Reader::Frame> Reader::Next() {
  if (failed_ || buffer_.size() - at_ < kHead) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(buffer_[at_ + i]); };
  const size_t size = static_cast<size_t>(byte(1)) << 8 | byte(2);
  // Judged on the header alone, before the payload is awaited; otherwise a bad length could keep
  // the reader waiting for up to 65535 bytes.
  if (!Known(byte(0)) || size > kMostPayload) {
    failed_ = true;
    return std::nullopt;
  }
  if (buffer_.size() - at_ < kHead + size) return std::nullopt;
  Frame frame{static_cast<Kind>(byte(0)), buffer_.substr(at_ + kHead, size)};
  // Used bytes are stepped over, not erased, so a run of small frames does not move the rest of
  // the buffer each time. The used front is dropped when everything is read or once it passes 64
  // KiB.
  at_ += kHead + size;
  if (at_ == buffer_.size()) {
    buffer_.clear();
    at_ = 0;
  } else if (at_ > 64 * 1024) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  return frame;
}

} // namespace frame

namespace {

using Clock = std::chrono::steady_clock;

// How much either side may have waiting before the link process stops reading the other:
// a caller who takes nothing does not make it hold the node's whole output.
constexpr size_t kMostWaiting = 256 * 1024;
// Bounds how long TelnetWire holds back Settled when the client does not answer.
constexpr auto kNegotiationTime = std::chrono::seconds(2);
// The node waits a little longer for the answer than the link process waits for the client.
constexpr auto kSettleWait = std::chrono::seconds(3);

// What the node takes of the link process's words: printable ASCII, bounded.
constexpr size_t kMostTerminalType = 40, kMostNote = 200;
// Counted over the whole life of a ChannelLink; later notes are dropped without a word.
constexpr unsigned kMostNotes = 8;
// Bytes outside the range are skipped, not replaced, and do not count towards `most`: ESC [ 1 m
// comes out as "[1m". The two comparisons drop bytes from 0x80 up whether char is signed or not.
std::string Printable(std::string_view text, size_t most) {
  std::string kept;
  for (char c : text) {
    if (kept.size() == most) break;
    if (c >= 0x20 && c < 0x7F) kept += c;
  }
  return kept;
}

// Keeps the low 16 bits: 300 becomes 0x01 0x2C.
std::string TwoBytes(int value) {
  return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}
// Does not check bounds, so callers test the payload's size first. The casts to uint8_t keep a
// byte such as 0xC8 at 200, where a signed char would give a negative number.
int FromTwoBytes(std::string_view bytes, size_t at) {
  return static_cast<int>(static_cast<uint8_t>(bytes[at])) << 8 | static_cast<uint8_t>(bytes[at + 1]);
}

// The parts of a link process's loop that do not depend on the transport: two
// non-blocking descriptors, what waits to go each way, and a clean end.
struct Pipes {
  // Borrowed: Pipes has no destructor, and the loops close the descriptors themselves.
  int socket, node;
  // toCaller holds bytes ready for the wire, toNode holds encoded frames. A partial send leaves
  // the rest at the front, so order is kept.
  std::string toCaller, toNode;
  bool callerGone = false, nodeGone = false;

  // Sends what it can of `waiting` on `fd`; false when the other side is gone.
  static bool Flush(int fd, std::string &waiting) {
    while (!waiting.empty()) {
      const ssize_t sent = ::send(fd, waiting.data(), waiting.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        waiting.erase(0, static_cast<size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      // A full buffer is no loss: EAGAIN gives true with bytes still in `waiting`, so callers must
      // look at the string as well as the result. MSG_NOSIGNAL above makes a closed peer an error
      // here instead of a SIGPIPE.
      return sent < 0 && errno == EAGAIN;
    }
    return true;
  }
  // What the node still has to read, within the last words' time.
  void Drain(int fd, std::string &waiting) {
    // One deadline covers the whole queue, so a reader that takes a few bytes at a time cannot
    // stretch it. What is left at the end stays unsent.
    const auto deadline = Clock::now() + kLastWordsTime;
    while (!waiting.empty() && Clock::now() < deadline) {
      if (!Flush(fd, waiting)) return;
      if (waiting.empty()) return;
      pollfd wanted{fd, POLLOUT, 0};
      const timespec left = TimeLeft(deadline);
      ::ppoll(&wanted, 1, &left, nullptr);
    }
  }
};

} // namespace

// One loop around one Telnet parser, which does not exist until Start arrives: before that the
// caller is not read, though Raw bytes still go out to it. `report` compares the parser's state
// with what the node was last told and frames only the differences, so calling it again with
// nothing new sends nothing.
void TelnetWire(int socket, int node) {
  Pipes pipes{socket, node, {}, {}};
  std::optional<Telnet> telnet;
  frame::Reader fromNode;
  unsigned windowReports = 0;
  std::string terminalType;
  long sequenceWait = -1;
  bool heard = false;
  // settleBy is set while the node is owed a Settled. lastWordsBy is set in the same pass that
  // sets nodeGone, which is what lets the loop's head dereference it.
  std::optional<Clock::time_point> settleBy, lastWordsBy;

  const auto report = [&] {
    pipes.toCaller += telnet->TakeOutput();
    if (std::string input = telnet->TakeInput(); !input.empty()) pipes.toNode += frame::Encode(frame::Input, input);
    if (telnet->WindowReports() != windowReports) {
      windowReports = telnet->WindowReports();
      // Columns, then rows: 80 by 24 is 00 50 00 18, the order ChannelLink::Receive reads.
      pipes.toNode += frame::Encode(frame::Window, TwoBytes(telnet->Columns()) + TwoBytes(telnet->Rows()));
    }
    if (telnet->TerminalType() != terminalType) {
      terminalType = telnet->TerminalType();
      pipes.toNode += frame::Encode(frame::TerminalType, terminalType);
    }
    if (const std::optional<RoundTrips> measured = heard ? MeasuredRoundTrips(socket) : std::nullopt) {
      const long wait = SequenceWaitFor(*measured).count();
      // Starts at -1, so the first measured wait counts as a change and is sent.
      if (wait != sequenceWait) {
        sequenceWait = wait;
        pipes.toNode += frame::Encode(frame::SequenceWait, TwoBytes(static_cast<int>(wait)));
      }
    }
    if (settleBy && (telnet->TransferModeSettled() || Clock::now() >= *settleBy)) {
      // Cleared so that one request is not answered twice. Agreement and a run-out wait send the
      // same frame; the node cannot tell them apart.
      settleBy.reset();
      pipes.toNode += frame::Encode(frame::Settled, {});
    }
  };
  const auto fromTheNode = [&](const frame::Reader::Frame &got) {
    switch (got.kind) {
    case frame::Start:
      if (!telnet) telnet.emplace();
      break;
    case frame::Raw:
      pipes.toCaller += got.payload;
      return;
    case frame::Output:
      if (telnet) telnet->Send(got.payload);
      break;
    case frame::Transfer:
      // Sets no deadline and so brings no Settled; the node's own wait, kSettleWait, then runs
      // out.
      if (!telnet || got.payload.size() != 1) return;
      telnet->SetTransferMode(got.payload[0] != 0);
      settleBy = Clock::now() + kNegotiationTime;
      break;
    default:
      pipes.nodeGone = true; // a frame only this side sends
      return;
    }
    report();
  };

  std::array<char, 4096> buffer;
  while (!pipes.callerGone) {
    // Once the node is gone the loop goes on only to empty toCaller, until lastWordsBy at the
    // latest.
    if (pipes.nodeGone && (pipes.toCaller.empty() || Clock::now() >= *lastWordsBy)) break;
    // Each side's reading depends on the queue for the other. With 256 KiB waiting for the node,
    // the caller's bytes stay in the kernel until its TCP window closes, so memory here stays
    // bounded.
    const bool readCaller = telnet && pipes.toNode.size() < kMostWaiting;
    const bool readNode = !pipes.nodeGone && pipes.toCaller.size() < kMostWaiting;
    // POLLOUT is asked for only while something waits, since an idle socket is nearly always
    // writable and would wake the loop at once. A descriptor of -1 makes poll skip the entry.
    std::array<pollfd, 2> wanted{
        pollfd{socket, static_cast<short>((readCaller ? POLLIN : 0) | (pipes.toCaller.empty() ? 0 : POLLOUT)), 0},
        pollfd{pipes.nodeGone ? -1 : node,
               static_cast<short>((readNode ? POLLIN : 0) | (pipes.toNode.empty() ? 0 : POLLOUT)), 0}};
    auto until = Clock::time_point::max();
    if (settleBy) until = *settleBy;
    if (lastWordsBy) until = std::min(until, *lastWordsBy);
    const timespec left = TimeLeft(until);
    if (::ppoll(wanted.data(), wanted.size(), &left, nullptr) < 0 && errno != EINTR) break;

    if (wanted[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = ::recv(node, buffer.data(), buffer.size(), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        pipes.nodeGone = true;
      } else if (got > 0) {
        fromNode.Add({buffer.data(), static_cast<size_t>(got)});
        while (auto frame = fromNode.Next()) fromTheNode(*frame);
        if (fromNode.Failed()) pipes.nodeGone = true;
      }
      // Not pushed back by later passes: from the next one on, the node's entry is -1 and its
      // revents stay 0.
      if (pipes.nodeGone) lastWordsBy = Clock::now() + kLastWordsTime;
    }
    // poll reports a hang-up even when no event was asked for, so readCaller is tested again:
    // without it, recv and telnet->Receive could run before Start has made the parser.
    if (wanted[0].revents & (POLLIN | POLLHUP | POLLERR) && readCaller) {
      const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        pipes.callerGone = true;
      } else if (got > 0) {
        // Queued ahead of the Input frames, which report() adds below for the same bytes.
        if (!heard) pipes.toNode += frame::Encode(frame::Heard, {});
        heard = true;
        telnet->Receive({buffer.data(), static_cast<size_t>(got)});
        report();
        if (telnet->Failed()) pipes.callerGone = true;
      }
    } else if (telnet && settleBy) {
      report(); // the wait for the client's answer may be over
    }
    // Tried at once, without waiting for a POLLOUT; what does not fit stays queued and asks for
    // one in the next pass.
    if (!pipes.callerGone && !Pipes::Flush(socket, pipes.toCaller)) pipes.callerGone = true;
    if (!pipes.nodeGone && !Pipes::Flush(node, pipes.toNode)) {
      pipes.nodeGone = true;
      lastWordsBy = Clock::now() + kLastWordsTime;
    }
  }
  // With the caller gone its socket is closed at once, and the remaining time goes to frames the
  // node has not yet taken.
  if (pipes.callerGone) {
    ::close(socket);
    if (!pipes.nodeGone) pipes.Drain(node, pipes.toNode); // what the caller typed before going
  } else {
    CloseGently(socket);
  }
  ::close(node);
}

// Raw payloads are gathered in `words` and sent only when a Refuse comes or the node has finished.
// After Start or a refusal the socket is left open for the transport to use; when the node ends
// without either, it is closed here.
std::optional<std::string> AwaitStartOrRefusal(int socket, int node) {
  frame::Reader fromNode;
  std::string words;
  std::array<char, 4096> buffer;
  for (;;) {
    pollfd wanted{node, POLLIN, 0};
    if (::ppoll(&wanted, 1, nullptr, nullptr) < 0 && errno != EINTR) return std::nullopt;
    const ssize_t got = ::recv(node, buffer.data(), buffer.size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got > 0) {
      fromNode.Add({buffer.data(), static_cast<size_t>(got)});
      while (auto frame = fromNode.Next()) {
        if (frame->kind == frame::Start) return std::string();
        if (frame->kind == frame::Raw) words += frame->payload;
        if (frame->kind == frame::Refuse && !frame->payload.empty()) {
          Pipes{socket, node, {}, {}}.Drain(socket, words);
          return frame->payload;
        }
      }
      // No verdict yet, so wait for more. A broken stream falls through and is treated like a
      // closed one.
      if (!fromNode.Failed()) continue;
    }
    // The node is gone, or said all it had to before any protocol.
    Pipes{socket, node, {}, {}}.Drain(socket, words);
    CloseGently(socket);
    return std::nullopt;
  }
}

// Folds three answers into two: only the empty string, meaning Start, gives true. A refusal comes
// back with the socket still open, so it is closed here; when the node ended, the call has closed
// it already.
bool AwaitStart(int socket, int node) {
  const std::optional<std::string> first = AwaitStartOrRefusal(socket, node);
  if (first && !first->empty()) CloseGently(socket); // a refusal said as the words alone
  return first && first->empty();
}

// Has no deadline: it returns when the last byte is in the channel or the node's end is closed.
bool SendToNode(int node, std::string_view frames) {
  std::string waiting(frames);
  while (!waiting.empty()) {
    if (!Pipes::Flush(node, waiting)) return false;
    if (waiting.empty()) break;
    pollfd wanted{node, POLLOUT, 0};
    if (::ppoll(&wanted, 1, nullptr, nullptr) < 0 && errno != EINTR) return false;
  }
  return true;
}

// `reader` belongs to the caller and is emptied before the first poll, because the wanted frame
// may have come with an earlier read; polling first could wait for bytes that are already here.
// Frames behind the returned one stay in the reader for the next call.
std::optional<frame::Reader::Frame> AwaitFromNode(int node, frame::Reader &reader, frame::Kind kind) {
  std::array<char, 4096> buffer;
  for (;;) {
    while (auto frame = reader.Next())
      if (frame->kind == kind) return frame;
    if (reader.Failed()) return std::nullopt;
    pollfd wanted{node, POLLIN, 0};
    if (::ppoll(&wanted, 1, nullptr, nullptr) < 0 && errno != EINTR) return std::nullopt;
    const ssize_t got = ::recv(node, buffer.data(), buffer.size(), 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return std::nullopt;
    if (got > 0) reader.Add({buffer.data(), static_cast<size_t>(got)});
  }
}

// Each pass takes in what the link has, frames what changed, and then hands the node's output to
// link.Write, so only the node's direction is queued here. At the end `node` is closed, while
// `socket` is left to the caller of this function.
void Relay(CallerLink &link, int socket, int node, std::string_view hello) {
  // How often the link's own timers (a browser's pings) are looked at while nothing comes.
  constexpr auto kTimerLook = std::chrono::seconds(5);
  Pipes pipes{socket, node, {}, std::string(hello)};
  frame::Reader fromNode;
  bool heard = false;
  int rows = 0, columns = 0;
  long sequenceWait = -1;
  std::array<char, 4096> buffer;
  for (bool first = true;; first = false) {
    std::array<pollfd, 2> wanted{
        pollfd{socket, static_cast<short>(pipes.toNode.size() < kMostWaiting ? POLLIN : 0), 0},
        pollfd{node, static_cast<short>(POLLIN | (pipes.toNode.empty() ? 0 : POLLOUT)), 0}};
    // The first look does not wait: the transport may hold what came with its handshake.
    const timespec look{first ? 0 : kTimerLook.count(), 0};
    if (::ppoll(wanted.data(), wanted.size(), &look, nullptr) < 0 && errno != EINTR) break;
    // Judged by the socket before the link reads it, so Heard precedes the Input of the same bytes
    // and does not depend on the link giving any back.
    if (!heard && (wanted[0].revents & POLLIN)) {
      heard = true;
      pipes.toNode += frame::Encode(frame::Heard, {});
    }
    // What came, and the link's timers: a read that does not wait.
    std::string input;
    if (pipes.toNode.size() < kMostWaiting)
      while (auto byte = link.ReadByte(std::chrono::milliseconds(0))) input += static_cast<char>(*byte);
    if (!input.empty()) pipes.toNode += frame::Encode(frame::Input, input);
    if (const std::optional<RoundTrips> measured = heard ? MeasuredRoundTrips(socket) : std::nullopt) {
      const long wait = SequenceWaitFor(*measured).count();
      if (wait != sequenceWait) {
        sequenceWait = wait;
        pipes.toNode += frame::Encode(frame::SequenceWait, TwoBytes(static_cast<int>(wait)));
      }
    }
    if (link.WindowRows() != rows || link.WindowColumns() != columns) {
      rows = link.WindowRows();
      columns = link.WindowColumns();
      pipes.toNode += frame::Encode(frame::Window, TwoBytes(columns) + TwoBytes(rows));
    }
    // Looked at after the input has been framed, so bytes that came just before the close still
    // reach the node.
    if (link.Closed()) {
      pipes.Drain(node, pipes.toNode);
      break;
    }
    if (wanted[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = ::recv(node, buffer.data(), buffer.size(), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (got > 0) {
        fromNode.Add({buffer.data(), static_cast<size_t>(got)});
        while (auto frame = fromNode.Next()) {
          if (frame->kind == frame::Output) link.Write(frame->payload);
          // The transport carries every byte as it is: nothing to agree on.
          if (frame->kind == frame::Transfer) pipes.toNode += frame::Encode(frame::Settled, {});
        }
        if (fromNode.Failed()) break;
      }
    }
    if (!Pipes::Flush(node, pipes.toNode)) break;
  }
  ::close(node);
}

// --- the node's side ----------------------------------------------------------------------------

LinkProcess::LinkProcess(int socket, const WireLoop &loop) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw SystemError("cannot make the link process's channel");
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    throw SystemError("cannot start the link process");
  }
  if (pid_ == 0) {
    // It ends with its node, and a stop reaches it only through the node.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect sends no death signal. The child then has
    // another parent, so comparing with the pid taken before the fork catches that case.
    if (::getppid() != parent) _exit(0);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE}) ::signal(signal, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Only the caller's socket (3) and the channel (4) stay.
    const int caller = ::fcntl(socket, F_DUPFD, 10), channel = ::fcntl(pair[1], F_DUPFD, 10);
    // Both are first copied to 10 or above because either may already sit on 3 or 4: with the
    // channel on 3, dup2(caller, 3) would close it. The close_range calls below remove the copies.
    if (caller < 0 || channel < 0 || ::dup2(caller, 3) != 3 || ::dup2(channel, 4) != 4) _exit(1);
    ::close_range(5, ~0U, 0);
    ::close_range(0, 2, 0);
    // The loops count on EAGAIN. The flag belongs to the open socket, not to the process, and the
    // node's end of the pair is another socket, so ChannelLink sets its own.
    for (int fd : {3, 4}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // An answer to a key goes out at once, not after the ACK of the one before (Nagle).
    const int noDelay = 1;
    ::setsockopt(3, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    const std::string lacking = EnterSandbox();
    if (!lacking.empty()) {
      std::string note = frame::Encode(frame::Note, "link process: " + lacking);
      SendAll(4, note, 0);
    }
    loop(3, 4);
    // The child is a copy of the node, and _exit keeps it from running the node's exit handlers or
    // flushing its stdio buffers a second time.
    _exit(0);
  }
  ::close(pair[1]);
  ::close(socket);
  // The node has now closed its copies of the child's two descriptors, so when the child ends, the
  // node reads an end of stream on channel_.
  channel_ = pair[0];
}

// Closing the channel tells the child to finish. After TakeChannel the descriptor belongs to the
// ChannelLink, which should be gone before this runs; otherwise the child sees no end and the wait
// below can last its full limit.
LinkProcess::~LinkProcess() {
  if (channel_ >= 0) ::close(channel_);
  // Its last words and close take kLastWordsTime each at most; past that it is ended.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (process >= 0) {
    pollfd wanted{process, POLLIN, 0};
    // Four times the last-words time and a second more: 2 seconds would give 9.
    const timespec limit{4 * kLastWordsTime.count() + 1, 0};
    int ready;
    while ((ready = ::ppoll(&wanted, 1, &limit, nullptr)) < 0 && errno == EINTR) {
    }
    // Zero means the time ran out. The pid cannot have passed to another process, since the child
    // is not reaped until the waitpid below.
    if (ready == 0) ::kill(pid_, SIGKILL);
    ::close(process);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The SIGKILL sent above is noted too. sigabbrev_np gives names without "SIG", or null for a
  // signal it does not know; the number then takes its place.
  if (WIFSIGNALED(status) && note_) {
    const int signal = WTERMSIG(status);
    const char *name = sigabbrev_np(signal);
    note_(std::string("the link process was killed by SIG") + (name != nullptr ? name : std::to_string(signal).c_str()) +
          (signal == SIGSYS ? " (a system call outside its filter)" : ""));
  }
}

// Leaves -1 behind, so the destructor does not close the descriptor a second time and SayRaw does
// nothing.
int LinkProcess::TakeChannel() { return std::exchange(channel_, -1); }

// Raw goes first, so AwaitStartOrRefusal already holds the words when it meets the Refuse. The
// channel is closed afterwards, so no ChannelLink can follow.
void LinkProcess::SayRaw(std::string_view text, bool inProtocol) {
  if (channel_ < 0) return;
  const std::string frames =
      frame::Encode(frame::Raw, text) + (inProtocol ? frame::Encode(frame::Refuse, text) : std::string());
  SendAll(channel_, frames, 0); // a node gone has no use for them
  ::close(std::exchange(channel_, -1));
}

ChannelLink::ChannelLink(int channel, std::string peer, LinkOptions options,
                         std::function<void(const std::string &)> note, bool handshake)
    : PolledLink(channel, std::move(peer), std::move(options)), note_(std::move(note)), handshake_(handshake) {
  ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
  // The transport holds back its protocol until this frame, so a refusal by SayRaw has to come
  // before a ChannelLink is made.
  Send(frame::Encode(frame::Start, {}));
}

ChannelLink::~ChannelLink() { ::close(socket_); }

// A failed send ends the link and clears writable_, so later writes return at once instead of
// trying a dead channel again. Receive clears the same flag when the channel closes.
bool ChannelLink::Send(std::string_view frames) {
  if (!writable_) return false;
  if (SendAll(frames)) return true;
  End(LinkEnd::HangUp);
  writable_ = false;
  return false;
}

void ChannelLink::Write(std::string_view bytes) {
  if (!bytes.empty()) Send(frame::Encode(frame::Output, bytes));
}

// Takes in frames until LinkUp, HandshakeEnd or the login deadline. Receive answers the Check
// frames on the way through hooks_, which is set only for this loop; a Check at any other time
// makes Receive return false.
bool ChannelLink::Handshake(const LoginHooks &hooks) {
  if (!handshake_) return true;
  // The link process bounds the handshake with the login's own time.
  hooks_ = &hooks;
  while (!linkUp_ && !handshakeOver_ && Ended() == LinkEnd::None) {
    if (WaitReadable(options_.loginDeadline) && !Receive()) End(LinkEnd::HangUp);
    if (Clock::now() >= options_.loginDeadline) End(LinkEnd::LoginGrace);
  }
  hooks_ = nullptr;
  return linkUp_ && Ended() == LinkEnd::None;
}

// Running out of time does not end the link, unlike in Handshake: false may simply mean that no
// LinkUp has come yet.
bool ChannelLink::WaitForLinkUp(Clock::time_point deadline) {
  // The request has its own time in the link process: the silent caller's limits start
  // with the link, as the caller's first byte on it.
  while (!linkUp_ && Ended() == LinkEnd::None && Clock::now() < deadline) {
    if (WaitReadable(deadline) && !Receive()) End(LinkEnd::HangUp);
  }
  return linkUp_ && Ended() == LinkEnd::None;
}

void ChannelLink::SetTransferMode(bool on) {
  // Cleared before the request goes out, since the answer sets it again from within Receive.
  settled_ = false;
  if (!Send(frame::Encode(frame::Transfer, std::string(1, on ? '\1' : '\0')))) return;
  // The link process answers after 2 seconds at the latest, which leaves a second of this wait for
  // the frame to arrive.
  const auto deadline = Clock::now() + kSettleWait;
  while (!settled_ && Ended() == LinkEnd::None && Clock::now() < deadline) Pump(deadline);
  if (on) DropInput();
}

// False means that the channel is closed or a frame broke the rules; a read that found nothing is
// still true. Payload sizes are checked before bytes are picked out by position, and frames
// handled before a bad one keep their effect.
bool ChannelLink::Receive() {
  std::array<char, 8192> buffer;
  const ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), 0);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
    writable_ = false;
    return false;
  }
  if (got < 0) return true;
  reader_.Add({buffer.data(), static_cast<size_t>(got)});
  while (auto got = reader_.Next()) {
    const std::string &payload = got->payload;
    switch (got->kind) {
    case frame::Input:
      Deliver(payload);
      break;
    case frame::Window:
      if (payload.size() != 4) return false;
      // 0 stands for "unknown": keep what we had.
      if (int columns = FromTwoBytes(payload, 0); columns > 0) columns_ = UsedWindowSide(columns);
      if (int rows = FromTwoBytes(payload, 2); rows > 0) rows_ = UsedWindowSide(rows);
      break;
    case frame::TerminalType:
      terminalType_ = Printable(payload, kMostTerminalType);
      break;
    case frame::SequenceWait:
      if (payload.size() != 2) return false;
      // Two bytes can claim up to 65535 ms, so the node holds the value to its own bounds.
      sequenceWait_ = std::clamp(std::chrono::milliseconds(FromTwoBytes(payload, 0)), kSequenceWaitLeast,
                                 kSequenceWaitMost);
      break;
    case frame::Settled:
      settled_ = true;
      break;
    case frame::Heard:
      Heard();
      break;
    case frame::LinkUp:
      linkUp_ = true;
      break;
    case frame::Check: {
      // Checked here with the node's hooks (hash turns, delays, bans), never more often
      // than a login's tries, whatever the link process asks.
      const size_t nul = payload.find('\0');
      if (nul == std::string::npos || hooks_ == nullptr) return false;
      // The first NUL ends the name; any later one stays part of the password.
      std::string password = payload.substr(nul + 1), stored;
      PasswordCheck result = PasswordCheck::Refused;
      // Every Check is counted before the test, so those past kLoginTries are answered Refused
      // without reaching the hook.
      if (++checks_ <= kLoginTries && hooks_->check) result = hooks_->check(payload.substr(0, nul), password, stored);
      std::fill(password.begin(), password.end(), '\0');
      // Takes `stored`, which was handed to the hook, rather than the name as the frame spelled
      // it.
      if (result == PasswordCheck::Match) signedIn_ = stored;
      if (!Send(frame::Encode(frame::Checked, std::string(1, static_cast<char>(result))))) return false;
      break;
    }
    case frame::HandshakeEnd:
      // Compared as a number before the cast; a LinkEnd placed after LoginGrace would be turned
      // away until this bound is moved.
      if (payload.size() != 1 || static_cast<uint8_t>(payload[0]) > static_cast<uint8_t>(LinkEnd::LoginGrace))
        return false;
      End(static_cast<LinkEnd>(payload[0]));
      // Kept apart from the reason, so Handshake's loop stops whatever value the byte named.
      handshakeOver_ = true;
      break;
    case frame::Utf8Only:
      utf8Only_ = true;
      break;
    case frame::Note:
      // The link process is the side an attacker may hold: its lines are few and plain.
      if (note_ && notes_ < kMostNotes) {
        ++notes_;
        note_(Printable(payload, kMostNote));
      }
      break;
    default:
      return false; // a frame only the node sends
    }
  }
  return !reader_.Failed();
}

} // namespace board
