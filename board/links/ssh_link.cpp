#include "board/links/ssh_link.h"

#include "board/common/error.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "board/common/visible_text.h"
#include "board/links/link_process.h"
#include "board/links/ssh_key.h"

namespace board {

namespace {

using Clock = std::chrono::steady_clock;

// What a client that is going away still gets: the last words, the exit status, the close.


} // namespace

SshLink::SshLink(int socket, std::string peer, LinkOptions options, SshSetup setup)
    : PolledLink(socket, std::move(peer), std::move(options)), setup_(std::move(setup)) {}

SshLink::~SshLink() {
  if (channel_ != nullptr) {
    if (!gone_ && ssh_channel_is_open(channel_)) {
      ssh_channel_request_send_exit_status(channel_, 0); // the client's ssh then exits with 0
      ssh_channel_send_eof(channel_);
      ssh_channel_close(channel_);
      ssh_blocking_flush(session_, static_cast<int>(std::chrono::milliseconds(kLastWordsTime).count()));
      // The client answers the close and disconnects by itself: its last packets read, the
      // close that follows resets nothing, and the client keeps the exit status it was sent.
      DrainUntilClosed(socket_);
    }
    ssh_channel_free(channel_);
  }
  if (event_ != nullptr) {
    if (session_ != nullptr) ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  if (session_ != nullptr) {
    if (!gone_) ssh_disconnect(session_);
    ssh_free(session_); // closes the socket it took
  } else {
    ::close(socket_);
  }
  if (bind_ != nullptr) ssh_bind_free(bind_);
}

bool SshLink::Handshake(const LoginHooks &hooks) {
  hooks_ = &hooks;
  const std::filesystem::path &hostKey = setup_.hostKey;
  ssh_init();
  bind_ = ssh_bind_new();
  ssh_key key = nullptr;
  const int imported = setup_.hostKeyText.empty()
                           ? ssh_pki_import_privkey_file(hostKey.c_str(), nullptr, nullptr, nullptr, &key)
                           : ssh_pki_import_privkey_base64(setup_.hostKeyText.c_str(), nullptr, nullptr, nullptr, &key);
  if (bind_ == nullptr || imported != SSH_OK ||
      ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
    if (key != nullptr) ssh_key_free(key);
    throw SystemError("cannot load the SSH host key " + hostKey.string());
  }
  session_ = ssh_new();
  if (session_ == nullptr || ssh_bind_accept_fd(bind_, session_, socket_) != SSH_OK) {
    throw SystemError("cannot start an SSH session");
  }
  ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
  ssh_callbacks_init(&serverCallbacks_);
  serverCallbacks_.userdata = this;
  serverCallbacks_.auth_password_function = [](ssh_session, const char *user, const char *password, void *self) {
    return static_cast<SshLink *>(self)->OnPassword(user, password);
  };
  serverCallbacks_.auth_none_function = [](ssh_session, const char *user, void *self) {
    return static_cast<SshLink *>(self)->OnPassword(user, nullptr);
  };
  ssh_set_server_callbacks(session_, &serverCallbacks_);
  ssh_set_message_callback(
      session_,
      [](ssh_session, ssh_message message, void *self) { return static_cast<SshLink *>(self)->OnMessage(message); },
      this);

  // Until the shell is granted, nothing blocks: every wait is on the socket, within the login grace.
  ssh_set_blocking(session_, 0);
  // Why a wait within the handshake came back without anything to read.
  const auto waitFailed = [&] {
    const auto now = Clock::now();
    if (Ended() == LinkEnd::None)
      End(now >= options_.loginDeadline ? LinkEnd::LoginGrace
          : now >= setup_.deadline      ? LinkEnd::Inactivity
                                        : LinkEnd::HangUp);
    gone_ = Ended() == LinkEnd::HangUp;
    return false;
  };
  int exchanged;
  while ((exchanged = ssh_handle_key_exchange(session_)) == SSH_AGAIN) {
    if (!WaitReadable(setup_.deadline)) return waitFailed();
  }
  if (exchanged != SSH_OK) {
    gone_ = true;
    End(LinkEnd::HangUp);
    return false;
  }
  event_ = ssh_event_new();
  ssh_event_add_session(event_, session_);
  while (!shell_) {
    if (failures_ >= kLoginTries) return false;
    if (!ssh_is_connected(session_) || gone_ || !WaitReadable(setup_.deadline) ||
        ssh_event_dopoll(event_, 0) == SSH_ERROR) {
      if (!ssh_is_connected(session_)) gone_ = true;
      if (gone_) End(LinkEnd::HangUp);
      return waitFailed();
    }
  }
  // The session stays non-blocking: every write waits on the socket with a deadline (Write).
  Heard();
  return true;
}

int SshLink::OnMessage(ssh_message message) {
  switch (ssh_message_type(message)) {
  case SSH_REQUEST_AUTH:
    return OnAuth(message);
  case SSH_REQUEST_CHANNEL_OPEN:
    if (ssh_message_subtype(message) != SSH_CHANNEL_SESSION || !authenticated_ || channel_ != nullptr) return 1;
    channel_ = ssh_message_channel_request_open_reply_accept(message);
    if (channel_ == nullptr) return 0;
    ssh_callbacks_init(&channelCallbacks_);
    channelCallbacks_.userdata = this;
    channelCallbacks_.channel_data_function = [](ssh_session, ssh_channel, void *data, uint32_t length, int,
                                                 void *self) -> int {
      static_cast<SshLink *>(self)->Deliver({static_cast<const char *>(data), length});
      return static_cast<int>(length);
    };
    channelCallbacks_.channel_eof_function = [](ssh_session, ssh_channel, void *self) {
      static_cast<SshLink *>(self)->gone_ = true;
    };
    channelCallbacks_.channel_close_function = [](ssh_session, ssh_channel, void *self) {
      static_cast<SshLink *>(self)->gone_ = true;
    };
    channelCallbacks_.channel_pty_request_function = [](ssh_session, ssh_channel, const char *term, int columns,
                                                        int rows, int, int, void *self) -> int {
      auto &link = *static_cast<SshLink *>(self);
      if (link.shell_) return -1;
      link.pty_ = true;
      link.terminalType_ = std::string(term).substr(0, 64);
      link.columns_ = CallerLink::UsedWindowSide(columns);
      link.rows_ = CallerLink::UsedWindowSide(rows);
      return 0;
    };
    channelCallbacks_.channel_pty_window_change_function = [](ssh_session, ssh_channel, int columns, int rows, int, int,
                                                              void *self) -> int {
      auto &link = *static_cast<SshLink *>(self);
      link.columns_ = CallerLink::UsedWindowSide(columns);
      link.rows_ = CallerLink::UsedWindowSide(rows);
      return 0;
    };
    channelCallbacks_.channel_shell_request_function = [](ssh_session, ssh_channel, void *self) -> int {
      auto &link = *static_cast<SshLink *>(self);
      // A board is a full-screen program: without a terminal there is nothing to show it on.
      if (!link.pty_ || link.shell_) return -1;
      link.shell_ = true;
      return 0;
    };
    // exec, subsystem (sftp), x11, auth-agent and env have no handler: they reach
    // OnMessage as channel requests, and the default answer refuses them.
    ssh_set_channel_callbacks(channel_, &channelCallbacks_);
    return 0;
  default:
    return 1; // refused (global requests such as tcpip-forward), or libssh's usual answer
  }
}

void SshLink::SendBanner(std::string_view text) {
  while (text.starts_with("\r\n")) text.remove_prefix(2);
  ssh_string banner = ssh_string_from_char(std::string(text).c_str());
  if (banner == nullptr) return;
  ssh_send_issue_banner(session_, banner);
  ssh_string_free(banner);
  ssh_blocking_flush(session_, static_cast<int>(std::chrono::milliseconds(kLastWordsTime).count()));
}

bool SshLink::Refused() {
  if (setup_.refusal.empty()) return false;
  if (failures_ < kLoginTries) SendBanner(setup_.refusal);
  failures_ = kLoginTries;
  return true;
}

bool SshLink::CheckPassword(const std::string &name, const char *typed) {
  std::string password = typed == nullptr ? std::string() : std::string(typed);
  std::string stored;
  const PasswordCheck check = hooks_->check(name, password, stored);
  if (check == PasswordCheck::Match) {
    signedIn_ = stored;
    return true;
  }
  // A banned address has no tries left on this connection either; its client is told why.
  failures_ = check == PasswordCheck::Refused ? kLoginTries : failures_ + 1;
  if (check == PasswordCheck::Refused) SendBanner(kBannedText);
  if (hooks_->log)
    hooks_->log(std::string(check == PasswordCheck::Refused ? "login refused for " : "login failed for ") +
                QuotedText(name) + " over ssh: " + FailureReason(check));
  return false;
}

int SshLink::OnAuth(ssh_message message) {
  if (authenticated_ || Refused()) return 1;
  const std::string user = ssh_message_auth_user(message) != nullptr ? ssh_message_auth_user(message) : "";
  const int method = ssh_message_subtype(message);
  if (method == SSH_AUTH_METHOD_INTERACTIVE && ssh_message_auth_kbdint_is_response(message)) {
    const char *answer =
        ssh_userauth_kbdint_getnanswers(session_) >= 1 ? ssh_userauth_kbdint_getanswer(session_, 0) : nullptr;
    if (!CheckPassword(kbdintUser_, answer)) return 1;
    authenticated_ = true;
    ssh_message_auth_reply_success(message, 0);
    return 0;
  }
  if (PromptUser(user)) {
    authenticated_ = true;
    ssh_message_auth_reply_success(message, 0);
    return 0;
  }
  if (method == SSH_AUTH_METHOD_INTERACTIVE) {
    kbdintUser_ = user;
    const char *prompts[] = {"Password: "};
    char echo[] = {0};
    ssh_message_auth_interactive_request(message, "", "", 1, prompts, echo);
    return 0;
  }
  return 1; // publickey: the methods this board takes are offered instead
}

bool SshLink::PromptUser(const std::string &user) const {
  // The board's own prompt asks for name and password once the shell is open.
  return !setup_.promptUser.empty() && strcasecmp(user.c_str(), setup_.promptUser.c_str()) == 0;
}

int SshLink::OnPassword(const char *user, const char *password) {
  const std::string name = user == nullptr ? "" : user;
  if (authenticated_ || Refused()) return SSH_AUTH_DENIED;
  if (PromptUser(name)) {
    authenticated_ = true;
    return SSH_AUTH_SUCCESS;
  }
  if (password == nullptr) return SSH_AUTH_DENIED; // "none": the board's methods are offered
  if (!CheckPassword(name, password)) return SSH_AUTH_DENIED;
  authenticated_ = true;
  return SSH_AUTH_SUCCESS;
}

bool SshLink::Receive() {
  if (ssh_event_dopoll(event_, 0) == SSH_ERROR || !ssh_is_connected(session_)) gone_ = true;
  if (channel_ == nullptr || ssh_channel_is_closed(channel_) || ssh_channel_is_eof(channel_)) gone_ = true;
  return !gone_;
}

void SshLink::Write(std::string_view bytes) {
  if (gone_ || channel_ == nullptr || bytes.empty()) return;
  if (!Send(bytes)) {
    gone_ = true;
    End(LinkEnd::HangUp);
  }
}

bool SshLink::Send(std::string_view bytes) {
  // A client that takes nothing for the inactivity limit (a moment once the link has
  // ended) is gone: a stopped or vanished one would otherwise hold the node until TCP
  // gives up, which for a peer that still acknowledges is never.
  const auto deadline = Clock::now() + (Ended() == LinkEnd::None ? options_.inactivityLimit : kLastWordsTime);
  int flushed = SSH_OK;
  const auto flush = [&] {
    flushed = ssh_blocking_flush(session_, 0);
    return flushed != SSH_ERROR && ssh_is_connected(session_);
  };
  const SendWay way{socket_,
                    [&](const char *from, size_t size) -> ssize_t {
                      // Takes what the client's window allows; the rest waits for its window adjust.
                      const int taken = ssh_channel_write(channel_, from, static_cast<uint32_t>(size));
                      if (taken < 0 || !flush()) {
                        errno = EPIPE;
                        return -1;
                      }
                      if (taken > 0) return taken;
                      errno = EAGAIN;
                      return -1;
                    },
                    [&] { return static_cast<short>(POLLIN | (flushed == SSH_AGAIN ? POLLOUT : 0)); },
                    [&] { return !flush() ? -1 : flushed == SSH_OK ? 1 : 0; }};
  return SendWhole(way, bytes, deadline, options_.waitMask, options_.stopRequested, [this] { End(LinkEnd::Stop); });
}

void SshLinkProcess(int socket, int node, const SshSetup &setup, std::chrono::milliseconds inactivity) {
  const std::optional<std::string> first = AwaitStartOrRefusal(socket, node);
  if (!first) {
    ::close(node);
    return;
  }
  LinkOptions options;
  options.inactivityLimit = inactivity;
  options.loginDeadline = setup.deadline;
  SshSetup mine = setup;
  if (!first->empty()) { // a banned address: its line as the auth banner too, nothing checked
    mine.refusal = *first;
    try {
      SshLink refused(socket, {}, options, mine);
      refused.Handshake(LoginHooks{});
    } catch (const std::exception &) {
      // The line before the version string was all there was to say.
    }
    ::close(node);
    return;
  }
  frame::Reader fromNode;
  LoginHooks hooks;
  hooks.check = [&](const std::string &name, std::string &password, std::string &) {
    const bool asked = SendToNode(node, frame::Encode(frame::Check, name + '\0' + password));
    std::fill(password.begin(), password.end(), '\0');
    const std::optional<frame::Reader::Frame> answer = asked ? AwaitFromNode(node, fromNode, frame::Checked) : std::nullopt;
    if (!answer || answer->payload.size() != 1) return PasswordCheck::Refused;
    const auto result = static_cast<uint8_t>(answer->payload[0]);
    return result <= static_cast<uint8_t>(PasswordCheck::Refused) ? static_cast<PasswordCheck>(result)
                                                                   : PasswordCheck::Refused;
  };
  hooks.log = [&](const std::string &line) { SendToNode(node, frame::Encode(frame::Note, line)); };
  {
    SshLink link(socket, {}, options, mine);
    bool made = false;
    try {
      made = link.Handshake(hooks);
    } catch (const std::exception &error) {
      SendToNode(node, frame::Encode(frame::Note, std::string("ssh: ") + error.what()));
    }
    if (made) {
      Relay(link, socket, node,
            frame::Encode(frame::Heard, {}) + frame::Encode(frame::TerminalType, link.TerminalType()) +
                frame::Encode(frame::LinkUp, {}));
      return;
    }
    SendToNode(node, frame::Encode(frame::HandshakeEnd, std::string(1, static_cast<char>(link.Ended()))));
  }
  ::close(node);
}

} // namespace board
