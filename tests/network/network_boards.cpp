#include "tests/network/network_boards.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "board/data/message_store.h"

namespace nettest {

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

void MakeNetworkBoard(const fs::path &directory, const std::string &own, const std::string &link, const std::string &linkHost,
                      const std::string &binkp) {
  board::Board::Init(directory, 2, false, MODULES_DIRECTORY, false);
  std::string ini = ReadFile(directory / "board.ini");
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

NetworkBoards::NetworkBoards() {
  std::string pattern = (fs::temp_directory_path() / "network-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  temporary_ = pattern;
  MakeNetworkBoard(A(), "21:1/100", "21:1/200");
  MakeNetworkBoard(B(), "21:1/200", "21:1/100");
}

NetworkBoards::~NetworkBoards() {
  std::error_code ignored;
  fs::remove_all(temporary_, ignored);
}

int NetworkBoards::Carry(const fs::path &from, const fs::path &to) {
  int carried = 0;
  const fs::path outbound = from / "ftn" / "outbound";
  if (!fs::exists(outbound)) return 0;
  for (const auto &entry : fs::directory_iterator(outbound)) {
    if (entry.path().extension() != ".flo") continue;
    std::ifstream flow(entry.path());
    for (std::string line; std::getline(flow, line);) {
      if (line.empty()) continue;
      const fs::path bundle = line.substr(1);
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
