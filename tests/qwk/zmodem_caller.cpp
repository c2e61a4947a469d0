/*
 * Plays the far end of a telnet call over a socket. Received bytes go from ReadSome into
 * libtelnet, which calls Handle back with plain data, mode changes and bytes to send. Data
 * collects in text_, where the waits look for it, except while RunProgram points sink_ at its own
 * buffer to feed a child process. Outgoing data passes through Type for telnet escaping; SendRaw
 * skips that. The socket is read only inside calls made here, so a test has to keep calling for
 * negotiation to be answered.
 */
#include "tests/qwk/zmodem_caller.h"

#include <libtelnet.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qwktest {

namespace {

using Clock = std::chrono::steady_clock;

// Each row gives our side, then the server's: we refuse to echo but let the server do it. The row
// with -1 ends the table.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},     {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},   {-1, 0, 0},
};

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect");
  }
  return fd;
}

} // namespace

void ZmodemCaller::Free::operator()(telnet_t *telnet) const { telnet_free(telnet); }

ZmodemCaller::ZmodemCaller(int socket) : socket_(socket), telnet_(telnet_init(kOptions, &OnEvent, 0, this)) {}
// The bool is not read; it only tells a port from a socket, both being int.
ZmodemCaller::ZmodemCaller(int port, bool) : ZmodemCaller(Connect(port)) {}
ZmodemCaller::~ZmodemCaller() { Close(); }

// May be called again, as the destructor does: socket_ is -1 by then, so a descriptor number
// reused elsewhere is not closed.
void ZmodemCaller::Close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  closed_ = true;
}

void ZmodemCaller::SendRaw(std::string_view bytes) {
  size_t sent = 0;
  while (!closed_ && sent < bytes.size()) {
    const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd wanted{socket_, POLLOUT, 0};
      ::poll(&wanted, 1, 1000);
      continue;
    }
    if (n <= 0) {
      closed_ = true;
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

void ZmodemCaller::Type(std::string_view text) {
  if (!closed_) telnet_send(telnet_.get(), text.data(), text.size());
}

void ZmodemCaller::OnEvent(telnet_t *, telnet_event_t *event, void *self) {
  static_cast<ZmodemCaller *>(self)->Handle(*event);
}

void ZmodemCaller::Handle(const telnet_event_t &event) {
  switch (event.type) {
  case TELNET_EV_DATA:
    (sink_ != nullptr ? *sink_ : text_).append(event.data.buffer, event.data.size);
    break;
  case TELNET_EV_SEND:
    SendRaw({event.data.buffer, event.data.size});
    break;
  case TELNET_EV_DO:
  case TELNET_EV_DONT:
    // DO lets us send binary and WILL announces that the server does, so each direction has its
    // own flag.
    if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = event.type == TELNET_EV_DO;
    break;
  case TELNET_EV_WILL:
  case TELNET_EV_WONT:
    if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryIn_ = event.type == TELNET_EV_WILL;
    break;
  default:
    break;
  }
  // Stays true once set, so a test can still ask after the mode was switched back.
  wasBinary_ = wasBinary_ || (binaryIn_ && binaryOut_);
  switch (event.type) {
  default:
    break;
  }
}

// False means a timeout as well as a closed line; closed_ tells them apart.
bool ZmodemCaller::ReadSome(int timeoutMs) {
  if (closed_) return false;
  pollfd wanted{socket_, POLLIN, 0};
  if (::poll(&wanted, 1, timeoutMs) <= 0) return false;
  std::array<char, 16384> buffer;
  const ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), 0);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) {
    Close();
    return false;
  }
  telnet_recv(telnet_.get(), buffer.data(), static_cast<size_t>(got));
  return true;
}

bool ZmodemCaller::WaitForText(std::string_view text, std::chrono::milliseconds limit) {
  return WaitFor([&](std::string_view since) { return since.find(text) != std::string_view::npos; }, limit);
}

// The condition is tried before the limit and closed_, so text that has already arrived counts
// even after a hang-up. The mark does not move, so the same wait can succeed again on the same
// text until Mark is called.
bool ZmodemCaller::WaitFor(const std::function<bool(std::string_view)> &done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done(std::string_view(text_).substr(mark_))) {
    if (closed_ || Clock::now() >= deadline) return false;
    // The deadline may pass after the check above, and poll takes a negative timeout as a wait
    // without end.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    ReadSome(static_cast<int>(std::max<long long>(left, 0)));
  }
  return true;
}

ZmodemCaller::Run ZmodemCaller::RunProgram(const std::vector<std::string> &command, const std::filesystem::path &directory,
                                           std::function<bool(size_t)> stopAfter, std::chrono::milliseconds limit) {
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Made before the fork: a test may run the node on a thread of its own, and a child of a
  // threaded process must not allocate.
  std::vector<char *> argv;
  for (const auto &word : command) argv.push_back(const_cast<char *>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close_range(3, ~0U, 0);
    // _exit keeps the child from running the parent's exit handlers or flushing its copied stdio
    // buffers.
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  const int in = toChild[1], out = fromChild[0];
  ::fcntl(out, F_SETFL, O_NONBLOCK);

  Run run;
  std::string pending; // from the server, for the program
  sink_ = &pending;
  const auto deadline = Clock::now() + limit;
  bool stopped = false;
  int status = 0;
  std::array<char, 16384> buffer;
  while (Clock::now() < deadline) {
    // poll skips an entry whose descriptor is negative, so after a hang-up the loop goes on
    // serving the program alone.
    pollfd wanted[2] = {{closed_ ? -1 : socket_, POLLIN, 0}, {out, POLLIN, 0}};
    ::poll(wanted, 2, 20);
    if ((wanted[0].revents & (POLLIN | POLLHUP)) != 0) ReadSome(0);
    if (!pending.empty()) {
      run.fromServer += pending.size();
      // A blocking write: the program reads what it was sent before it answers.
      size_t at = 0;
      while (at < pending.size()) {
        const ssize_t n = ::write(in, pending.data() + at, pending.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      pending.clear();
      if (stopAfter && stopAfter(run.fromServer)) {
        ::kill(pid, SIGKILL);
        stopped = true;
        break;
      }
    }
    ssize_t got = 0;
    while ((got = ::read(out, buffer.data(), buffer.size())) > 0) Type({buffer.data(), static_cast<size_t>(got)});
    // The program may write between the last read and its exit, so the pipe is drained once more
    // after it is reaped.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      while ((got = ::read(out, buffer.data(), buffer.size())) > 0) Type({buffer.data(), static_cast<size_t>(got)});
      run.status = status;
      break;
    }
    if (closed_) run.serverClosed = true;
  }
  // No status is set after stopAfter or at the time limit. The child is then reaped into the local
  // variable, so run.status stays -1 and no zombie is left for ChildrenNamed to find.
  if (run.status == -1 && !stopped) ::kill(pid, SIGKILL);
  if (run.status == -1) ::waitpid(pid, &status, 0);
  // pending dies with this call, and later text belongs in text_ again.
  sink_ = nullptr;
  ::close(in);
  ::close(out);
  run.serverClosed = closed_;
  return run;
}

// The kernel cuts the name in stat to 15 characters, so a longer one passed here does not match.
// Zombies are found too, as the state is parsed but not tested.
std::vector<pid_t> ChildrenNamed(const std::string &name) {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The name may itself hold brackets, hence the first opening and the last closing one: "42 (a)
    // b) S 7" gives the name "a) b", state S and parent 7.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == self && comm == name) found.push_back(static_cast<pid_t>(std::stoi(pid)));
  }
  return found;
}

} // namespace qwktest
