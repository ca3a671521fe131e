/*
 * Keeps conversations with their placeholders, mapping tokens, alerts, inspections and agents in
 * one SQLite database. Storage::open creates the tables, brings older databases up to the present
 * layout and then sets the size limit. After that each public operation takes the mutex, runs
 * cached statements through Statement and, where several rows must change together, wraps them in
 * a Transaction that rolls back unless committed. Failures come back as an Error built from the
 * connection's last message. Incident queries vary with their filter, so they are prepared for one
 * use instead of cached.
 */
#include "control-plane/service/storage.h"

#include <algorithm>
#include <utility>

#include "common/scoped_umask.h"

namespace ml::cp {
namespace {

// Rows committed in WAL mode with synchronous=NORMAL survive any crash or restart of the
// process; only a power loss can take back the last commits, and FULL would pay an fsync on
// every inspection for that. The database is the process's alone: exclusive locking spares
// each transaction its file-lock calls.
constexpr const char* kSchema = R"(
PRAGMA locking_mode=EXCLUSIVE;
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS conversations(
  agent TEXT NOT NULL, conversation TEXT NOT NULL, expires_at INTEGER NOT NULL,
  PRIMARY KEY(agent, conversation)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS conversations_expiry ON conversations(expires_at);
CREATE TABLE IF NOT EXISTS placeholder_numbers(
  agent TEXT NOT NULL, conversation TEXT NOT NULL, type TEXT NOT NULL, last INTEGER NOT NULL,
  PRIMARY KEY(agent, conversation, type)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS placeholders(
  agent TEXT NOT NULL, conversation TEXT NOT NULL, placeholder TEXT NOT NULL,
  value TEXT NOT NULL, PRIMARY KEY(agent, conversation, placeholder)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS placeholders_value ON placeholders(agent, conversation, value);
CREATE TABLE IF NOT EXISTS mappings(
  token TEXT PRIMARY KEY, agent TEXT NOT NULL, conversation TEXT NOT NULL,
  expires_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS mappings_expiry ON mappings(expires_at);
CREATE TABLE IF NOT EXISTS alert_groups(
  id INTEGER PRIMARY KEY, agent TEXT NOT NULL, app TEXT NOT NULL, message TEXT NOT NULL,
  count INTEGER NOT NULL, first_time INTEGER NOT NULL, last_time INTEGER NOT NULL,
  last_alert INTEGER NOT NULL, acknowledged_through INTEGER, acknowledged_by TEXT,
  acknowledged_at INTEGER, UNIQUE(agent, app, message));
CREATE TABLE IF NOT EXISTS alerts(
  id INTEGER PRIMARY KEY, time INTEGER NOT NULL, agent TEXT NOT NULL, app TEXT NOT NULL,
  message TEXT NOT NULL, group_id INTEGER REFERENCES alert_groups(id));
CREATE INDEX IF NOT EXISTS alerts_time ON alerts(time);
CREATE TABLE IF NOT EXISTS inspections(
  id INTEGER PRIMARY KEY, time INTEGER NOT NULL, agent TEXT NOT NULL, app TEXT NOT NULL,
  action TEXT NOT NULL, prompt_bytes INTEGER NOT NULL, masked_bytes INTEGER NOT NULL,
  risk_level TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL DEFAULT 'policy');
CREATE INDEX IF NOT EXISTS inspections_time ON inspections(time);
CREATE INDEX IF NOT EXISTS incidents_action ON inspections(action, time)
  WHERE action IN ('mask', 'block');
CREATE INDEX IF NOT EXISTS incidents_agent ON inspections(agent, time)
  WHERE action IN ('mask', 'block');
CREATE INDEX IF NOT EXISTS incidents_app ON inspections(app, time)
  WHERE action IN ('mask', 'block');
CREATE TABLE IF NOT EXISTS inspection_kinds(
  inspection INTEGER NOT NULL REFERENCES inspections(id) ON DELETE CASCADE, kind TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS inspection_kinds_inspection ON inspection_kinds(inspection);
CREATE INDEX IF NOT EXISTS inspection_kinds_kind ON inspection_kinds(kind, inspection);
CREATE TABLE IF NOT EXISTS agents(
  agent TEXT PRIMARY KEY, last_seen INTEGER NOT NULL, last_action TEXT, last_action_at INTEGER)
  WITHOUT ROWID;
)";

// Needs the alerts' group_id, which a database made before groups gains on open.
constexpr const char* kAlertGroupIndex =
    "CREATE INDEX IF NOT EXISTS alerts_group ON alerts(group_id, time)";

// Takes the agent as ?1 and the time as ?2. The max() keeps a report that arrives late from
// setting the agent back: with last_seen at 200, an alert of time 150 leaves 200.
constexpr const char* kSeeAgent =
    "INSERT INTO agents(agent, last_seen) VALUES (?1, ?2) "
    "ON CONFLICT(agent) DO UPDATE SET last_seen = max(last_seen, excluded.last_seen)";

// An inspection is also the agent's last action, unless one of a later second was kept already.
constexpr const char* kSeeAgentAct =
    "INSERT INTO agents(agent, last_seen, last_action, last_action_at) VALUES (?1, ?2, ?3, ?2) "
    "ON CONFLICT(agent) DO UPDATE SET last_seen = max(last_seen, excluded.last_seen), "
    "last_action = iif(coalesce(last_action_at, 0) <= excluded.last_action_at, "
    "excluded.last_action, last_action), "
    "last_action_at = max(coalesce(last_action_at, 0), excluded.last_action_at)";

// One use of a cached prepared statement, reset for the next use on every path.
class Statement {
 public:
  // Borrows the statement: the cache or a OneUseStatement owns and finalises it. It may be null
  // after a failed prepare; step() then answers SQLITE_ERROR, so callers have one place to check.
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  // Ends the statement's use on early returns too. In a method that holds a Transaction the
  // Statements are declared after it and so are reset before it rolls back.
  ~Statement() { reset(); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr; }

  Statement& text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so callers may pass temporaries such
    // as hexOf(token) or another statement's columnText().
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Statement& integer(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return statement_ == nullptr ? SQLITE_ERROR : sqlite3_step(statement_); }
  void reset() {
    if (statement_ == nullptr) return;
    sqlite3_reset(statement_);
    // sqlite3_reset keeps the bound values, so they are cleared separately; otherwise a cached
    // statement would hold on to the last user's text and could run again with it.
    sqlite3_clear_bindings(statement_);
  }

  std::string columnText(int index) const {
    const auto* bytes = sqlite3_column_text(statement_, index);
    // NULL reads as an empty string. The text is fetched before its length, the order SQLite asks
    // for, and copied, because the pointer is good only until the next step or reset.
    return bytes == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(bytes),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
  }
  std::int64_t columnInteger(int index) const { return sqlite3_column_int64(statement_, index); }
  bool columnIsNull(int index) const {
    return sqlite3_column_type(statement_, index) == SQLITE_NULL;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Rolls back unless committed, so that a failed step leaves no half-written rows.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    // IMMEDIATE takes the write lock at the start, so a busy database shows here and not halfway
    // through the changes. Callers have to check began(): without a transaction each statement
    // would commit by itself.
    began_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~Transaction() {
    if (began_ && !committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool began() const { return began_; }
  bool commit() {
    // When COMMIT fails, committed_ stays false and the destructor rolls back. Callers build their
    // error in the return statement, which is evaluated before that rollback runs.
    committed_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    return committed_;
  }

 private:
  sqlite3* db_;
  bool began_ = false;
  bool committed_ = false;
};

// A database file that cannot be opened is out of reach, one that is not a database breaks its
// format; anything else is the library's own failure.
ErrorKind kindOf(int sqliteCode) {
  // An extended result code carries the primary code in its low byte: SQLITE_CANTOPEN_ISDIR is
  // 526, and 526 & 0xFF is 14, SQLITE_CANTOPEN.
  switch (sqliteCode & 0xFF) {
    case SQLITE_CANTOPEN:
      return ErrorKind::unreachable;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ErrorKind::malformed;
    default:
      return ErrorKind::system;
  }
}

}  // namespace

// Opens or creates the database and brings it up to date before anyone else can hold the Storage,
// which is why the steps here run without the mutex. A failure at any step destroys the half-open
// Storage and with it the connection.
Result<std::unique_ptr<Storage>> Storage::open(const std::string& path,
                                               std::optional<std::size_t> maxBytes) {
  sqlite3* db = nullptr;
  std::unique_ptr<Storage> storage;
  Result<void> done;
  {
    // The database and the files SQLite makes beside it while the tables are set up hold the
    // masked values: the owner's alone.
    const ScopedUmask ownerOnly(0077);
    const int opened = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    // Owned before the result is looked at: SQLite usually hands out a handle even when opening
    // fails, and it has to be closed all the same. The handle is null only when memory ran out,
    // which lastError() allows for.
    storage.reset(new Storage(db));
    if (opened != SQLITE_OK) return storage->lastError("open " + path + ": ");
    sqlite3_busy_timeout(db, 5000);
    // The order matters. The schema comes first because the steps after it fill tables that it
    // creates; CREATE IF NOT EXISTS leaves an older table as it is, so those steps then add what
    // is lacking. The index on group_id has to wait for groupAlerts(), which adds that column to
    // an older database.
    done = storage->execute(kSchema);
    if (done) done = storage->moveExpiryToConversations();
    if (done) done = storage->groupAlerts();
    if (done) done = storage->keepAgentsLastAction();
    if (done) done = storage->execute(kAlertGroupIndex);
    if (done) done = storage->addIncidentColumns();
  }
  if (done && maxBytes) {
    constexpr std::size_t kPageBytes = 4096;  // SQLite's default page size
    // SQLite counts the limit in pages: 536870912 bytes over 4096 gives 131072. A limit below one
    // page is raised to one. It is set after the tables are in place, and a write that would grow
    // the file past it fails with SQLITE_FULL.
    const std::string limit =
        "PRAGMA max_page_count=" + std::to_string(std::max<std::size_t>(1, *maxBytes / kPageBytes));
    done = storage->execute(limit.c_str());
  }
  if (!done) return wrapError("open " + path + ": ", done.error());
  return storage;
}

Storage::~Storage() {
  // Statements go first: sqlite3_close refuses to close a connection that still has some
  // unfinalised.
  for (const auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

// Preparing costs about as much as running these short statements; each is prepared once.
sqlite3_stmt* Storage::prepare(std::string_view sql) {
  // The same text gives the same statement, so two live Statements over one text would reset each
  // other. Callers pass fixed texts, which keeps the cache small, and apart from opening they hold
  // the mutex.
  if (const auto cached = statements_.find(sql); cached != statements_.end()) {
    return cached->second;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &statement, nullptr) != SQLITE_OK) {
    // Failures are not cached, so the next call tries again. The null goes into a Statement, and
    // the caller's check of step() reports it.
    return nullptr;
  }
  statements_.emplace(sql, statement);
  return statement;
}

Result<void> Storage::execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  // The code and the message are copied before sqlite3_free releases the text. SQLite may have had
  // no memory for a message, hence the connection's own text as a substitute.
  Error error{kindOf(sqlite3_errcode(db_)), message == nullptr ? sqlite3_errmsg(db_) : message};
  sqlite3_free(message);
  return error;
}

// Describes the connection's most recent failure, so it has to be called right after the failing
// step, before another call on the connection replaces the message.
Error Storage::lastError(std::string_view step) const {
  if (db_ == nullptr) return Error{ErrorKind::system, std::string(step) + "out of memory"};
  return Error{kindOf(sqlite3_errcode(db_)), std::string(step) + sqlite3_errmsg(db_)};
}

// A database written before conversations had a row of their own kept the conversation's expiry
// on each of its placeholders, and numbered placeholders by reading them all back.
Result<void> Storage::moveExpiryToConversations() {
  // The old column is the mark of an unconverted database. It is dropped in the same transaction
  // that moves its data, so an interrupted move is found again and done in full at the next open.
  const auto stillThere = hasColumn("placeholders", "expires_at");
  if (!stillThere) return stillThere.error();
  if (!*stillThere) return {};

  Transaction transaction(db_);
  if (!transaction.began()) return lastError("move expiry to conversations: ");
  // The latest expiry among a conversation's placeholders becomes the conversation's: rows with
  // 100 and 200 give 200.
  if (auto moved = execute("INSERT OR IGNORE INTO conversations(agent, conversation, expires_at) "
                           "SELECT agent, conversation, max(expires_at) FROM placeholders "
                           "GROUP BY agent, conversation");
      !moved) {
    return moved;
  }
  Statement select(prepare("SELECT agent, conversation, placeholder FROM placeholders"));
  Statement number(
      prepare("INSERT INTO placeholder_numbers(agent, conversation, type, last) "
              "VALUES (?1, ?2, ?3, ?4) "
              "ON CONFLICT DO UPDATE SET last = max(last, excluded.last)"));
  // Placeholders come in no useful order of number, so the upsert keeps the larger: 2, 10, 3
  // leaves 10 as the last one given out.
  int status;
  while ((status = select.step()) == SQLITE_ROW) {
    const std::string placeholder = select.columnText(2);
    const auto name = parsePlaceholder(placeholder);
    // A name that does not parse has no number to count; its row stays in the table.
    if (!name) continue;
    number.text(1, select.columnText(0)).text(2, select.columnText(1)).text(3, name->type);
    number.integer(4, name->number);
    if (number.step() != SQLITE_DONE) return lastError("number placeholders: ");
    number.reset();
  }
  if (status != SQLITE_DONE) return lastError("read placeholders: ");
  // SQLite refuses to drop a column that an index uses, so the index goes first.
  if (auto dropped = execute("DROP INDEX IF EXISTS placeholders_expiry; "
                             "ALTER TABLE placeholders DROP COLUMN expires_at");
      !dropped) {
    return dropped;
  }
  if (!transaction.commit()) return lastError("commit the move of expiry: ");
  return {};
}

Result<bool> Storage::hasColumn(std::string_view table, std::string_view column) {
  Statement found(prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2"));
  found.text(1, table).text(2, column);
  const int status = found.step();
  if (status == SQLITE_ROW) return true;
  if (status == SQLITE_DONE) return false;
  return lastError("read the columns of " + std::string(table) + ": ");
}

// Runs `sql` when `column` is missing from `table`. The column's presence stands for the whole
// change, so `sql` has to add it in the same transaction as the data that goes with it: after an
// interruption the column is missing too, and the next open starts again. In a new database the
// schema has made the column and nothing runs.
Result<void> Storage::addColumnsOnce(std::string_view table, std::string_view column,
                                     const char* sql, std::string_view step) {
  const auto present = hasColumn(table, column);
  if (!present) return present.error();
  if (*present) return {};
  Transaction transaction(db_);
  if (!transaction.began()) return lastError(std::string(step) + ": ");
  if (auto added = execute(sql); !added) return added;
  if (!transaction.commit()) return lastError("commit: " + std::string(step) + ": ");
  return {};
}

// A database written before alerts were grouped has alerts without a group: each set of identical
// ones becomes a group, none of them acknowledged.
Result<void> Storage::groupAlerts() {
  // The groups have to exist before the alerts can point to them. Three identical alerts with ids
  // 4, 7 and 9 become one group with count 3 and last_alert 9. The acknowledgement columns are not
  // named in the insert and so stay NULL.
  return addColumnsOnce(
      "alerts", "group_id",
      "ALTER TABLE alerts ADD COLUMN group_id INTEGER REFERENCES alert_groups(id); "
      "INSERT INTO alert_groups(agent, app, message, count, first_time, last_time, last_alert) "
      "SELECT agent, app, message, count(*), min(time), max(time), max(id) FROM alerts "
      "GROUP BY agent, app, message; "
      "UPDATE alerts SET group_id = (SELECT id FROM alert_groups AS g WHERE g.agent = "
      "alerts.agent AND g.app = alerts.app AND g.message = alerts.message)",
      "group alerts");
}

// A database written before agents kept their last action takes it from their latest inspection
// that the retention left.
Result<void> Storage::keepAgentsLastAction() {
  // Both columns come in together, so testing for the first is enough. The id decides between
  // inspections of the same second. An agent with no inspection left gets NULL in both, which
  // agents() reads as an empty action and time 0.
  return addColumnsOnce(
      "agents", "last_action",
      "ALTER TABLE agents ADD COLUMN last_action TEXT; "
      "ALTER TABLE agents ADD COLUMN last_action_at INTEGER; "
      "UPDATE agents SET (last_action, last_action_at) = (SELECT action, time FROM "
      "inspections WHERE inspections.agent = agents.agent ORDER BY time DESC, id DESC LIMIT 1)",
      "keep agents' last action");
}

// A database written before incidents kept their risk level and who decided them. Its records
// were all verdicts of the policy, whose risk level was not kept.
Result<void> Storage::addIncidentColumns() {
  // SQLite adds a NOT NULL column only with a default that is not NULL; the defaults given here
  // fill the old rows and match those in the schema.
  return addColumnsOnce("inspections", "reason",
                        "ALTER TABLE inspections ADD COLUMN risk_level TEXT NOT NULL DEFAULT ''; "
                        "ALTER TABLE inspections ADD COLUMN reason TEXT NOT NULL DEFAULT 'policy'",
                        "add incident columns");
}

// Returns what numbering needs to go on: the last number of each type, and the placeholders that
// `values` already have. Values without one are left out of `known`, and the others keep the order
// in which they were passed.
Result<ConversationState> Storage::conversationState(std::string_view agent,
                                                     std::string_view conversation,
                                                     const std::vector<std::string_view>& values,
                                                     UnixSeconds now) {
  // Declared before the Statements, so they are reset before the mutex is released; the cached
  // ones are shared between threads.
  std::lock_guard lock(mutex_);
  ConversationState state;
  Statement alive(
      prepare("SELECT 1 FROM conversations WHERE agent = ?1 AND conversation = ?2 AND "
              "expires_at > ?3"));
  alive.text(1, agent).text(2, conversation).integer(3, now);
  const int found = alive.step();
  // Unknown or expired: the state is empty and numbering starts over. An expiry equal to `now`
  // counts as expired, which matches the `<=` with which saveMapping clears the old rows.
  if (found == SQLITE_DONE) return state;
  if (found != SQLITE_ROW) return lastError("read conversation: ");

  Statement numbers(
      prepare("SELECT type, last FROM placeholder_numbers WHERE agent = ?1 AND conversation = ?2"));
  numbers.text(1, agent).text(2, conversation);
  int status;
  while ((status = numbers.step()) == SQLITE_ROW) {
    state.lastNumbers.emplace(numbers.columnText(0), static_cast<int>(numbers.columnInteger(1)));
  }
  if (status != SQLITE_DONE) return lastError("read placeholder numbers: ");

  Statement placeholder(
      prepare("SELECT placeholder FROM placeholders WHERE agent = ?1 AND conversation = ?2 AND "
              "value = ?3"));
  for (std::string_view value : values) {
    placeholder.text(1, agent).text(2, conversation).text(3, value);
    status = placeholder.step();
    if (status == SQLITE_ROW) {
      state.known.push_back(PlaceholderEntry{placeholder.columnText(0), std::string(value)});
    } else if (status != SQLITE_DONE) {
      return lastError("read placeholders: ");
    }
    // Needed within the loop: the same statement takes the next value, and SQLite does not bind to
    // a statement that is still running.
    placeholder.reset();
  }
  return state;
}

// Writes one mapping token together with the placeholders it can resolve. It is all one
// transaction: if any insert fails, for instance on a placeholder or token that is already there,
// nothing of it is kept.
Result<void> Storage::saveMapping(std::string_view agent, std::string_view conversation,
                                  const TokenDigest& token,
                                  const ConversationPlaceholders& placeholders, UnixSeconds now,
                                  UnixSeconds expiresAt) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  if (!transaction.began()) return lastError("save mapping: ");
  // An expired conversation that the purge has not reached yet starts afresh.
  for (const char* sql : {"DELETE FROM placeholders WHERE (agent, conversation) IN (SELECT agent, "
                          "conversation FROM conversations WHERE agent = ?1 AND conversation = ?2 "
                          "AND expires_at <= ?3)",
                          "DELETE FROM placeholder_numbers WHERE (agent, conversation) IN (SELECT "
                          "agent, conversation FROM conversations WHERE agent = ?1 AND "
                          "conversation = ?2 AND expires_at <= ?3)"}) {
    // The old rows go before the new ones are inserted. Numbering starts over after expiry, so a
    // new placeholder could otherwise collide with an old one of the same name.
    Statement expired(prepare(sql));
    expired.text(1, agent).text(2, conversation).integer(3, now);
    if (expired.step() != SQLITE_DONE) return lastError("clear expired conversation: ");
  }
  // Without new placeholders the numbers have not moved either, so both inserts are skipped and
  // only the expiry and the token are written.
  if (!placeholders.added().empty()) {
    Statement insert(
        prepare("INSERT INTO placeholders(agent, conversation, placeholder, value) "
                "VALUES (?1, ?2, ?3, ?4)"));
    for (const auto& entry : placeholders.added()) {
      insert.text(1, agent).text(2, conversation).text(3, entry.placeholder);
      insert.text(4, entry.value);
      if (insert.step() != SQLITE_DONE) return lastError("save placeholder: ");
      insert.reset();
    }
    Statement number(
        prepare("INSERT INTO placeholder_numbers(agent, conversation, type, last) "
                "VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO UPDATE SET last = excluded.last"));
    // The number replaces the stored one, without a max(), so the caller has to pass numbers that
    // carry on from those conversationState returned.
    for (const auto& [type, last] : placeholders.lastNumbers()) {
      number.text(1, agent).text(2, conversation).text(3, type).integer(4, last);
      if (number.step() != SQLITE_DONE) return lastError("save placeholder number: ");
      number.reset();
    }
  }
  // The expiry only moves forward: a conversation kept until 500 stays so when a token that ends
  // at 300 is added. resolveMapping depends on this, since it checks the token's expiry and not
  // the conversation's.
  Statement keep(
      prepare("INSERT INTO conversations(agent, conversation, expires_at) VALUES (?1, ?2, ?3) "
              "ON CONFLICT DO UPDATE SET expires_at = max(expires_at, excluded.expires_at)"));
  keep.text(1, agent).text(2, conversation).integer(3, expiresAt);
  if (keep.step() != SQLITE_DONE) return lastError("keep conversation: ");
  Statement mapping(
      prepare("INSERT INTO mappings(token, agent, conversation, expires_at) "
              "VALUES (?1, ?2, ?3, ?4)"));
  // The token is stored as the hex text of its digest, and resolveMapping has to look it up in the
  // same form.
  mapping.text(1, hexOf(token)).text(2, agent).text(3, conversation).integer(4, expiresAt);
  if (mapping.step() != SQLITE_DONE) return lastError("save mapping token: ");
  if (!transaction.commit()) return lastError("commit mapping: ");
  return {};
}

// Has three outcomes: an error when the database fails, an empty optional when the token does not
// count, and otherwise the list of the conversation's placeholders, which may itself be empty.
Result<std::optional<std::vector<PlaceholderEntry>>> Storage::resolveMapping(
    std::string_view agent, const TokenDigest& token, UnixSeconds now) {
  std::lock_guard lock(mutex_);
  Statement mapping(
      prepare("SELECT conversation FROM mappings WHERE token = ?1 AND agent = ?2 AND "
              "expires_at > ?3"));
  mapping.text(1, hexOf(token)).text(2, agent).integer(3, now);
  const int found = mapping.step();
  // An unknown token, one that belongs to another agent and an expired one all end here and look
  // the same to the caller.
  if (found == SQLITE_DONE) return std::optional<std::vector<PlaceholderEntry>>();
  if (found != SQLITE_ROW) return lastError("read mapping token: ");
  // A conversation lives as long as its longest-lived token, so its placeholders are all there.
  Statement select(
      prepare("SELECT placeholder, value FROM placeholders WHERE agent = ?1 AND "
              "conversation = ?2"));
  // Takes the conversation from the mapping's row, which stays readable because that statement has
  // not been reset yet.
  select.text(1, agent).text(2, mapping.columnText(0));
  std::vector<PlaceholderEntry> entries;
  int status;
  while ((status = select.step()) == SQLITE_ROW) {
    entries.push_back(PlaceholderEntry{select.columnText(0), select.columnText(1)});
  }
  if (status != SQLITE_DONE) return lastError("read placeholders: ");
  return std::optional(std::move(entries));
}

Result<void> Storage::recordAlert(const AlertRecord& alert) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  if (!transaction.began()) return lastError("record alert: ");
  // Finds or creates the group and gets its id either way. SET count = count changes nothing but
  // makes the conflict an update, because RETURNING gives no row after DO NOTHING. A new group
  // starts with count 0 and last_alert 0; the update below counts the alert in both cases.
  Statement group(
      prepare("INSERT INTO alert_groups(agent, app, message, count, first_time, last_time, "
              "last_alert) VALUES (?1, ?2, ?3, 0, ?4, ?4, 0) "
              "ON CONFLICT(agent, app, message) DO UPDATE SET count = count RETURNING id"));
  group.text(1, alert.agent).text(2, alert.app).text(3, alert.message).integer(4, alert.time);
  if (group.step() != SQLITE_ROW) return lastError("record alert group: ");
  const std::int64_t groupID = group.columnInteger(0);
  // Ends the statement, which still stands on its returned row; a write left running would make
  // the COMMIT fail.
  group.reset();
  Statement insert(
      prepare("INSERT INTO alerts(time, agent, app, message, group_id) "
              "VALUES (?1, ?2, ?3, ?4, ?5)"));
  insert.integer(1, alert.time).text(2, alert.agent).text(3, alert.app).text(4, alert.message);
  insert.integer(5, groupID);
  if (insert.step() != SQLITE_DONE) return lastError("record alert: ");
  // Runs after the insert because it needs the alert's own id. A new group with alert 7 at time
  // 100 gets count 1 and last_alert 7. If alert 8 then arrives with time 90, count is 2,
  // first_time 90, last_time still 100 and last_alert 8: ids follow arrival, times follow the
  // reports.
  Statement count(
      prepare("UPDATE alert_groups SET count = count + 1, first_time = min(first_time, ?2), "
              "last_time = max(last_time, ?2), last_alert = ?3 WHERE id = ?1"));
  count.integer(1, groupID).integer(2, alert.time).integer(3, sqlite3_last_insert_rowid(db_));
  if (count.step() != SQLITE_DONE) return lastError("count alert: ");
  Statement seen(prepare(kSeeAgent));
  seen.text(1, alert.agent).integer(2, alert.time);
  if (seen.step() != SQLITE_DONE) return lastError("record agent: ");
  if (!transaction.commit()) return lastError("commit alert: ");
  return {};
}

// Writes the whole batch in one transaction, which costs one commit instead of one for each
// record. In return a single failing record discards the batch.
Result<void> Storage::recordInspections(const std::vector<InspectionRecord>& inspections) {
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  if (!transaction.began()) return lastError("record inspections: ");
  for (const auto& inspection : inspections) {
    if (auto inserted = insertInspection(inspection); !inserted) return inserted;
  }
  if (!transaction.commit()) return lastError("commit inspections: ");
  return {};
}

// Takes neither the mutex nor a transaction: recordInspections holds both around it. Without the
// transaction a failure on a kind would leave an inspection with part of its kinds.
Result<void> Storage::insertInspection(const InspectionRecord& inspection) {
  Statement insert(
      prepare("INSERT INTO inspections(time, agent, app, action, prompt_bytes, masked_bytes, "
              "risk_level, reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  insert.integer(1, inspection.time).text(2, inspection.agent).text(3, inspection.app);
  insert.text(4, inspection.action);
  insert.integer(5, static_cast<std::int64_t>(inspection.promptBytes));
  insert.integer(6, static_cast<std::int64_t>(inspection.maskedBytes));
  insert.text(7, inspection.riskLevel).text(8, inspection.reason);
  if (insert.step() != SQLITE_DONE) return lastError("record inspection: ");
  // Read before the kinds are inserted, since each of those inserts makes a rowid of its own and
  // replaces this one.
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  Statement kind(prepare("INSERT INTO inspection_kinds(inspection, kind) VALUES (?1, ?2)"));
  for (const auto& name : inspection.kinds) {
    kind.integer(1, id).text(2, name);
    if (kind.step() != SQLITE_DONE) return lastError("record kind: ");
    kind.reset();
  }
  // Unlike an alert, an inspection also sets the agent's last action. Of two in the same second
  // the one recorded later wins; one of an earlier second leaves the kept action alone.
  Statement seen(prepare(kSeeAgentAct));
  seen.text(1, inspection.agent).integer(2, inspection.time).text(3, inspection.action);
  if (seen.step() != SQLITE_DONE) return lastError("record agent: ");
  return {};
}

// Removes conversation data that has expired by `now`, and alerts and inspections from before
// `keepSince`; a record of exactly `keepSince` stays. Returns the number of rows deleted directly:
// the kinds that go with an inspection by cascade are not counted by sqlite3_changes. The agents'
// rows are left alone.
Result<std::int64_t> Storage::purgeExpired(UnixSeconds now, UnixSeconds keepSince) {
  std::lock_guard lock(mutex_);
  std::int64_t removed = 0;
  // The order matters. Placeholders and numbers are found through their conversation, so the
  // conversations go after them. Alerts go before their groups, because a group is deleted only
  // when no alert refers to it. There is no transaction around the list, so what was deleted
  // before a failure stays deleted, and the next purge carries on from there.
  const std::pair<const char*, UnixSeconds> purges[] = {
      {"DELETE FROM mappings WHERE expires_at <= ?1", now},
      {"DELETE FROM placeholders WHERE (agent, conversation) IN "
       "(SELECT agent, conversation FROM conversations WHERE expires_at <= ?1)",
       now},
      {"DELETE FROM placeholder_numbers WHERE (agent, conversation) IN "
       "(SELECT agent, conversation FROM conversations WHERE expires_at <= ?1)",
       now},
      {"DELETE FROM conversations WHERE expires_at <= ?1", now},
      {"DELETE FROM alerts WHERE time < ?1", keepSince},
      {"DELETE FROM alert_groups WHERE first_time < ?1 AND NOT EXISTS "
       "(SELECT 1 FROM alerts WHERE group_id = alert_groups.id)",
       keepSince},
      {"DELETE FROM inspections WHERE time < ?1", keepSince}};
  for (const auto& [sql, bound] : purges) {
    Statement remove(prepare(sql));
    remove.integer(1, bound);
    if (remove.step() != SQLITE_DONE) return lastError("purge: ");
    removed += sqlite3_changes(db_);
  }
  // Groups that kept some of their alerts count those alone. Only a group's oldest alerts are
  // purged, so its newest, and what an acknowledgement covers, stay as they were.
  Statement recount(
      prepare("UPDATE alert_groups SET "
              "count = (SELECT count(*) FROM alerts WHERE group_id = alert_groups.id), "
              "first_time = (SELECT min(time) FROM alerts WHERE group_id = alert_groups.id) "
              "WHERE first_time < ?1"));
  // Emptied groups are gone by now, so each group left here has alerts to count. For alerts of
  // times 10, 20 and 30 and a keepSince of 15, count becomes 2 and first_time 20.
  recount.integer(1, keepSince);
  if (recount.step() != SQLITE_DONE) return lastError("purge: recount alert groups: ");
  return removed;
}

// Newest first by id, which is the order of arrival; an alert's own time may differ from that
// order.
Result<std::vector<AlertRecord>> Storage::recentAlerts(int limit) {
  std::lock_guard lock(mutex_);
  Statement select(
      prepare("SELECT time, agent, app, message FROM alerts ORDER BY id DESC LIMIT ?1"));
  select.integer(1, limit);
  std::vector<AlertRecord> alerts;
  int status;
  while ((status = select.step()) == SQLITE_ROW) {
    alerts.push_back(AlertRecord{select.columnInteger(0), select.columnText(1),
                                 select.columnText(2), select.columnText(3)});
  }
  if (status != SQLITE_DONE) return lastError("read alerts: ");
  return alerts;
}

// A group counts as acknowledged while the acknowledgement reaches its newest alert. With
// acknowledged_through 9 and last_alert 9 it is covered; when alert 12 comes in, it is active
// again without any change to the acknowledgement. A group never acknowledged compares as NULL,
// which coalesce turns into 0. Active groups come first, each part with the latest alert on top.
Result<std::vector<AlertGroup>> Storage::alertGroups(AlertGroupFilter filter, int limit) {
  std::lock_guard lock(mutex_);
  // ?1 and ?2: whether active and acknowledged groups are wanted.
  Statement select(
      prepare("SELECT id, agent, app, message, count, first_time, last_time, last_alert, "
              "acknowledged_through, acknowledged_by, acknowledged_at, "
              "coalesce(acknowledged_through >= last_alert, 0) AS covered FROM alert_groups "
              "WHERE (covered = 0 AND ?1) OR (covered = 1 AND ?2) "
              "ORDER BY covered, last_alert DESC LIMIT ?3"));
  // Each flag excludes just the opposite filter, so a filter that is neither of the two gets both
  // kinds.
  select.integer(1, filter != AlertGroupFilter::acknowledged);
  select.integer(2, filter != AlertGroupFilter::active);
  select.integer(3, limit);
  std::vector<AlertGroup> groups;
  int status;
  while ((status = select.step()) == SQLITE_ROW) {
    AlertGroup group{select.columnInteger(0), select.columnText(1),    select.columnText(2),
                     select.columnText(3),    select.columnInteger(4), select.columnInteger(5),
                     select.columnInteger(6), select.columnInteger(7), std::nullopt};
    // Also filled in for a group that has become active again, so the caller can still see who
    // acknowledged it before and up to which alert.
    if (!select.columnIsNull(8)) {
      group.acknowledged = AlertGroup::Acknowledgement{
          select.columnInteger(8), select.columnText(9), select.columnInteger(10)};
    }
    groups.push_back(std::move(group));
  }
  if (status != SQLITE_DONE) return lastError("read alert groups: ");
  return groups;
}

// Acknowledges the group up to alert `through`. An alert that arrived after it has a larger id and
// leaves the group active. The result is false only when there is no such group.
Result<bool> Storage::acknowledgeAlertGroup(std::int64_t group, std::int64_t through,
                                            std::string_view administrator, UnixSeconds now) {
  std::lock_guard lock(mutex_);
  // min() keeps `through` from reaching past the newest alert, which would cover alerts yet to
  // come. The WHERE clause only lets the mark move forward: with last_alert 12 and 9 acknowledged,
  // 20 is stored as 12, while 5 changes nothing and keeps the earlier administrator's name.
  Statement acknowledge(
      prepare("UPDATE alert_groups SET acknowledged_through = min(?2, last_alert), "
              "acknowledged_by = ?3, acknowledged_at = ?4 "
              "WHERE id = ?1 AND coalesce(acknowledged_through, 0) < min(?2, last_alert)"));
  acknowledge.integer(1, group).integer(2, through).text(3, administrator).integer(4, now);
  if (acknowledge.step() != SQLITE_DONE) return lastError("acknowledge alert group: ");
  // No changed row can mean that the group is missing or that it was already acknowledged this
  // far. The query below tells the two apart, and the second counts as success.
  if (sqlite3_changes(db_) > 0) return true;
  Statement exists(prepare("SELECT 1 FROM alert_groups WHERE id = ?1"));
  exists.integer(1, group);
  const int found = exists.step();
  if (found != SQLITE_ROW && found != SQLITE_DONE) return lastError("read alert group: ");
  return found == SQLITE_ROW;
}

Result<std::vector<InspectionBucket>> Storage::inspectionsOverTime(UnixSeconds since,
                                                                   UnixSeconds bucketSeconds) {
  std::lock_guard lock(mutex_);
  // Integer division rounds a time down to its bucket: with a width of 3600, 7300 becomes 2 * 3600
  // = 7200. Buckets are thus aligned to multiples of the width and not to `since`, so the first
  // may start before `since` and hold only part of its span. Spans without inspections give no
  // row. `bucketSeconds` has to be positive.
  Statement select(
      prepare("SELECT (time / ?2) * ?2 AS start, action, app, count(*) FROM inspections "
              "WHERE time >= ?1 GROUP BY start, action, app ORDER BY start, action, app"));
  select.integer(1, since).integer(2, bucketSeconds);
  std::vector<InspectionBucket> buckets;
  int status;
  while ((status = select.step()) == SQLITE_ROW) {
    buckets.push_back(InspectionBucket{select.columnInteger(0), select.columnText(1),
                                       select.columnText(2), select.columnInteger(3)});
  }
  if (status != SQLITE_DONE) return lastError("read inspections: ");
  return buckets;
}

Result<std::vector<KindCount>> Storage::kindCounts(UnixSeconds since) {
  std::lock_guard lock(mutex_);
  // Counts inspections by kind, so one with two kinds adds to both and the sum can exceed the
  // number of inspections. Equal counts are put in order of name, which keeps the result stable.
  Statement select(
      prepare("SELECT kind, count(*) FROM inspection_kinds JOIN inspections "
              "ON inspections.id = inspection_kinds.inspection WHERE time >= ?1 "
              "GROUP BY kind ORDER BY count(*) DESC, kind"));
  select.integer(1, since);
  std::vector<KindCount> counts;
  int status;
  while ((status = select.step()) == SQLITE_ROW) {
    counts.push_back(KindCount{select.columnText(0), select.columnInteger(1)});
  }
  if (status != SQLITE_DONE) return lastError("read kinds: ");
  return counts;
}

Result<std::vector<AgentSeen>> Storage::agents() {
  std::lock_guard lock(mutex_);
  Statement select(
      prepare("SELECT agent, last_seen, last_action, last_action_at FROM agents "
              "ORDER BY last_seen DESC, agent"));
  std::vector<AgentSeen> seen;
  int status;
  while ((status = select.step()) == SQLITE_ROW) {
    // An agent that has sent alerts but no inspection has NULL in the last two columns, which
    // arrive as an empty action and time 0.
    seen.push_back(AgentSeen{select.columnText(0), select.columnInteger(1), select.columnText(2),
                             select.columnInteger(3)});
  }
  if (status != SQLITE_DONE) return lastError("read agents: ");
  return seen;
}

// ---- Incidents ---------------------------------------------------------------------------------

namespace {

// An incident is a mask or a block. The partial indexes that serve the incident filters (by
// action, agent or application, each with the time) hold these rows alone, so the allowed sends,
// most of them, cost those indexes nothing; a query uses them only when it repeats this very
// condition. A kind is found through inspection_kinds_kind, which holds the kind and the
// inspection.
constexpr std::string_view kIncidentCondition = "action IN ('mask', 'block')";

// The filter's conditions, with named parameters for its values: the SQL is made of these fixed
// fragments only, and every value is bound.
std::string incidentConditions(const IncidentFilter& filter) {
  // `since` is included and `until` is not, so that ranges laid end to end count no incident
  // twice. A condition added here needs its value in bindFilter too: a parameter left unbound is
  // NULL, and a comparison with it matches no row.
  std::string sql = " WHERE " + std::string(kIncidentCondition) + " AND time >= :since";
  if (filter.until) sql += " AND time < :until";
  if (filter.agent) sql += " AND agent = :agent";
  // instr() takes the search text literally, where LIKE would read % and _ as wildcards.
  if (filter.agentSearch) sql += " AND instr(lower(agent), lower(:search)) > 0";
  if (filter.app) sql += " AND app = :app";
  if (filter.action) sql += " AND action = :action";
  // EXISTS rather than a join, so that an incident appears once and counts once however many kinds
  // it has.
  if (filter.kind) {
    sql +=
        " AND EXISTS (SELECT 1 FROM inspection_kinds WHERE inspection = inspections.id AND "
        "kind = :kind)";
  }
  return sql;
}

// A statement prepared for one use, finalised with it.
class OneUseStatement {
 public:
  OneUseStatement(sqlite3* db, const std::string& sql) {
    // On failure SQLite sets the statement to null. The error then shows at the first step() of
    // the Statement wrapped around it, and finalising null does nothing.
    sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr);
  }
  ~OneUseStatement() { sqlite3_finalize(statement_); }
  OneUseStatement(const OneUseStatement&) = delete;
  OneUseStatement& operator=(const OneUseStatement&) = delete;

  sqlite3_stmt* get() const { return statement_; }

  // Binds a named parameter that the statement holds; one it does not hold is left alone.
  void bind(const char* name, std::string_view value) {
    if (const int index = sqlite3_bind_parameter_index(statement_, name); index > 0) {
      sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT);
    }
  }
  void bind(const char* name, std::int64_t value) {
    if (const int index = sqlite3_bind_parameter_index(statement_, name); index > 0) {
      sqlite3_bind_int64(statement_, index, value);
    }
  }

  // Mirrors incidentConditions, field by field. It serves both the count and the page, so the two
  // queries see the same filter.
  void bindFilter(const IncidentFilter& filter) {
    bind(":since", filter.since);
    if (filter.until) bind(":until", *filter.until);
    if (filter.agent) bind(":agent", *filter.agent);
    if (filter.agentSearch) bind(":search", *filter.agentSearch);
    if (filter.app) bind(":app", *filter.app);
    if (filter.action) bind(":action", *filter.action);
    if (filter.kind) bind(":kind", *filter.kind);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// The kinds as the query lists them: separated by single spaces, which no kind's name holds.
std::vector<std::string> kindsListed(const std::string& listed) {
  std::vector<std::string> kinds;
  std::size_t start = 0;
  while (start < listed.size()) {
    // find() answers npos when no space is left. Without the cap at the size, npos + 1 would wrap
    // round to 0 and the loop would start over without end.
    const std::size_t space = std::min(listed.find(' ', start), listed.size());
    kinds.push_back(listed.substr(start, space - start));
    start = space + 1;
  }
  return kinds;
}

}  // namespace

// Returns one page of incidents, newest first, with the total and a cursor to the next page. The
// mutex is held over both queries, so no write through this Storage falls between the count and
// the page. `limit` has to be at least 1, because the cursor is taken from the last incident
// shown.
Result<IncidentPage> Storage::incidents(const IncidentFilter& filter,
                                        const std::optional<IncidentCursor>& before, int limit) {
  std::lock_guard lock(mutex_);
  const std::string conditions = incidentConditions(filter);
  IncidentPage page;

  OneUseStatement count(db_, "SELECT count(*) FROM inspections" + conditions);
  count.bindFilter(filter);
  // Declared after the OneUseStatement it borrows from, so it is destroyed first and resets the
  // statement before that is finalised. The same holds for `rows` below.
  Statement counting(count.get());
  if (counting.step() != SQLITE_ROW) return lastError("count incidents: ");
  // The total covers the whole filter, without regard to the cursor, so it does not shrink from
  // page to page.
  page.total = counting.columnInteger(0);

  // One row more than the page shows whether another page follows.
  OneUseStatement select(
      db_,
      "SELECT id, time, agent, app, action, risk_level, reason, (SELECT group_concat(kind, ' ') "
      "FROM (SELECT kind FROM inspection_kinds WHERE inspection = inspections.id ORDER BY rowid)) "
      "FROM inspections" +
          conditions + (before ? " AND (time, id) < (:beforeTime, :beforeId)" : "") +
          " ORDER BY time DESC, id DESC LIMIT :limit");
  select.bindFilter(filter);
  if (before) {
    select.bind(":beforeTime", before->time);
    select.bind(":beforeId", before->id);
  }
  // Widened before the addition, so that the largest int does not overflow.
  select.bind(":limit", std::int64_t{limit} + 1);
  Statement rows(select.get());
  int status;
  while ((status = rows.step()) == SQLITE_ROW) {
    // The extra row has come, so there is a next page. The cursor names the last incident shown,
    // and the next query asks for rows strictly below it. With limit 2 and (time, id) rows (50,
    // 9), (50, 8), (40, 7), the page ends at (50, 8) and the next starts at (40, 7). The id
    // settles ties within a second, so none is skipped or repeated.
    if (page.incidents.size() == static_cast<std::size_t>(limit)) {
      const auto& last = page.incidents.back();
      page.next = IncidentCursor{last.time, last.id};
      break;
    }
    // The columns are not in the record's order: the kinds, column 7, go before the risk level and
    // the reason, columns 5 and 6. The subquery lists the kinds by rowid, the order in which they
    // were recorded.
    page.incidents.push_back(IncidentRecord{rows.columnInteger(0), rows.columnInteger(1),
                                            rows.columnText(2), rows.columnText(3),
                                            rows.columnText(4), kindsListed(rows.columnText(7)),
                                            rows.columnText(5), rows.columnText(6)});
  }
  // SQLITE_ROW is a good end as well: it is what the break above leaves behind.
  if (status != SQLITE_ROW && status != SQLITE_DONE) return lastError("read incidents: ");
  return page;
}

}  // namespace ml::cp
