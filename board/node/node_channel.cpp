/*
 * Carries short text messages between the listener and a node process over a socket pair that
 * keeps packet boundaries, so one receive gives one whole message. A request that needs a reply
 * sends its text and then waits in Answer, which takes the next packet as that reply, so requests
 * must go one at a time.
 */
#include "board/node/node_channel.h"

#include "board/common/error.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace board {

std::pair<int, int> MakeChannel() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    throw SystemError(std::string("cannot make a node channel: ") + std::strerror(errno));
  return {ends[0], ends[1]};
}

std::string ReceiveMessage(int fd) {
  char buffer[kChannelMessage];
  ssize_t got;
  do {
    got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return {};
  return std::string(buffer, static_cast<size_t>(got));
}

bool SendMessage(int fd, const std::string &message) {
  // The receiver's buffer has this size, and a longer packet would be cut there.
  if (message.size() > kChannelMessage) return false;
  ssize_t sent;
  do {
    sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(message.size());
}

NodeChannel::NodeChannel(int fd, const sigset_t *waitMask, bool (*stopRequested)())
    : fd_(fd), waitMask_(waitMask), stopRequested_(stopRequested) {}

NodeChannel::~NodeChannel() { ::close(fd_); }

std::string NodeChannel::Answer() {
  while (!(stopRequested_ && stopRequested_())) {
    pollfd wanted{fd_, POLLIN, 0};
    // There is no timeout. waitMask_ holds only during the wait, so a stop signal blocked until
    // then interrupts it, and the loop tests stopRequested_ again.
    const int ready = ::ppoll(&wanted, 1, nullptr, waitMask_);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    return ReceiveMessage(fd_);
  }
  return {};
}

std::optional<int> NodeChannel::NodeAnswer() {
  const std::string answer = Answer();
  if (answer.rfind("node ", 0) != 0) return std::nullopt;
  // "node 7" gives 7. Text that is no number gives 0, which counts as no node.
  const int number = std::atoi(answer.c_str() + 5);
  return number > 0 ? std::optional(number) : std::nullopt;
}

std::optional<int> NodeChannel::AskForNode(const std::string &user) {
  if (!SendMessage(fd_, "node " + user)) return std::nullopt;
  return NodeAnswer();
}

std::optional<int> NodeChannel::NodeTaken(int number) {
  if (!SendMessage(fd_, "taken " + std::to_string(number))) return std::nullopt;
  return NodeAnswer();
}

bool NodeChannel::WaitForHashTurn() { return SendMessage(fd_, "hash") && Answer() == "go"; }

void NodeChannel::HashDone() { SendMessage(fd_, "hashed"); }

Admit NodeChannel::AskToLogIn() {
  if (!SendMessage(fd_, "login")) return Admit::LoginsFull;
  const std::string answer = Answer();
  if (answer == "yes") return Admit::Yes;
  if (answer.rfind("no ", 0) == 0) {
    const int why = std::atoi(answer.c_str() + 3);
    // Just these two reasons are taken from the number; any other answer, or none, becomes
    // LoginsFull.
    if (why == static_cast<int>(Admit::SourceFull) || why == static_cast<int>(Admit::Dropped)) return Admit(why);
  }
  return Admit::LoginsFull;
}

void NodeChannel::Banned() { SendMessage(fd_, "banned"); }

void NodeChannel::AccountDelay(bool starts) { SendMessage(fd_, starts ? "wait" : "waited"); }

} // namespace board
