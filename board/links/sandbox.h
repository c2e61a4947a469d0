// The walls of a link process, the one that parses a caller's bytes before anything else
// sees them: no new privileges, no file system at all (Landlock, where the kernel has it),
// and a system-call filter of what a parser on two open sockets needs (seccomp), which
// kills the process for any other call. Each is entered for good, on the calling process.
#pragma once

#include <string>

namespace board {

// The Landlock ABI this kernel offers; 0 when it has none (or it is turned off).
int LandlockAbi();

// Refuses every file system access from now on (and, as far as the ABI goes, TCP binds
// and connects, abstract UNIX sockets and signals outside the process). false when the
// kernel has no Landlock or refused the ruleset.
bool ForbidFiles();

// From now on only reads, writes, polls and the socket calls on descriptors already
// open (a descriptor's flags, TCP's own options), memory without execute rights, the
// clock, random bytes and the exit go through; an open is refused (EACCES); anything else
// kills the process with SIGSYS. false when the kernel refused the filter.
bool FilterCalls();

// All three, no new privileges first. What the kernel lacked, as a line for the log;
// empty when every wall stands.
std::string EnterSandbox();

} // namespace board
