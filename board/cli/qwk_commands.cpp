/*
 * Packs a user's mail into a QWK file and posts the replies from a REP file. Packing builds the
 * packet in memory, writes it under a temporary name, renames it into place and then moves the
 * user's pointers, unless the whole of the mail was asked for. Unpacking reads a file of limited
 * size, posts its replies and hands their areas to the network scan. In both directions a refusal
 * is thrown as BoardError.
 */
#include "board/cli/command_support.h"

#include <ctime>
#include <fstream>
#include <iostream>

#include "board/common/board_file.h"
#include "board/common/error.h"
#include "board/network/scan.h"
#include "board/qwk/offline_mail.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

// 16 * 1,048,576 = 16,777,216 bytes; a file of exactly that size is still taken.
constexpr uintmax_t kMaxRepFile = 16u << 20;

struct QwkCommand {
  std::string board = ".";
  std::string user;
  std::string out;
  std::string rep;
  bool all = false;
};

void WriteWhole(const fs::path &file, const std::string &bytes) {
  // Written beside the target and renamed over it, so a packet is there whole or not at all;
  // the caller's mail is private, and a root sysop's packet belongs to the directory's owner.
  const fs::path partial = file.string() + ".partial";
  try {
    WriteBoardFile(partial, bytes, kPrivateFile);
  } catch (const BoardError &) {
    std::error_code ignored;
    // Clears away a half-written file, but leaves a symbolic link at that name in place. The error
    // code is ignored so that the write's own error is the one reported.
    if (!fs::is_symlink(partial, ignored)) fs::remove(partial, ignored);
    throw;
  }
  std::error_code error;
  // Both names are in one directory, so the rename stays within a file system and replaces an
  // older packet in one step.
  fs::rename(partial, file, error);
  if (error) {
    fs::remove(partial, error);
    throw BoardError("cannot write " + file.string());
  }
}

void Pack(const QwkCommand &command) {
  // The pointers move once the packet is written: a board that cannot store them is
  // refused before a packet is left behind.
  Board board = command.all ? Board::Open(command.board) : OpenToWrite(command.board);
  const UserRow user = FindUser(board, command.user);
  const OfflinePacket packet = PackOfflineMail(board, user, command.all, std::time(nullptr));
  // A set without a readable area is an error, while a set with nothing new, below, is an ordinary
  // outcome that writes no file and moves no pointer.
  if (packet.areas.empty()) throw BoardError(user.name + "'s combined set holds no area " + user.name + " may read");
  if (packet.Empty()) {
    std::cout << "no new messages for " << user.name << " in " << packet.areas.size() << " areas; no packet written\n";
    return;
  }
  const fs::path file = command.out.empty() ? fs::path(packet.fileName) : fs::path(command.out);
  WriteWhole(file, packet.bytes);
  // The file is the delivery: from now on the user's next packet starts after it.
  if (!command.all) AdvanceOfflinePointers(board, user, packet);
  std::cout << "packed " << packet.messages << " messages from " << packet.areas.size() << " areas into "
            << file.string() << "\n";
}

void Unpack(const QwkCommand &command) {
  Board board = OpenToWrite(command.board);
  const UserRow user = FindUser(board, command.user);
  std::error_code error;
  // Asked before the file is opened, so an oversized one is refused without being read into
  // memory.
  const uintmax_t size = fs::file_size(command.rep, error);
  if (error) throw BoardError("cannot read " + command.rep);
  if (size > kMaxRepFile) throw BoardError(command.rep + " is larger than a reply packet may be (16 MB)");
  std::ifstream in(command.rep, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (!in && !in.eof()) throw BoardError("cannot read " + command.rep);
  const RepOutcome outcome = UnpackReplies(board, user, bytes, std::time(nullptr));
  // One problem refuses the packet as a whole; the problems are listed first because the exception
  // carries just the summary.
  if (!outcome.problems.empty()) {
    for (const std::string &problem : outcome.problems) std::cerr << command.rep << ": " << problem << "\n";
    throw BoardError(command.rep + " refused; nothing was posted");
  }
  for (const auto &[area, number] : outcome.posted) {
    std::cout << "posted message " << number << " in area " << area << " from " << user.name << "\n";
  }
  std::vector<int> areas;
  // An area comes once per reply, so two replies in area 5 give 5 twice.
  for (const auto &[area, number] : outcome.posted) areas.push_back(area);
  ftn::ScanAfterPost(board, areas);
  for (const std::string &note : outcome.notes) std::cout << command.rep << ": " << note << "\n";
}

} // namespace

void AddQwkCommands(CLI::App &app) {
  // Static because the callbacks use it after this function returns; both subcommands can share it
  // since one run takes just one of them.
  static QwkCommand qwk;
  CLI::App *group = app.add_subcommand("qwk", "offline mail: QWK packets and their REP replies");
  group->require_subcommand(1);
  CLI::App *pack = group->add_subcommand("pack", "pack a user's new messages as a QWK packet");
  BoardOption(pack, qwk.board);
  pack->add_option("USER", qwk.user, "the user")->required();
  pack->add_option("--out", qwk.out, "the packet's file (default: BBSID.QWK here)");
  pack->add_flag("--all", qwk.all, "every message, not only those after the user's pointers (which stay)");
  pack->callback([&] { Pack(qwk); });
  CLI::App *unpack = group->add_subcommand("unpack", "post a user's REP packet of replies");
  BoardOption(unpack, qwk.board);
  unpack->add_option("USER", qwk.user, "the user")->required();
  unpack->add_option("FILE", qwk.rep, "the REP packet")->required();
  unpack->callback([&] { Unpack(qwk); });
}

} // namespace board::cli
