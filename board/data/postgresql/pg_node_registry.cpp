// The registry in the board's PostgreSQL database, shared by every machine serving it (its
// tables are the store's schema steps, pg_store.cpp). A machine's rows hang off its row in
// node_machines, whose lease its listener renews; a machine whose lease ran out is
// deleted, its nodes, logins and waiting pages with it, by the next listener that renews.
#include "board/data/node_registry.h"

#include <unistd.h>

#include <algorithm>

#include "board/common/error.h"
#include "board/common/node_lock.h"
#include "board/data/board_directory.h"
#include "board/data/postgresql/pg.h"
#include "board/data/store_open.h"

namespace board {
namespace {

// Pages waiting for one node at most: a node that never collects cannot fill the database.
constexpr int kMostWaitingPages = 100;

constexpr char kLive[] = "JOIN node_machines m USING (machine) WHERE m.lease_until > now()";

std::string NodeName(const std::string &machine, int number) { return machine + "/" + std::to_string(number); }

class PgNodeRegistry;

// The pages between nodes of every machine, in node_pages; a sender's last page in page_turns.
class PgPages : public PageCarrier {
public:
  explicit PgPages(PgNodeRegistry &registry) : registry_(registry) {}
  bool Deliver(const std::string &machine, int node, const Page &page) override;
  std::vector<Page> Collect(int node) override;
  bool TakeTurn(int64_t userId, std::time_t now) override;
  // A look is a connection of its own for a node: not at every half second of the menu.
  std::chrono::milliseconds LookEvery() const override { return std::chrono::seconds(kRenewSeconds); }

private:
  PgNodeRegistry &registry_;
};

class UserRowHold : public RegistryHold {
public:
  UserRowHold(PgNodeRegistry &registry, int number, int64_t user) : registry_(registry), number_(number), user_(user) {}
  ~UserRowHold() override;

private:
  PgNodeRegistry &registry_;
  int number_;
  int64_t user_;
};

class PgNodeRegistry : public NodeRegistry {
public:
  PgNodeRegistry(const Board &board, std::string machine, bool briefly)
      : NodeRegistry(std::move(machine)), directory_(board.Directory().string()), system_(board.SystemDirectory()),
        briefly_(briefly), pages_(*this) {
    const StoreSettings settings = ReadStoreSettings(board.IniFile());
    url_ = settings.url;
    password_ = StorePassword(board.Directory(), settings);
  }
  void Release(int number, int64_t user) {
    const Brief brief(*this);
    Db().Run("UPDATE node_registry SET user_id = NULL WHERE machine = $1 AND number = $2 AND user_id = $3",
             {pg::Value(Machine()), pg::Value(int64_t{number}), pg::Value(user)});
  }

  bool Shared() const override { return true; }
  PageCarrier &Pages() override { return pages_; }

  bool DeliverPage(const std::string &machine, int node, const Page &page) {
    const Brief brief(*this);
    const std::string from = page.fromMachine.empty() ? Machine() : page.fromMachine;
    pg::Result row = Db().Run(
        "INSERT INTO node_pages (machine, number, from_machine, from_node, from_user, to_user, text) "
        "SELECT $1, $2, $3, $4, $5, $6, $7 WHERE (SELECT count(*) FROM node_pages WHERE machine = $1 AND number = $2) < $8 "
        "RETURNING id",
        {pg::Value(machine), pg::Value(int64_t{node}), pg::Value(from), pg::Value(int64_t{page.fromNode}),
         pg::Value(page.fromUser), pg::Value(page.toUser), pg::Value(page.text), pg::Value(int64_t{kMostWaitingPages})});
    return row.Rows() > 0;
  }

