#include "board/cli/command_support.h"

#include <iostream>

#include "board/common/error.h"
#include "board/common/json.h"
#include "board/common/node_file.h"
#include "board/serve/serve.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

struct NodesCommand {
  std::string board = ".";
  bool json = false;
  bool clean = false;
};

void Nodes(const NodesCommand &command) {
  Board board = Board::Open(command.board);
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
    std::string text = texts[i].empty() ? "idle" : texts[i];
    if (command.json) {
      std::cout << (i > 0 ? "," : "") << "{\"node\":" << i + 1 << ",\"activity\":" << JsonString(text) << "}";
    } else {
      std::cout << "node " << i + 1 << ": " << text << "\n";
    }
  }
  if (command.json) std::cout << "]\n";
}

} // namespace

void AddNodeCommands(CLI::App &app) {
  static NodesCommand nodes;
  CLI::App *nodesCommand = app.add_subcommand("nodes", "what each node is doing (ZEPHYR.ON)");
  BoardOption(nodesCommand, nodes.board);
  nodesCommand->add_flag("--json", nodes.json, "as a JSON array");
  nodesCommand->add_flag(
      "--clean", nodes.clean,
      "first empty the records of the nodes no process holds (texts left by a node that was killed)");
  nodesCommand->callback([&] { Nodes(nodes); });

  static ServeOptions serve;
  static std::string serveBoard = ".";
  CLI::App *serveCommand = app.add_subcommand("serve", "be a telnet server for the board's callers, one node each");
  BoardOption(serveCommand, serveBoard);
  serveCommand->add_option("--listen", serve.listen, "ADDRESS:PORT to listen on (default 127.0.0.1:2323)");
  serveCommand->callback([&] {
    serve.board = serveBoard;
    Serve(serve, std::cout);
  });
}

} // namespace board::cli
