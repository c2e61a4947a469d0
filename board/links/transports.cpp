#include "board/links/transports.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "board/common/error.h"
#include "board/links/crypto_tables.h"
#include "board/links/ssh_key.h"
#include "board/links/ssh_link.h"
#include "board/links/telnet_link.h"
#include "board/links/web_link.h"
#include "board/links/web_wire.h"

namespace board {

namespace {

using Clock = std::chrono::steady_clock;

// A browser's request for the page (or the upgrade) comes at once; an SSH client has this
// long for the key exchange and its login.
constexpr auto kWebRequestTime = std::chrono::seconds(30);
constexpr auto kSshLoginTime = std::chrono::seconds(120);

std::string AsItIs(std::string_view line, bool) { return std::string(line); }

// An SSH client shows a line that comes before the version string, as any server's.
std::string BeforeTheVersion(std::string_view line, bool) { return std::string(line.substr(2)); }

// A browser is answered in HTTP.
std::string AsHttp(std::string_view line, bool banned) {
  const std::string_view body = line.substr(2);
  return std::string(banned ? "HTTP/1.1 403 Forbidden" : "HTTP/1.1 503 Service Unavailable") +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         (banned ? "" : "\r\nRetry-After: 60") + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

std::string PrepareSsh(const std::filesystem::path &board, const ServeSettings &,
                       const std::function<void(const std::string &)> &note) {
  if (EnsureHostKey(board / kHostKeyFile)) note("made the SSH host key " + std::string(kHostKeyFile));
  MakeCryptoTables();
  return "";
}

// A certificate that will not load is the sysop's to hear of now, not each caller's.
std::string PrepareWeb(const std::filesystem::path &board, const ServeSettings &settings,
                       const std::function<void(const std::string &)> &) {
  MakeCryptoTables();
  if (settings.webTlsCert.empty()) return "";
  try {
    TlsContext check(board / settings.webTlsCert, board / settings.webTlsKey);
  } catch (const BoardError &error) {
    throw BoardError(std::string("[serve] web: ") + error.what());
  }
  return ", HTTPS with " + settings.webTlsCert.string();
}

std::unique_ptr<ServeLink> MakeTelnet(const LinkStart &start) {
  return std::make_unique<TelnetLink>(start.socket, start.peer, start.options);
}

std::unique_ptr<ServeLink> MakeSsh(const LinkStart &start) {
  return std::make_unique<SshLink>(start.socket, start.peer, start.options,
                                   SshSetup{start.board.Directory() / kHostKeyFile, start.settings.sshPromptUser,
                                            std::min(Clock::now() + kSshLoginTime, start.loginDeadline), {}, {}});
}

// OpenSSH shows a line before its version string only with -v: the same words go as the
// auth banner of a login that cannot succeed.
void SshAfterBan(const LinkStart &start, const std::string &line) {
  const auto deadline = std::min(Clock::now() + kSshLoginTime, start.loginDeadline);
  LinkOptions options = start.options;
  options.loginDeadline = deadline;
  SshLink refused(start.socket, start.peer, options, SshSetup{start.board.Directory() / kHostKeyFile, "", deadline, line, {}});
  try {
    refused.Handshake(LoginHooks{});
  } catch (const std::exception &) {
    // No host key or session: the line before the version string was all there was to say.
  }
}

std::unique_ptr<ServeLink> MakeWeb(const LinkStart &start) {
  // Read afresh for every connection, so a renewed certificate is served without a restart.
  std::optional<TlsContext> tls;
  const ServeSettings &settings = start.settings;
  if (!settings.webTlsCert.empty())
    tls.emplace(start.board.Directory() / settings.webTlsCert, start.board.Directory() / settings.webTlsKey);
  return AnswerWebRequest(start.socket, start.peer, start.options, {start.board.Settings().name, tls ? &*tls : nullptr,
                                                                WebPageHosts(settings.webHosts, settings.web, start.socket)},
                          std::min(Clock::now() + kWebRequestTime, start.loginDeadline),
                          [&](const std::string &why) { start.note("web: " + why); });
}

WireLoop TelnetWireFor(const WireStart &) { return TelnetWire; }

WireLoop WebWireFor(const WireStart &start) {
  const std::filesystem::path ini = start.board / kBoardIniFile;
  const ServeSettings settings = ReadServeSettings(ini);
  // Read afresh for every connection, so a renewed certificate is served without a restart.
  std::shared_ptr<TlsContext> tls;
  if (!settings.webTlsCert.empty())
    tls = std::make_shared<TlsContext>(start.board / settings.webTlsCert, start.board / settings.webTlsKey);
  auto page = std::make_shared<WebPage>(
      WebPage{ReadBoardIni(ini).name, tls.get(), WebPageHosts(settings.webHosts, settings.web, start.socket)});
  const auto deadline = std::min(Clock::now() + kWebRequestTime, start.loginDeadline);
  // The node's own limit ends an idle call first, with its words to the caller.
  const auto inactivity = std::chrono::milliseconds(settings.inactivity) + kWebRequestTime;
  return [tls, page, deadline, inactivity](int socket, int node) {
    WebLinkProcess(socket, node, *page, deadline, inactivity);
  };
}

WireLoop SshWireFor(const WireStart &start) {
  const ServeSettings settings = ReadServeSettings(start.board / kBoardIniFile);
  SshSetup setup{start.board / kHostKeyFile, settings.sshPromptUser,
                 std::min(Clock::now() + kSshLoginTime, start.loginDeadline), {}, {}};
  std::ifstream key(setup.hostKey, std::ios::binary);
  setup.hostKeyText.assign(std::istreambuf_iterator<char>(key), {});
  if (setup.hostKeyText.empty()) throw SystemError("cannot load the SSH host key " + setup.hostKey.string());
  ssh_init(); // its crypto set up here, where files may still be read
  const auto inactivity = std::chrono::milliseconds(settings.inactivity) + kSshLoginTime;
  return [setup, inactivity](int socket, int node) { SshLinkProcess(socket, node, setup, inactivity); };
}

const Transport kTelnet{"telnet", [](const ServeSettings &s, const std::filesystem::path &) { return s.telnet; },
                        AsItIs, MakeTelnet, nullptr, false, nullptr, TelnetWireFor};
const Transport kSsh{"ssh", [](const ServeSettings &s, const std::filesystem::path &) { return s.ssh; },
                     BeforeTheVersion, MakeSsh, PrepareSsh, false, SshAfterBan, SshWireFor, true};
const Transport kWeb{"web", [](const ServeSettings &s, const std::filesystem::path &) { return s.web; },
                     AsHttp, MakeWeb, PrepareWeb, true, nullptr, WebWireFor};

std::vector<const Transport *> &Table() {
  static std::vector<const Transport *> table{&kTelnet, &kSsh, &kWeb};
  return table;
}

} // namespace

const std::vector<const Transport *> &Transports() { return Table(); }

void AddTransport(const Transport &transport) { Table().push_back(&transport); }

} // namespace board
