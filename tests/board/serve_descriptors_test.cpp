// What `board serve` was started with stays behind: a descriptor its starter left open
// reaches neither the listener nor a node, and no process of the server gains privileges
// through an exec. A caller's connection is held by the node's link process alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/board/serve_harness.h"
#include "tests/support/web_caller.h"

namespace servetest {
namespace {

std::vector<std::string> OpenFiles(pid_t pid) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    files.push_back(fs::read_symlink(entry.path(), unreadable).string());
  }
  return files;
}

std::string StatusLine(pid_t pid, const std::string &name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
  return {};
}

using ServeDescriptors = ServedBoard;

TEST_F(ServeDescriptors, ACallersWireIsHeldOnlyByTheNodesLinkProcessBehindItsWalls) {
  StartServer();
  TelnetCaller telnet(port);
  ASSERT_TRUE(telnet.LogIn());
  WebCaller browser(webPort, 25, 80);
  ASSERT_TRUE(browser.Upgraded()) << browser.Answer();
  ASSERT_TRUE(browser.Expect("Name: "));
  ASSERT_TRUE(WaitUntil([&] { return NodeProcesses().size() == 2; }));
  const std::set<std::string> tcp = TcpInodes();
  for (pid_t node : NodeProcesses()) {
    for (const auto &[fd, inode] : Sockets(node)) EXPECT_EQ(tcp.count(inode), 0u) << "node " << node << " fd " << fd;
    const std::vector<pid_t> children = support::ChildrenOf(node);
    ASSERT_EQ(children.size(), 1u) << node;
    const pid_t link = children.front();
    EXPECT_EQ(OpenFiles(link).size(), 2u) << link;
    const std::map<std::string, std::string> sockets = Sockets(link);
    ASSERT_EQ(sockets.size(), 2u) << link;
    EXPECT_EQ(tcp.count(sockets.at("3")), 1u) << link; // the caller's
    EXPECT_EQ(tcp.count(sockets.at("4")), 0u) << link; // the channel to the node
    EXPECT_EQ(StatusLine(link, "NoNewPrivs"), "\t1") << link;
    EXPECT_EQ(StatusLine(link, "Seccomp"), "\t2") << link;
  }
  telnet.Type("Gy");
  EXPECT_TRUE(telnet.SeeClosed());
}

TEST_F(ServeDescriptors, AFileOpenOnDescriptorSevenAtStartIsHeldByNoProcessOfTheServer) {
  const fs::path secret = directory / "secret";
  std::ofstream(secret) << "root's own\n";
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const int file = ::open(secret.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  // Descriptor 7 of this process, inherited by the server; whatever held it before comes back.
  const int before = ::fcntl(7, F_DUPFD_CLOEXEC, 10);
  ASSERT_EQ(::dup2(file, 7), 7);
  ::close(file);
  StartServer();
  if (before >= 0) {
    ::dup2(before, 7);
    ::fcntl(7, F_SETFD, FD_CLOEXEC);
    ::close(before);
  } else {
    ::close(7);
  }

  TelnetCaller caller(port);
  ASSERT_TRUE(caller.LogIn());
  ASSERT_TRUE(WaitUntil([&] { return NodeProcesses().size() == 1; }));
  for (pid_t pid : {server->Pid(), NodeProcesses().front()}) {
    const std::vector<std::string> files = OpenFiles(pid);
    ASSERT_FALSE(files.empty()) << pid; // the listening sockets at least: the listing was read
    for (const std::string &open : files) EXPECT_NE(open, secret.string()) << pid;
    EXPECT_EQ(StatusLine(pid, "NoNewPrivs"), "\t1") << pid;
  }
  caller.Type("Gy");
  ASSERT_TRUE(caller.SeeClosed());
}

} // namespace
} // namespace servetest
