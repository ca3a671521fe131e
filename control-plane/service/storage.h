#pragma once

// The control plane's one SQLite database in WAL mode: placeholders and mapping tokens,
// alerts, and inspection records that hold metadata only, never a prompt. One connection,
// used by one request at a time.

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "control-plane/service/incident.h"
#include "control-plane/service/masking.h"
#include "control-plane/service/tokens.h"

namespace ml::cp {

struct AlertRecord {
  UnixSeconds time = 0;
  std::string agent;
  std::string app;
  std::string message;
};

// Identical alerts (one agent, one application, one message), counted, with their first and
// last times. Alert ids grow with every alert stored, so an acknowledgement says which alerts it
// covers: those up to `acknowledgedThrough`. A group is active while its newest alert is not
// covered, so an alert after the acknowledgement makes it active again, and the latest
// acknowledgement (who, when) stays to be seen.
struct AlertGroup {
  std::int64_t id = 0;
  std::string agent;
  std::string app;
  std::string message;
  std::int64_t count = 0;
  UnixSeconds first = 0;
  UnixSeconds last = 0;
  std::int64_t lastAlert = 0;  // the id of its newest alert
  struct Acknowledgement {
    std::int64_t through = 0;
    std::string by;  // the administrator's name
    UnixSeconds at = 0;
  };
  std::optional<Acknowledgement> acknowledged;  // the latest

  bool active() const { return !acknowledged || acknowledged->through < lastAlert; }
};

enum class AlertGroupFilter { all, active, acknowledged };

struct InspectionRecord {
  UnixSeconds time = 0;
  std::string agent;
  std::string app;
  std::string action;
  std::vector<std::string> kinds;
  std::size_t promptBytes = 0;
  std::size_t maskedBytes = 0;
  std::string riskLevel = {};
  std::string reason = std::string(kPolicyReason);
};

struct InspectionBucket {
  UnixSeconds start = 0;
  std::string action;
  std::string app;
  std::int64_t count = 0;
};

struct KindCount {
  std::string kind;
  std::int64_t count = 0;
};

struct AgentSeen {
  std::string agent;
  UnixSeconds lastSeen = 0;  // its latest inspection or alert
  std::string lastAction;    // the action of its latest inspection; empty before its first
  UnixSeconds lastActionAt = 0;
};

class Storage {
 public:
  // Opens or creates the database (mode 0600: it holds the masked values) and its tables. With
  // `maxBytes`, the database grows no larger: past it, writes fail as on a full disk.
  static Result<std::unique_ptr<Storage>> open(const std::string& path,
                                               std::optional<std::size_t> maxBytes = {});
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // What masking a prompt whose values are `values` needs of the conversation: only those
  // values' placeholders are read. A conversation that has expired holds nothing.
  Result<ConversationState> conversationState(std::string_view agent, std::string_view conversation,
                                              const std::vector<std::string_view>& values,
                                              UnixSeconds now);

  // Stores the placeholders a mask added and a mapping token that reaches the whole
  // conversation, and keeps the conversation alive until `expiresAt`; an expired conversation
  // starts afresh. One transaction, written before the masked text goes out.
  Result<void> saveMapping(std::string_view agent, std::string_view conversation,
                           const TokenDigest& token, const ConversationPlaceholders& placeholders,
                           UnixSeconds now, UnixSeconds expiresAt);

  // The placeholders behind a token, for the agent that owns it; nothing when the token is
  // unknown, expired or another agent's.
  Result<std::optional<std::vector<PlaceholderEntry>>> resolveMapping(std::string_view agent,
                                                                      const TokenDigest& token,
                                                                      UnixSeconds now);

  // Stores the alert and counts it in its group.
  Result<void> recordAlert(const AlertRecord& alert);
  // Writes the records in one transaction: all of them, or none.
  Result<void> recordInspections(const std::vector<InspectionRecord>& inspections);

  // Removes expired mapping tokens and conversations with their placeholders, and the alerts and
  // inspection records made before `keepSince`, with the alert groups left empty (the others
  // count only the alerts kept); returns how many rows went.
  Result<std::int64_t> purgeExpired(UnixSeconds now, UnixSeconds keepSince);

  Result<std::vector<AlertRecord>> recentAlerts(int limit);
  // Active groups first, then the others; each part by its newest alert, newest first.
  Result<std::vector<AlertGroup>> alertGroups(AlertGroupFilter filter, int limit);
  // Acknowledges the group's alerts up to the alert `through` (no further than its newest) for
  // `administrator` at `now`; an acknowledgement that covers no more than the last one changes
  // nothing. False when there is no such group.
  Result<bool> acknowledgeAlertGroup(std::int64_t group, std::int64_t through,
                                     std::string_view administrator, UnixSeconds now);
  Result<std::vector<InspectionBucket>> inspectionsOverTime(UnixSeconds since,
                                                            UnixSeconds bucketSeconds);
  Result<std::vector<KindCount>> kindCounts(UnixSeconds since);
  Result<std::vector<AgentSeen>> agents();

  // The incidents the filter matches, newest first: at most `limit` of them, after `before`
  // when given.
  Result<IncidentPage> incidents(const IncidentFilter& filter,
                                 const std::optional<IncidentCursor>& before, int limit);

 private:
  explicit Storage(sqlite3* db) : db_(db) {}
  Result<void> execute(const char* sql);
  Result<bool> hasColumn(std::string_view table, std::string_view column);
  // Runs `sql`, in one transaction, on a database whose `table` lacks `column`: one written
  // before the column was added gains it, and what it holds, once.
  Result<void> addColumnsOnce(std::string_view table, std::string_view column, const char* sql,
                              std::string_view step);
  Result<void> moveExpiryToConversations();
  Result<void> groupAlerts();
  Result<void> keepAgentsLastAction();
  Result<void> addIncidentColumns();
  Result<void> insertInspection(const InspectionRecord& inspection);
  Error lastError(std::string_view step) const;

  sqlite3_stmt* prepare(std::string_view sql);

  std::mutex mutex_;
  sqlite3* db_;
  std::map<std::string_view, sqlite3_stmt*> statements_;  // the SQL texts are literals
};

}  // namespace ml::cp
