// The line between the listener and one node process: a SOCK_SEQPACKET socketpair, one
// short text message a packet. The process asks; the listener answers.
//
//   process -> listener      listener -> process
//   "node NAME"              "node N" (the node to take) or "busy"   logged in, wants a node
//   "taken N"                as for "node NAME"                      node N's lock is held elsewhere
//   "hash"                   "go"                                    wants a turn to hash a password
//   "hashed"                 (nothing)                               the turn is over
//   "login"                  "yes" or "no N" (N: the Admit refusal)  a web request became a WebSocket
//   "banned"                 (nothing)                               the caller was refused for
//                                                                    its address's failed logins
//   "wait", "waited"         (nothing)                               an account's delay starts, ends
//
// Until "node NAME" the listener counts the connection as logging in ("login" in `board
// nodes`), a web connection only from its "login" on; a process that ends gives back
// whatever it held.
#pragma once

#include <signal.h>

#include "board/node/admit.h"

#include <optional>
#include <string>
#include <utility>

namespace board {

inline constexpr size_t kChannelMessage = 256;

// Both ends, close-on-exec; throws SystemError when the system has no more.
std::pair<int, int> MakeChannel();

// One message; empty when the other end is gone or sent nothing readable.
std::string ReceiveMessage(int fd);
bool SendMessage(int fd, const std::string &message);

// The node process's end.
class NodeChannel {
public:
  // `waitMask` is the mask to wait with (the node's stop signals let in); `stopRequested`
  // ends a wait early.
  NodeChannel(int fd, const sigset_t *waitMask, bool (*stopRequested)());
  ~NodeChannel();
  NodeChannel(const NodeChannel &) = delete;
  NodeChannel &operator=(const NodeChannel &) = delete;

  // The node number for `user`, who has logged in; nullopt when every node is taken (or
  // the listener is gone, or the node is told to stop).
  std::optional<int> AskForNode(const std::string &user);
  // Node `number` could not be locked: another one, as AskForNode.
  std::optional<int> NodeTaken(int number);
  // Waits for a turn to hash; false when the wait was cut short (the turn is not held).
  bool WaitForHashTurn();
  void HashDone();
  // A web request that became a WebSocket asks to be counted as logging in; Yes, or why not.
  Admit AskToLogIn();
  void Banned();
  // An account's delay starts (true) or is over: meanwhile the connection holds no place
  // among those logging in.
  void AccountDelay(bool starts);

private:
  std::optional<int> NodeAnswer();
  std::string Answer();

  int fd_;
  const sigset_t *waitMask_;
  bool (*stopRequested_)();
};

} // namespace board
