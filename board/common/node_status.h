// Who is on a node: a small file per node in the system directory ("node<N>.status"),
// written by the node process that holds the node (node_lock.h) when the caller connects
// and when they have logged in, and read by `board nodes`. It is believed only while the
// node is held, so a file left by a node that was killed says nothing.
//
//   pid = 4242
//   user = Demo            (empty while the caller logs in)
//   transport = telnet
//   peer = 127.0.0.1:40404
//   since = 1798038222     (seconds since the epoch: when the caller connected)
//
// `board nodes --end N` leaves the sysop's message for the caller in "node<N>.end" and
// sends the node process SIGUSR1.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace board {

struct NodeStatus {
  pid_t pid = 0;
  std::string user;
  std::string transport;
  std::string peer;
  std::time_t since = 0;
};

// Written whole or not at all (a new file renamed over the old). A failure is ignored:
// the caller is served whether `board nodes` can say who they are or not.
void WriteNodeStatus(const std::filesystem::path &systemDir, int node, const NodeStatus &status);
// The status of a node some process holds; nullopt for a free node or no readable file.
std::optional<NodeStatus> ReadNodeStatus(const std::filesystem::path &systemDir, int node);
void RemoveNodeStatus(const std::filesystem::path &systemDir, int node);

// True when process `pid` has node `node`'s lock file open: the pid in a status file is
// believed only then, before anyone signals it.
bool HoldsNodeLock(pid_t pid, const std::filesystem::path &systemDir, int node);

std::filesystem::path NodeEndMessageFile(const std::filesystem::path &systemDir, int node);
// The message `board nodes --end` left for node `node`, read once (the file is removed).
std::string TakeNodeEndMessage(const std::filesystem::path &systemDir, int node);

} // namespace board
