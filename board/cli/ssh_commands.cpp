/*
 * Adds the ssh-key command, which prints the board's host key; the notice of a newly made key goes
 * to stderr, so stdout holds nothing but the fingerprint and the public key.
 */
#include "board/cli/command_support.h"

#include <iostream>

#include "board/links/ssh_key.h"

namespace board::cli {

void AddSshCommands(CLI::App &app) {
  // Static because the callback runs after this function has returned.
  static std::string board = ".";
  CLI::App *command = app.add_subcommand(
      "ssh-key", "print the SSH host key's fingerprint and its known_hosts line (made first when missing)");
  BoardOption(command, board);
  command->callback([&] {
    Board opened = Board::Open(board);
    const std::filesystem::path file = opened.Directory() / kHostKeyFile;
    if (EnsureHostKey(file)) std::cerr << "board: made the SSH host key " << file.string() << "\n";
    const HostKeyText key = DescribeHostKey(file);
    std::cout << key.fingerprint << "\n" << key.publicKey << "\n";
  });
}

} // namespace board::cli
