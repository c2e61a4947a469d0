#include "board/links/sandbox.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace board {

namespace {

// Landlock's interface, spelled here so that the kernel's newer rights are used whatever
// age the installed headers are.
constexpr long kCreateRuleset = 444, kRestrictSelf = 446;
constexpr uint32_t kRulesetVersion = 1U << 0;
struct RulesetAttr {
  uint64_t handledAccessFs;
  uint64_t handledAccessNet; // ABI 4
  uint64_t scoped;           // ABI 6
};

// Every file system right the ABI knows: with no rule added, each of them is refused everywhere.
uint64_t FileRights(int abi) {
  uint64_t rights = (1ULL << 13) - 1; // execute to make a symbolic link
  if (abi >= 2) rights |= 1ULL << 13; // refer
  if (abi >= 3) rights |= 1ULL << 14; // truncate
  if (abi >= 5) rights |= 1ULL << 15; // ioctl on devices
  return rights;
}

#if defined(__SANITIZE_ADDRESS__)
#define BOARD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOARD_SANITIZED 1
#endif
#endif

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "the link process's call filter knows no system calls for this architecture"
#endif

// What the parser, its buffers and its exit need; nothing opens, connects, forks or runs.
constexpr long kAllowed[] = {
    SYS_read, SYS_write, SYS_readv, SYS_writev, SYS_recvfrom, SYS_sendto, SYS_recvmsg, SYS_sendmsg, SYS_ppoll,
#ifdef SYS_poll
    SYS_poll,
#endif
    SYS_getsockopt, SYS_shutdown, SYS_close, SYS_brk, SYS_munmap, SYS_mremap, SYS_madvise, SYS_futex,
    SYS_clock_gettime, SYS_rt_sigreturn, SYS_restart_syscall, SYS_exit, SYS_exit_group,
    // TLS's random numbers and its check for a fork.
    SYS_getrandom, SYS_getpid,
#ifdef BOARD_SANITIZED
    // A sanitizer's runtime (test builds): its probes of memory go through a pipe, its
    // handlers onto a stack of their own.
    SYS_pipe2, SYS_sigaltstack,
#endif
};
// Taken only without PROT_EXEC: no memory the parser makes can become code.
constexpr long kMemoryMaps[] = {SYS_mmap, SYS_mprotect};
// Refused rather than killed, so that a library probing for a file goes on without it.
constexpr long kOpens[] = {
#ifdef SYS_open
    SYS_open,
#endif
    SYS_openat,
#ifdef SYS_openat2
    SYS_openat2,
#endif
};

sock_filter Statement(uint16_t code, uint32_t k) { return BPF_STMT(code, k); }
sock_filter Jump(uint16_t code, uint32_t k, uint8_t yes, uint8_t no) { return BPF_JUMP(code, k, yes, no); }

std::vector<sock_filter> Filter() {
  std::vector<sock_filter> program;
  auto loadNumber = [&] { program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))); };
  program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  loadNumber();
#if defined(__x86_64__)
  // The x32 calls share the architecture word: none of them is taken.
  program.push_back(Jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
#endif
  for (long call : kAllowed) {
    program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
    program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  for (long call : kOpens) {
    program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
    program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES));
  }
  // TCP's own options (Nagle off), no socket-level one.
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_setsockopt, 0, 4));
  program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + sizeof(uint64_t)));
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_TCP, 1, 0));
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  // A descriptor's flags read or set (non-blocking), nothing else of fcntl.
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 0, 5));
  program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + sizeof(uint64_t)));
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, F_GETFL, 2, 0));
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, F_SETFL, 1, 0));
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  for (long call : kMemoryMaps) {
    program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 4));
    program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(uint64_t)));
    program.push_back(Jump(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, 0, 1));
    program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  return program;
}

} // namespace

int LandlockAbi() {
  const long abi = ::syscall(kCreateRuleset, nullptr, 0, kRulesetVersion);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

bool ForbidFiles() {
  const int abi = LandlockAbi();
  if (abi == 0) return false;
  RulesetAttr attr{FileRights(abi), 0, 0};
  size_t size = sizeof attr.handledAccessFs;
  if (abi >= 4) {
    attr.handledAccessNet = (1ULL << 0) | (1ULL << 1); // bind and connect TCP
    size = offsetof(RulesetAttr, scoped);
  }
  if (abi >= 6) {
    attr.scoped = (1ULL << 0) | (1ULL << 1); // abstract UNIX sockets, signals
    size = sizeof attr;
  }
  const long ruleset = ::syscall(kCreateRuleset, &attr, size, 0);
  if (ruleset < 0) return false;
  const bool restricted = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                          ::syscall(kRestrictSelf, static_cast<int>(ruleset), 0) == 0;
  ::close(static_cast<int>(ruleset));
  return restricted;
}

bool FilterCalls() {
  std::vector<sock_filter> program = Filter();
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

std::string EnterSandbox() {
  std::string lacking;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) lacking += "no-new-privileges refused; ";
  if (!ForbidFiles()) lacking += "no Landlock in this kernel (the files stay reachable by the user's rights); ";
  if (!FilterCalls()) lacking += "the kernel refused the seccomp filter; ";
  if (!lacking.empty()) lacking.resize(lacking.size() - 2);
  return lacking;
}

} // namespace board
