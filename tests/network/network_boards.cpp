/*
 * Builds pairs of linked boards for the network tests and moves mail between them without a
 * mailer. MakeNetworkBoard writes a board's settings and password files, then opens it to add the
 * areas, a user and the network records. NetworkStore chooses the backend and notes each
 * PostgreSQL database it makes in a list, which DropNetworkStores later empties. NetworkBoards
 * ties these together for two boards that name each other as links, and its Carry stands in for a
 * session by moving bundles from one outbound to the other's inbound.
 */
#include "tests/network/network_boards.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "board/data/message_store.h"
#include "tests/support/postgres_server.h"

namespace nettest {

// A file that can't be opened reads as an empty string, with no error.
std::string ReadFile(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path &file, const std::string &bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The order matters: board.ini and the files it names are written before Board::Open, and areas 9
// and 10 are added before they become the echo and the netmail area. An empty linkHost or binkp
// leaves its setting out.
void MakeNetworkBoard(const fs::path &directory, const std::string &own, const std::string &link, const std::string &linkHost,
                      const std::string &binkp, const board::StoreSettings &store) {
  board::Board::Init(directory, 2, false, MODULES_DIRECTORY, false, store);
  std::string ini = ReadFile(directory / "board.ini");
  if (store.kind == board::StoreKind::Postgresql) {
    // Inside this block `own` is the password file and hides the address parameter of the same
    // name, which is used again below.
    const fs::path own = directory / "pg-password";
    fs::copy_file(store.passwordFile, own);
    fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write);
    ini = board::WithStoreSection(ini, {store.kind, store.url, "pg-password"});
  }
  ini += "\n[ftn]\naddress = " + own + "\nlink = " + link + " password-file=ftn/link.pw";
  if (!linkHost.empty()) ini += " host=" + linkHost;
  ini += "\norigin = The board at " + own + "\n";
  if (!binkp.empty()) ini += "binkp = " + binkp + "\n";
  WriteFile(directory / "board.ini", ini);
  fs::create_directories(directory / "ftn" / "inbound");
  WriteFile(directory / "ftn" / "link.pw", std::string(kPassword) + "\n");
  board::Board board = board::Board::Open(directory);
  board.Data().AddArea({9, "Zephyr test echo", {}});
  board.Data().AddArea({10, "Netmail", {}});
  board::UserRow bob;
  bob.name = "Bob";
  board.Data().AddUser(bob, std::nullopt);
  const auto network = board::OpenFtnStore(board.Data());
  network->SetEcho(9, "ZEPHYR.TEST", {link});
  network->SetNetmail(10);
}

// SQLite gets default settings and no entry in `made`. On PostgreSQL each call makes a new
// database, while the password file in `temporary` is written once and shared by later calls.
board::StoreSettings NetworkStore(support::Backend backend, const fs::path &temporary, std::vector<std::string> &made) {
  if (backend == support::Backend::Sqlite) return {};
  support::PostgresServer &server = support::PostgresServer::Shared();
  const fs::path password = temporary / "pg-password";
  if (!fs::exists(password)) {
    WriteFile(password, server.Password() + "\n");
    fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
  }
  made.push_back(server.FreshDatabase());
  return {board::StoreKind::Postgresql, made.back(), password};
}

void DropNetworkStores(std::vector<std::string> &made) {
  for (const std::string &url : made) support::PostgresServer::Shared().Drop(url);
  // Emptying the list makes a repeated call harmless and lets the caller fill it again.
  made.clear();
}

NetworkBoards::NetworkBoards(support::Backend backend) {
  std::string pattern = (fs::temp_directory_path() / "network-XXXXXX").string();
  // mkdtemp replaces the X's inside `pattern` itself, so the string holds the real path only after
  // this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  temporary_ = pattern;
  MakeNetworkBoard(A(), "21:1/100", "21:1/200", {}, {}, NetworkStore(backend, temporary_, databases_));
  MakeNetworkBoard(B(), "21:1/200", "21:1/100", {}, {}, NetworkStore(backend, temporary_, databases_));
}

NetworkBoards::~NetworkBoards() {
  DropNetworkStores(databases_);
  std::error_code ignored;
  fs::remove_all(temporary_, ignored);
}

// Returns the number of bundles moved, 0 when there is no outbound directory yet.
int NetworkBoards::Carry(const fs::path &from, const fs::path &to) {
  int carried = 0;
  const fs::path outbound = from / "ftn" / "outbound";
  if (!fs::exists(outbound)) return 0;
  for (const auto &entry : fs::directory_iterator(outbound)) {
    if (entry.path().extension() != ".flo") continue;
    std::ifstream flow(entry.path());
    for (std::string line; std::getline(flow, line);) {
      if (line.empty()) continue;
      // Drops the one-character marker before the path: "^/tmp/a/x.pkt" gives "/tmp/a/x.pkt".
      const fs::path bundle = line.substr(1);
      // copy_file throws if the inbound already has a file of that name, so an untossed bundle is
      // not overwritten.
      fs::copy_file(bundle, to / "ftn" / "inbound" / bundle.filename());
      fs::remove(bundle);
      ++carried;
    }
    flow.close();
    fs::remove(entry.path());
  }
  return carried;
}

} // namespace nettest
