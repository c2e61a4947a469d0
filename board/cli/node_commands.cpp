/*
 * Shows who is on the board's nodes, ends a caller's call, and starts the server that takes
 * callers. A `nodes` run either ends one call and stops, or goes on to clean free records if
 * asked, warn about a cut node file and print the list. The list comes from the node registry when
 * several machines share it, and otherwise from this machine's activity, status and login files.
 * In both cases the nodes come first and the connections still logging in follow, in one JSON
 * array or as lines of text. Warnings go to standard error, which keeps the JSON on standard
 * output whole.
 */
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
#include "board/data/node_registry.h"
#include "board/listener/serve.h"

namespace board::cli {
namespace {

namespace fs = std::filesystem;

// Compared with std::string::size, so it counts bytes.
constexpr size_t kMaxEndMessage = 240;

// What `nodes` was asked for. The two optionals tell an option that was not given from one given
// as an empty text, which EndNode refuses.
struct NodesCommand {
  std::string board = ".";
  bool json = false;
  bool clean = false;
  std::optional<std::string> end; // N, or MACHINE/N
  std::optional<std::string> message;
};

// A missing value becomes a bare null, but an empty text is still a JSON string. A reader can thus
// tell a node without a status (null) from a caller who has no name yet.
std::string JsonOrNull(const std::optional<std::string> &text) { return text ? JsonString(*text) : "null"; }

// Ends the call on one node. Everything in the request is checked before the registry is told to
// act, so a bad number or message leaves the call alone.
void EndNode(Board &board, const std::string &which, const std::optional<std::string> &message) {
  std::string machine;
  std::string number = which;
  // Split at the last slash: "east/3" gives machine "east" and number "3", and a plain "3" leaves
  // the machine empty, which stands for this one.
  if (const size_t slash = which.rfind('/'); slash != std::string::npos) {
    machine = which.substr(0, slash);
    number = which.substr(slash + 1);
  }
  int node = 0;
  // At most four digits, so std::stoi can neither throw nor overflow; "", "-1" and "12345" fail
  // here, and node stays 0.
  const bool digits = !number.empty() && number.size() <= 4 &&
                      std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) node = std::stoi(number);
  // The last test refuses "/3": its machine is empty although a slash was given, and it would
  // otherwise pass for node 3 of this machine.
  if (!digits || node < 1 || node > kMaxNodes || (which.find('/') != std::string::npos && machine.empty()))
    throw BoardError("--end: a node number N, or MACHINE/N for a node on another machine");
  std::unique_ptr<NodeRegistry> registry = OpenNodeRegistry(board);
  // This machine's own name means the same as no name, so "MACHINE/N" for it is held to the local
  // node count below just as a plain N is.
  if (machine == registry->Machine()) machine.clear();
  // Another machine's node count is its own board.ini's.
  if (machine.empty() && node > board.Settings().nodes)
    throw BoardError("--end: the board has nodes 1 to " + std::to_string(board.Settings().nodes));
  if (message && (message->empty() || HasControlBytes(*message) || message->size() > kMaxEndMessage))
    throw BoardError("--message: 1 to " + std::to_string(kMaxEndMessage) + " characters, no control characters");
  // Returns the caller's name, which is empty while the caller is still logging in. An End that
  // throws leaves no sysop change logged.
  const std::string user = registry->End(machine, node, message);
  LogSysopChange(board);
  std::cout << "node " << (machine.empty() ? "" : machine + "/") << node << ": ending the call of "
            << (user.empty() ? "a caller logging in" : VisibleText(user)) << "\n";
}

// Every machine's nodes with a caller, then their connections still logging in.
void SharedNodes(NodeRegistry &registry, bool json) {
  if (json) std::cout << "[";
  // Carried through both loops, so the comma is right even when one of the lists is empty: with no
  // nodes, the first login opens the array.
  bool first = true;
  for (const RegisteredNode &node : registry.Nodes()) {
    const std::string text = node.activity.empty() ? "idle" : node.activity;
    if (json) {
      std::cout << (first ? "" : ",") << "{\"machine\":" << JsonString(node.machine) << ",\"node\":" << node.number
                << ",\"activity\":" << JsonString(text) << ",\"user\":" << JsonString(node.status.user)
                << ",\"transport\":" << JsonString(node.status.transport) << ",\"peer\":" << JsonString(node.status.peer)
                << ",\"since\":" << JsonString(LocalTimeText(node.status.since)) << "}";
    } else {
      const std::string who = VisibleText(node.status.user);
      std::cout << "node " << VisibleText(node.machine) << "/" << node.number << ": " << VisibleText(text) << " | "
                << (who.empty() ? "(logging in)" : who) << ", " << VisibleText(node.status.transport) << " "
                << VisibleText(node.status.peer) << ", since " << LocalTimeText(node.status.since) << "\n";
    }
    first = false;
  }
  const std::time_t now = std::time(nullptr);
  for (const RegisteredLogin &login : registry.Logins()) {
    // A login's time may come from another machine whose clock is ahead; one 5 seconds in the
    // future shows 0, not -5.
    const long seconds = std::max<long>(0, static_cast<long>(now - login.login.since));
    if (json) {
      // Has the same keys as a node's entry, with node and user null, plus the seconds waited.
      std::cout << (first ? "" : ",") << "{\"machine\":" << JsonString(login.machine)
                << ",\"node\":null,\"activity\":\"login\",\"user\":null,\"transport\":" << JsonString(login.login.transport)
                << ",\"peer\":" << JsonString(login.login.peer) << ",\"since\":" << JsonString(LocalTimeText(login.login.since))
                << ",\"seconds\":" << seconds << "}";
    } else {
      std::cout << "login " << VisibleText(login.machine) << ": " << VisibleText(login.login.transport) << " "
                << VisibleText(login.login.peer) << " (" << seconds << " s)\n";
    }
    first = false;
  }
  if (json) std::cout << "]\n";
}

// The order matters: --end does its work and returns before --json or --clean is looked at, and
// cleaning comes before the reads so that the list shows its result.
void Nodes(const NodesCommand &command) {
  Board board = Board::Open(command.board);
  if (command.end) {
    EndNode(board, *command.end, command.message);
    return;
  }
  // Reached only without --end, where a message would otherwise be silently dropped.
  if (command.message) throw BoardError("--message goes with --end N");
  if (command.clean) {
    // The records are cleaned with --json too; just the report is left out, since a line of text
    // would break the array.
    for (int node : CleanNodeRecords(board.SystemDirectory(), board.Settings().nodes))
      if (!command.json) std::cout << "node " << node << ": stale activity text cleared\n";
  }
  // A warning and not an error: the list is still printed after it.
  if (std::optional<int> cut = CutRecord(board.NodeFile())) {
    std::cerr << "board: " << board.NodeFile().string() << " stops inside the record of node " << *cut
              << "; board nodes --clean writes out the records of the free nodes\n";
  }
  // --clean and a cut record are this machine's node file; the list is every machine's.
  if (std::unique_ptr<NodeRegistry> registry = OpenNodeRegistry(board); registry->Shared()) {
    SharedNodes(*registry, command.json);
    return;
  }
  std::vector<std::string> texts = ReadNodeActivity(board.NodeFile(), board.Settings().nodes);
  if (command.json) std::cout << "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    // Nodes are numbered from 1 and the texts from 0, so texts[0] belongs to node 1.
    const int node = static_cast<int>(i) + 1;
    std::string text = texts[i].empty() ? "idle" : texts[i];
    // Without a status the node is shown by its activity alone: the JSON fields below stay null,
    // and the text line ends after the activity.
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
  // The loop above puts commas by index, so a login needs one before it as soon as any node was
  // written; only a board with no node texts starts the array here.
  bool first = texts.empty();
  for (const LoginConnection &login : ReadLoginFile(board.SystemDirectory())) {
    // Not below 0, should the clock have been set back since the connection was taken.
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
  // Static, as are the two variables for `serve`: the parser writes to them and the callbacks read
  // them after this function has returned.
  static NodesCommand nodes;
  CLI::App *nodesCommand = app.add_subcommand("nodes", "who is on each node and what they are doing");
  BoardOption(nodesCommand, nodes.board);
  nodesCommand->add_flag("--json", nodes.json, "as a JSON array");
  nodesCommand->add_flag(
      "--clean", nodes.clean,
      "first empty the records of the nodes no process holds (texts left by a node that was killed)");
  nodesCommand->add_option("--end", nodes.end,
                           "end the call on node N (MACHINE/N: of another machine) as a hang-up does (the caller's "
                           "changes kept)");
  nodesCommand->add_option("--message", nodes.message, "with --end: what the caller is shown before the line drops");
  nodesCommand->callback([&] { Nodes(nodes); });

  static ServeOptions serve;
  static std::string serveBoard = ".";
  CLI::App *serveCommand = app.add_subcommand("serve", "be a telnet, SSH and web server for the board's callers, one node each");
  BoardOption(serveCommand, serveBoard);
  serveCommand->add_option("--listen", serve.listen, "the telnet ADDRESS:PORT to listen on (default: board.ini's [serve] telnet)");
  // The board and the module list are filled in here, so that happens only when `serve` is the
  // command being run and its options are parsed.
  serveCommand->callback([&] {
    serve.board = serveBoard;
    serve.installedModules = BuiltModules();
    Serve(serve, std::cout);
  });
}

} // namespace board::cli
