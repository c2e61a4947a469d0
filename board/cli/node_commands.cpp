#include "board/cli/command_support.h"

#include <algorithm>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>

#include "board/common/board_file.h"
#include "board/common/error.h"
#include "board/common/text.h"
#include "board/common/json.h"
#include "board/common/login_file.h"
#include "board/common/visible_text.h"
#include "board/common/node_file.h"
#include "board/common/node_status.h"
#include "board/listener/serve.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxEndMessage = 240;

struct NodesCommand {
  std::string board = ".";
  bool json = false;
  bool clean = false;
  std::optional<int> end;
  std::optional<std::string> message;
};

std::string JsonOrNull(const std::optional<std::string> &text) { return text ? JsonString(*text) : "null"; }

void EndNode(Board &board, int node, const std::optional<std::string> &message) {
  if (node > board.Settings().nodes)
    throw BoardError("--end: the board has nodes 1 to " + std::to_string(board.Settings().nodes));
  if (message && (message->empty() || HasControlBytes(*message) || message->size() > kMaxEndMessage))
    throw BoardError("--message: 1 to " + std::to_string(kMaxEndMessage) + " characters, no control characters");
  std::optional<NodeStatus> status = ReadNodeStatus(board.SystemDirectory(), node);
  if (!status) throw BoardError("node " + std::to_string(node) + " has no caller");
  // The pid comes from a file others may write: signal it only if it holds the node.
  if (!HoldsNodeLock(status->pid, board.SystemDirectory(), node))
    throw BoardError("node " + std::to_string(node) + ": process " + std::to_string(status->pid) +
                     " does not hold the node (board nodes --clean, then try again)");
  std::error_code error;
  const fs::path messageFile = NodeEndMessageFile(board.SystemDirectory(), node);
  if (message) {
    WriteBoardFile(messageFile, *message);
  } else {
    fs::remove(messageFile, error);
  }
  if (kill(status->pid, SIGUSR1) != 0)
    throw BoardError("cannot end node " + std::to_string(node) + ": " + std::strerror(errno) +
                     " (run it as the user the board runs as)");
  LogSysopChange(board);
  std::cout << "node " << node << ": ending the call of " << (status->user.empty() ? "a caller logging in" : status->user)
            << "\n";
}

void Nodes(const NodesCommand &command) {
  Board board = Board::Open(command.board);
  if (command.end) {
    EndNode(board, *command.end, command.message);
    return;
  }
  if (command.message) throw BoardError("--message goes with --end N");
  if (command.clean) {
    for (int node : CleanNodeRecords(board.SystemDirectory(), board.Settings().nodes))
      if (!command.json) std::cout << "node " << node << ": stale activity text cleared\n";
  }
  if (std::optional<int> cut = CutRecord(board.NodeFile())) {
    std::cerr << "board: " << board.NodeFile().string() << " stops inside the record of node " << *cut
              << "; board nodes --clean writes out the records of the free nodes\n";
  }
  std::vector<std::string> texts = ReadNodeActivity(board.NodeFile(), board.Settings().nodes);
  if (command.json) std::cout << "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    const int node = static_cast<int>(i) + 1;
    std::string text = texts[i].empty() ? "idle" : texts[i];
    std::optional<NodeStatus> status = ReadNodeStatus(board.SystemDirectory(), node);
    if (command.json) {
      std::optional<std::string> user, transport, peer, since;
      if (status) {
        user = status->user;
        transport = status->transport;
        peer = status->peer;
        since = LocalTimeText(status->since);
      }
      std::cout << (i > 0 ? "," : "") << "{\"node\":" << node << ",\"activity\":" << JsonString(text)
                << ",\"user\":" << JsonOrNull(user) << ",\"transport\":" << JsonOrNull(transport)
                << ",\"peer\":" << JsonOrNull(peer) << ",\"since\":" << JsonOrNull(since) << "}";
      continue;
    }
    std::cout << "node " << node << ": " << text;
    if (status) {
      const std::string who = VisibleText(status->user);
      std::cout << " | " << (who.empty() ? "(logging in)" : who) << ", " << status->transport << " "
                << status->peer << ", since " << LocalTimeText(status->since);
    }
    std::cout << "\n";
  }
  // Connections the server has taken that have not logged in yet hold no node.
  const std::time_t now = std::time(nullptr);
  bool first = texts.empty();
  for (const LoginConnection &login : ReadLoginFile(board.SystemDirectory())) {
    const long seconds = std::max<long>(0, static_cast<long>(now - login.since));
    if (command.json) {
      std::cout << (first ? "" : ",") << "{\"node\":null,\"activity\":\"login\",\"user\":null"
                << ",\"transport\":" << JsonString(login.transport) << ",\"peer\":" << JsonString(login.peer)
                << ",\"since\":" << JsonString(LocalTimeText(login.since)) << ",\"seconds\":" << seconds << "}";
      first = false;
    } else {
      std::cout << "login: " << VisibleText(login.transport) << " " << VisibleText(login.peer) << " (" << seconds
                << " s)\n";
    }
  }
  if (command.json) std::cout << "]\n";
}

} // namespace

void AddNodeCommands(CLI::App &app) {
  static NodesCommand nodes;
  CLI::App *nodesCommand = app.add_subcommand("nodes", "who is on each node and what they are doing");
  BoardOption(nodesCommand, nodes.board);
  nodesCommand->add_flag("--json", nodes.json, "as a JSON array");
  nodesCommand->add_flag(
      "--clean", nodes.clean,
      "first empty the records of the nodes no process holds (texts left by a node that was killed)");
  nodesCommand->add_option("--end", nodes.end, "end the call on node N as a hang-up does (the caller's changes kept)")
      ->check(CLI::Range(1, kMaxNodes));
  nodesCommand->add_option("--message", nodes.message, "with --end: what the caller is shown before the line drops");
  nodesCommand->callback([&] { Nodes(nodes); });

  static ServeOptions serve;
  static std::string serveBoard = ".";
  CLI::App *serveCommand = app.add_subcommand("serve", "be a telnet, SSH and web server for the board's callers, one node each");
  BoardOption(serveCommand, serveBoard);
  serveCommand->add_option("--listen", serve.listen, "the telnet ADDRESS:PORT to listen on (default: board.ini's [serve] telnet)");
  serveCommand->callback([&] {
    serve.board = serveBoard;
    serve.installedModules = BuiltModules();
    Serve(serve, std::cout);
  });
}

} // namespace board::cli
