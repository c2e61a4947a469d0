// system/serve.logins: the connections `board serve` has taken that are not logged in
// yet, for `board nodes`. The listener writes it whole (a new file renamed over the old)
// whenever the list changes:
//
//   listener PID
//   login SECONDS-SINCE-1970 TRANSPORT PEER
//
// A file whose listener is no longer running is stale and reads as no connections.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace board {

struct LoginConnection {
  std::string peer;
  std::time_t since = 0;
  std::string transport = "telnet";
};

void WriteLoginFile(const std::filesystem::path &systemDir, pid_t listener, const std::vector<LoginConnection> &logins);
void RemoveLoginFile(const std::filesystem::path &systemDir);
std::vector<LoginConnection> ReadLoginFile(const std::filesystem::path &systemDir);

} // namespace board
