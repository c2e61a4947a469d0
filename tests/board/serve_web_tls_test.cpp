// The web listener over TLS: a certificate made here with the openssl command, a WSS
// caller who logs in and flips an area, the clients the listener turns away (an old
// TLS version, plain HTTP, a page of another origin), and the settings `serve` refuses
// at its start with one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/board/serve_harness.h"
#include "tests/support/hand_over.h"
#include "tests/support/web_caller.h"

namespace servetest {
namespace {

class ServeWebTls : public ServedBoard {
protected:
  void SetUp() override {
    SetServe("ssh", "");
    MakeCertificate("cert.pem", "key.pem");
    SetServe("web tls cert", "cert.pem"); // relative to the board directory
    SetServe("web tls key", "key.pem");
  }

  // A self-signed certificate for 127.0.0.1 and its key (0600, as openssl writes it).
  void MakeCertificate(const std::string &certificate, const std::string &key, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                  "-keyout", (board / key).string(), "-out", (board / certificate).string(),
                                  "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (std::find(extra.begin(), extra.end(), "-passout") == extra.end()) argv.push_back("-nodes");
    const pty::Captured made = pty::Run(argv);
    ASSERT_EQ(made.status.code, 0) << made.err;
  }
};

TEST_F(ServeWebTls, AWssCallerLogsInFlipsAnAreaAndItIsStored) {
  StartServer();
  EXPECT_NE(Log().find("web listening on 127.0.0.1:" + std::to_string(webPort) + ", 4 nodes, HTTPS with cert.pem"),
            std::string::npos)
      << Log();
  WebCaller browser(webPort, 25, 80, {.tls = true, .maxTlsVersion = 0, .origin = ""});
  ASSERT_TRUE(browser.Secured());
  ASSERT_TRUE(browser.Upgraded()) << browser.Answer();
  ASSERT_TRUE(browser.Expect("Name: "));
  browser.Type("Demo\r");
  ASSERT_TRUE(browser.Expect("Password: "));
  browser.Type(std::string(kPassword) + "\r");
  ASSERT_TRUE(browser.Expect(kMenuPrompt));
  browser.Type("M");
  ASSERT_TRUE(browser.SeeText(kMailCheckTitle));
  browser.Type(std::string(kDown) + kDown + " " + kEsc);
  ASSERT_TRUE(browser.Expect(kMenuPrompt));
  EXPECT_NE(UserJson().find("\"mailCheck\":[1,3,5,36]"), std::string::npos) << UserJson();
  browser.Type("Gy");
  EXPECT_TRUE(browser.SeeClosed());
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
}

TEST_F(ServeWebTls, OldTlsPlainHttpAndAnotherOriginAreTurnedAway) {
  StartServer();
  {
    WebCaller old(webPort, 25, 80, {.tls = true, .maxTlsVersion = TLS1_1_VERSION, .origin = ""});
    EXPECT_FALSE(old.Secured());
    EXPECT_FALSE(old.Upgraded());
  }
  {
    WebCaller plain(webPort, 25, 80);
    EXPECT_FALSE(plain.Upgraded());
    EXPECT_EQ(plain.Answer(), ""); // no page, no HTTP at all
  }
  {
    // The page's origin is https:// here: its http:// twin is another site.
    WebCaller twin(webPort, 25, 80, {.tls = true, .maxTlsVersion = 0, .origin = "http://127.0.0.1:" + std::to_string(webPort)});
    EXPECT_TRUE(twin.Secured());
    EXPECT_EQ(twin.Answer().rfind("HTTP/1.1 403 ", 0), 0u) << twin.Answer();
  }
  EXPECT_TRUE(WaitForLog("web: TLS handshake failed: unsupported protocol")) << Log();
  EXPECT_TRUE(WaitForLog("web: TLS handshake failed: http request")) << Log();
  EXPECT_TRUE(WaitUntil([&] { return AllIdle(); }));
}

TEST_F(ServeWebTls, ServeRefusesAKeyOpenToOthersAndFilesThatDoNotFit) {
  MakeCertificate("other.pem", "other-key.pem");
  MakeCertificate("locked.pem", "locked-key.pem", {"-passout", "pass:sesame"});
  std::ofstream(board / "open-key.pem") << std::ifstream(board / "key.pem").rdbuf();
  fs::permissions(board / "open-key.pem", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::others_read);
  struct Case {
    const char *certificate, *key;
    const char *said; // in the one line on standard error
  };
  const Case cases[] = {
      {"cert.pem", "open-key.pem", "open-key.pem is open to other users (mode 0644): chmod 600 it"},
      {"missing.pem", "key.pem", "cannot load the TLS certificate"},
      {"cert.pem", "missing-key.pem", "cannot read the TLS key"},
      {"cert.pem", "other-key.pem", "does not belong to the certificate"},
      {"locked.pem", "locked-key.pem", "cannot load the TLS key"},
      {"cert.pem", "", "web tls cert and web tls key go together"},
  };
  support::HandOverToServer(directory, board);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " " + c.key);
    SetServe("web tls cert", c.certificate);
    SetServe("web tls key", c.key);
    const pty::Captured run = Board({"serve", "--listen", "127.0.0.1:0"});
    EXPECT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 2);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out.find("listening"), std::string::npos) << run.out;
  }
}

} // namespace
} // namespace servetest