  std::vector<Page> CollectPages(int node) {
    const Brief brief(*this);
    pg::Result rows = Db().Run("DELETE FROM node_pages WHERE machine = $1 AND number = $2 "
                               "RETURNING id, from_machine, from_node, from_user, to_user, text",
                               {pg::Value(Machine()), pg::Value(int64_t{node})});
    std::vector<std::pair<int64_t, Page>> taken;
    for (int row = 0; row < rows.Rows(); ++row) {
      Page page;
      page.fromMachine = rows.Text(row, 1) == Machine() ? "" : rows.Text(row, 1);
      page.fromNode = static_cast<int>(rows.Integer(row, 2));
      page.fromUser = rows.Text(row, 3);
      page.toUser = rows.Text(row, 4);
      page.text = rows.Text(row, 5);
      taken.emplace_back(rows.Integer(row, 0), std::move(page));
    }
    std::sort(taken.begin(), taken.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Page> pages;
    for (auto &[id, page] : taken) pages.push_back(std::move(page));
    return pages;
  }

  bool TakePageTurn(int64_t userId, std::time_t now) {
    const Brief brief(*this);
    // One statement, so two machines the sender reaches at once cannot both grant a turn.
    pg::Result row = Db().Run("INSERT INTO page_turns VALUES ($1, $2) ON CONFLICT (user_id) DO UPDATE SET "
                              "last_sent = EXCLUDED.last_sent WHERE EXCLUDED.last_sent < page_turns.last_sent OR "
                              "EXCLUDED.last_sent - page_turns.last_sent >= $3 RETURNING user_id",
                              {pg::Value(userId), pg::Value(static_cast<int64_t>(now)),
                               pg::Value(static_cast<int64_t>(kPageInterval))});
    return row.Rows() > 0;
  }

  void SetLogins(pid_t, const std::vector<LoginConnection> &logins) override {
    const Brief brief(*this);
    pg::Transaction transaction(Db());
    Db().Run("DELETE FROM node_logins WHERE machine = $1", {pg::Value(Machine())});
    for (const LoginConnection &login : logins) {
      Db().Run("INSERT INTO node_logins VALUES ($1, $2, $3, $4)",
               {pg::Value(Machine()), pg::Value(login.transport), pg::Value(login.peer),
                pg::Value(static_cast<int64_t>(login.since))});
    }
    transaction.Commit();
  }

  void Renew(const std::vector<std::pair<int, pid_t>> &nodes, const std::vector<std::string> &activity) override {
    const Brief brief(*this);
    pg::Transaction transaction(Db());
    if (!renewed_) {
      // Two board directories under one name would share node numbers: the second is
      // refused while the first's lease lives.
      pg::Result held = Db().Run("SELECT directory FROM node_machines WHERE machine = $1 AND lease_until > now() "
                                 "AND directory <> $2 FOR UPDATE",
                                 {pg::Value(Machine()), pg::Value(directory_)});
      if (held.Rows() > 0)
        throw BoardError("[serve] machine: " + Machine() + " already serves this board's database from " +
                         held.Text(0, 0) + "; give each board directory a machine name of its own");
      // A listener starting holds only the nodes a reload carried over to it: every other
      // row of this machine was left by one killed here and is stale.
      pg::Result rows = Db().Run("SELECT number, pid FROM node_registry WHERE machine = $1", {pg::Value(Machine())});
      for (int row = 0; row < rows.Rows(); ++row) {
        const std::pair<int, pid_t> held{static_cast<int>(rows.Integer(row, 0)), static_cast<pid_t>(rows.Integer(row, 1))};
        if (std::find(nodes.begin(), nodes.end(), held) != nodes.end()) continue;
        // A node number still locked here is a live node of no listener's (`board run`).
        if (NodeLock::InUse(system_, held.first)) continue;
        Db().Run("DELETE FROM node_registry WHERE machine = $1 AND number = $2 AND pid = $3",
                 {pg::Value(Machine()), pg::Value(int64_t{held.first}), pg::Value(int64_t{held.second})});
      }
      Db().Run("DELETE FROM node_logins WHERE machine = $1", {pg::Value(Machine())});
      renewed_ = true;
    }
    Db().Run("INSERT INTO node_machines VALUES ($1, $2, $3, now() + make_interval(secs => $4)) ON CONFLICT (machine) "
             "DO UPDATE SET listener = EXCLUDED.listener, directory = EXCLUDED.directory, "
             "lease_until = EXCLUDED.lease_until",
             {pg::Value(Machine()), pg::Value(int64_t{::getpid()}), pg::Value(directory_),
              pg::Value(int64_t{kLeaseSeconds})});
    Db().Run("DELETE FROM node_machines WHERE lease_until < now()");
    for (const auto &[number, pid] : nodes) {
      const size_t at = static_cast<size_t>(number - 1);
      if (number < 1 || at >= activity.size()) continue;
      Db().Run("UPDATE node_registry SET activity = $4 WHERE machine = $1 AND number = $2 AND pid = $3 AND "
               "activity <> $4",
               {pg::Value(Machine()), pg::Value(int64_t{number}), pg::Value(int64_t{pid}), pg::Value(activity[at])});
    }
    transaction.Commit();
    // Again at every renewal, as a connection made again listens to nothing.
    Db().Execute("LISTEN board_node_end");
  }

  int EndWatch() override { return db_ ? db_->Socket() : -1; }
  bool EndNotified() override { return db_ && db_->TakeNotifications(); }

  std::vector<std::pair<int, pid_t>> EndsRequested(const std::vector<std::pair<int, pid_t>> &nodes) override {
    std::vector<std::pair<int, pid_t>> ends;
    if (nodes.empty()) return ends;
    std::string numbers = "{", pids = "{";
    for (const auto &[number, pid] : nodes) {
      numbers += (numbers.size() > 1 ? "," : "") + std::to_string(number);
      pids += (pids.size() > 1 ? "," : "") + std::to_string(pid);
    }
    numbers += "}";
    pids += "}";
    const Brief brief(*this);
    pg::Result rows = Db().Run("UPDATE node_registry SET end_requested = false WHERE machine = $1 AND end_requested "
                               "AND (number, pid) IN (SELECT * FROM unnest($2::integer[], $3::integer[])) "
                               "RETURNING number, pid",
                               {pg::Value(Machine()), pg::Value(numbers), pg::Value(pids)});
    for (int row = 0; row < rows.Rows(); ++row)
      ends.emplace_back(static_cast<int>(rows.Integer(row, 0)), static_cast<pid_t>(rows.Integer(row, 1)));
    return ends;
  }

  bool TakeEndRequest(int number) override {
    const Brief brief(*this);
    pg::Result row = Db().Run("UPDATE node_registry SET end_requested = false WHERE machine = $1 AND number = $2 AND "
                              "pid = $3 AND end_requested RETURNING number",
                              {pg::Value(Machine()), pg::Value(int64_t{number}), pg::Value(int64_t{::getpid()})});
    // Again at every look, as a connection made again listens to nothing.
    Db().Execute("LISTEN board_node_end");
    return row.Rows() > 0;
  }

  bool KeepUser(int64_t userId, int number) override {
    const Brief brief(*this);
    pg::Transaction transaction(Db());
    Db().Run("SELECT pg_advisory_xact_lock(20272, ($1 % 2147483647)::integer)", {pg::Value(userId)});
    pg::Result other = Db().Run(std::string("SELECT 1 FROM node_registry r ") + kLive +
                                    " AND r.user_id = $1 AND NOT (r.machine = $2 AND r.number = $3) LIMIT 1",
                                {pg::Value(userId), pg::Value(Machine()), pg::Value(int64_t{number})});
    if (other.Rows() > 0) return false;
    Db().Run("UPDATE node_registry SET user_id = $1 WHERE machine = $2 AND number = $3 AND pid = $4 AND "
             "user_id IS DISTINCT FROM $1",
             {pg::Value(userId), pg::Value(Machine()), pg::Value(int64_t{number}), pg::Value(int64_t{::getpid()})});
    transaction.Commit();
    return true;
  }

  void NodeGone(int number, pid_t pid) override {
    const Brief brief(*this);
    Db().Run("DELETE FROM node_registry WHERE machine = $1 AND number = $2 AND pid = $3",
             {pg::Value(Machine()), pg::Value(int64_t{number}), pg::Value(int64_t{pid})});
  }

  void Leave() override {
    const Brief brief(*this);
    pg::Transaction transaction(Db());
    // Rows of node numbers still locked here are `board run`'s, which keep the machine's
    // lease themselves from now on (listener 0: none); the machine goes when none is left.
    pg::Result rows = Db().Run("SELECT number FROM node_registry WHERE machine = $1", {pg::Value(Machine())});
    bool kept = false;
    for (int row = 0; row < rows.Rows(); ++row) {
      const int number = static_cast<int>(rows.Integer(row, 0));
      if (NodeLock::InUse(system_, number)) {
        kept = true;
        continue;
      }
      Db().Run("DELETE FROM node_registry WHERE machine = $1 AND number = $2",
               {pg::Value(Machine()), pg::Value(int64_t{number})});
    }
    if (kept) {
      Db().Run("DELETE FROM node_logins WHERE machine = $1", {pg::Value(Machine())});
      Db().Run("UPDATE node_machines SET listener = 0 WHERE machine = $1", {pg::Value(Machine())});
    } else {
      Db().Run("DELETE FROM node_machines WHERE machine = $1", {pg::Value(Machine())});
    }
    transaction.Commit();
  }

  void SetStatus(int number, const NodeStatus &status) override {
    const Brief brief(*this);
    // A row another process left on this number is replaced whole; the node's own is updated
    // and keeps its user and any end request.
    Db().Run("INSERT INTO node_registry (machine, number, pid, user_name, transport, peer, since) "
             "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (machine, number) DO UPDATE SET "
             "user_name = EXCLUDED.user_name, transport = EXCLUDED.transport, peer = EXCLUDED.peer, "
             "since = EXCLUDED.since, "
             "user_id = CASE WHEN node_registry.pid = EXCLUDED.pid THEN node_registry.user_id END, "
             "end_requested = node_registry.pid = EXCLUDED.pid AND node_registry.end_requested, "
             "end_message = CASE WHEN node_registry.pid = EXCLUDED.pid THEN node_registry.end_message END, "
             "activity = CASE WHEN node_registry.pid = EXCLUDED.pid THEN node_registry.activity ELSE '' END, "
             "pid = EXCLUDED.pid",
             {pg::Value(Machine()), pg::Value(int64_t{number}), pg::Value(int64_t{status.pid}), pg::Value(status.user),
              pg::Value(status.transport), pg::Value(status.peer), pg::Value(static_cast<int64_t>(status.since))});
  }

  void ClearStatus(int number) override {
    const Brief brief(*this);
    Db().Run("DELETE FROM node_registry WHERE machine = $1 AND number = $2 AND pid = $3",
             {pg::Value(Machine()), pg::Value(int64_t{number}), pg::Value(int64_t{::getpid()})});
  }

  std::unique_ptr<RegistryHold> TakeUser(int64_t userId, int number, std::string &holder) override {
    const Brief brief(*this);
    pg::Transaction transaction(Db());
    // Two machines logging the same user in at once take turns here.
    Db().Run("SELECT pg_advisory_xact_lock(20272, ($1 % 2147483647)::integer)", {pg::Value(userId)});
    pg::Result other = Db().Run(std::string("SELECT machine, number FROM node_registry r ") + kLive +
                                    " AND r.user_id = $1 AND NOT (r.machine = $2 AND r.number = $3) LIMIT 1",
                                {pg::Value(userId), pg::Value(Machine()), pg::Value(int64_t{number})});
    if (other.Rows() > 0) {
      const std::string machine = other.Text(0, 0);
      const int on = static_cast<int>(other.Integer(0, 1));
      holder = "node " + (machine == Machine() ? std::to_string(on) : NodeName(machine, on));
      return nullptr;
    }
    Db().Run("UPDATE node_registry SET user_id = $1 WHERE machine = $2 AND number = $3",
             {pg::Value(userId), pg::Value(Machine()), pg::Value(int64_t{number})});
    transaction.Commit();
    return std::make_unique<UserRowHold>(*this, number, userId);
  }

  void KeepLease() override {
    const Brief brief(*this);
    // A listener's row stays its own; only its lease is made no shorter.
    Db().Run("INSERT INTO node_machines VALUES ($1, $2, $3, now() + make_interval(secs => $4)) ON CONFLICT (machine) "
             "DO UPDATE SET lease_until = GREATEST(node_machines.lease_until, EXCLUDED.lease_until)",
             {pg::Value(Machine()), pg::Value(int64_t{::getpid()}), pg::Value(directory_),
              pg::Value(int64_t{kLeaseSeconds})});
  }

  void DropLease() override {
    const Brief brief(*this);
    Db().Run("DELETE FROM node_machines m WHERE machine = $1 AND listener IN (0, $2) AND directory = $3 AND NOT EXISTS "
             "(SELECT 1 FROM node_registry r WHERE r.machine = m.machine)",
             {pg::Value(Machine()), pg::Value(int64_t{::getpid()}), pg::Value(directory_)});
  }

  std::string TakeEndMessage(int number) override {
    const Brief brief(*this);
    pg::Result row = Db().Run("UPDATE node_registry r SET end_message = NULL FROM (SELECT end_message FROM "
                              "node_registry WHERE machine = $1 AND number = $2 FOR UPDATE) old "
                              "WHERE r.machine = $1 AND r.number = $2 RETURNING old.end_message",
                              {pg::Value(Machine()), pg::Value(int64_t{number})});
    return row.Rows() > 0 && !row.IsNull(0, 0) ? row.Text(0, 0) : "";
  }

  std::vector<RegisteredNode> Nodes() override {
    const Brief brief(*this);
    pg::Result rows = Db().Run(std::string("SELECT machine, number, pid, user_name, transport, peer, since, activity "
                                           "FROM node_registry r ") +
                               kLive + " ORDER BY machine, number");
    std::vector<RegisteredNode> nodes;
    for (int row = 0; row < rows.Rows(); ++row) {
      RegisteredNode node;
      node.machine = rows.Text(row, 0);
      node.number = static_cast<int>(rows.Integer(row, 1));
      node.status = {static_cast<pid_t>(rows.Integer(row, 2)), rows.Text(row, 3), rows.Text(row, 4), rows.Text(row, 5),
                     static_cast<std::time_t>(rows.Integer(row, 6))};
      node.activity = rows.Text(row, 7);
      nodes.push_back(std::move(node));
    }
    return nodes;
  }

  std::vector<RegisteredLogin> Logins() override {
    const Brief brief(*this);
    pg::Result rows = Db().Run(std::string("SELECT machine, transport, peer, since FROM node_logins r ") + kLive +
                               " ORDER BY machine, since");
    std::vector<RegisteredLogin> logins;
    for (int row = 0; row < rows.Rows(); ++row) {
      LoginConnection login{rows.Text(row, 2), static_cast<std::time_t>(rows.Integer(row, 3)), rows.Text(row, 1)};
      logins.push_back({rows.Text(row, 0), std::move(login)});
    }
    return logins;
  }

  std::string End(const std::string &machine, int number, const std::optional<std::string> &message) override {
    const Brief brief(*this);
    const std::string on = machine.empty() ? Machine() : machine;
    pg::Result row = Db().Run("UPDATE node_registry r SET end_requested = true, end_message = $3 FROM node_machines m "
                              "WHERE r.machine = m.machine AND m.lease_until > now() AND r.machine = $1 AND "
                              "r.number = $2 RETURNING r.user_name",
                              {pg::Value(on), pg::Value(int64_t{number}), message ? pg::Value(*message) : pg::Null()});
    if (row.Rows() == 0) throw BoardError("node " + NodeName(on, number) + " has no caller");
    // The machine's listener hears it at once; the flag stays for its next renewal if not.
    Db().Run("SELECT pg_notify('board_node_end', $1)", {pg::Value(on)});
    return row.Text(0, 0);
  }

private:
  // A node's registry connects for each call and lets go after it: its calls are few, and
  // the database's connections are the stores'.
  struct Brief {
    explicit Brief(PgNodeRegistry &registry) : registry(registry) {}
    ~Brief() {
      if (registry.briefly_) registry.db_.reset();
    }
    PgNodeRegistry &registry;
  };

  const pg::Connection &Db() {
    if (!db_) db_ = std::make_unique<pg::Connection>(url_, password_);
    return *db_;
  }

  std::string directory_, url_;
  std::filesystem::path system_; // this machine's, where its node numbers are locked
  std::optional<std::string> password_;
  bool briefly_;
  std::unique_ptr<pg::Connection> db_;
  bool renewed_ = false;
  PgPages pages_;
};

// A database that cannot be reached sends nothing and shows nothing now; the caller is told
// a page was not sent, and a waiting page is shown at a later look.
bool PgPages::Deliver(const std::string &machine, int node, const Page &page) {
  try {
    return registry_.DeliverPage(machine, node, page);
  } catch (const std::exception &) {
    return false;
  }
}

std::vector<Page> PgPages::Collect(int node) {
  try {
    return registry_.CollectPages(node);
  } catch (const std::exception &) {
    return {};
  }
}

bool PgPages::TakeTurn(int64_t userId, std::time_t now) {
  try {
    return registry_.TakePageTurn(userId, now);
  } catch (const std::exception &) {
    return false;
  }
}

UserRowHold::~UserRowHold() {
  try {
    registry_.Release(number_, user_);
  } catch (const std::exception &) {
    // The row goes with the node's status, or with the machine's lease.
  }
}

} // namespace

std::unique_ptr<NodeRegistry> OpenPgNodeRegistry(const Board &board, std::string machine, bool briefly) {
  return std::make_unique<PgNodeRegistry>(board, std::move(machine), briefly);
}

} // namespace board
