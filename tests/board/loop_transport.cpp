// A transport the board does not have, added from here as any new transport would be: a
// link of its own and one row. Its callers' bytes come as they are, with no protocol (a
// terminal 80 by 25 that calls itself ANSI), on the address in board.ini's [serve] loop.
// Linked into a `board` of the tests' own, so the real listener and node serve it.
#include <fcntl.h>
#include <ini.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "board/links/polled_link.h"
#include "board/links/transports.h"

namespace {

class LoopLink : public board::PolledLink {
public:
  LoopLink(int socket, std::string peer, board::LinkOptions options)
      : PolledLink(socket, std::move(peer), std::move(options)) {
    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
  }
  ~LoopLink() override { board::CloseGently(socket_); }
  LoopLink(const LoopLink &) = delete;
  LoopLink &operator=(const LoopLink &) = delete;

  void Write(std::string_view bytes) override {
    if (!Closed() && !SendAll(bytes)) End(board::LinkEnd::HangUp);
  }
  int WindowRows() const override { return 25; }
  int WindowColumns() const override { return 80; }
  std::string TerminalType() const override { return "ANSI"; }

protected:
  bool Receive() override {
    std::array<char, 4096> buffer;
    const ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (got > 0) Deliver({buffer.data(), static_cast<size_t>(got)});
    return true;
  }
};

std::string LoopAddress(const board::ServeSettings &, const std::filesystem::path &iniFile) {
  std::string address;
  ini_parse(
      iniFile.c_str(),
      [](void *found, const char *section, const char *key, const char *value) {
        if (std::strcmp(section, "serve") == 0 && std::strcmp(key, "loop") == 0) *static_cast<std::string *>(found) = value;
        return 1;
      },
      &address);
  return address;
}

const board::Transport kLoop{
    "loop", LoopAddress, [](std::string_view line, bool) { return std::string(line); },
    [](const board::LinkStart &start) -> std::unique_ptr<board::ServeLink> {
      return std::make_unique<LoopLink>(start.socket, start.peer, start.options);
    }};

[[maybe_unused]] const bool kAdded = (board::AddTransport(kLoop), true);

} // namespace
