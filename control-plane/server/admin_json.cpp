#include "control-plane/server/admin_json.h"

#include <cstdio>
#include <ctime>

#include "common/json.h"
#include "common/time_text.h"
#include "control-plane/service/incident_query.h"
#include "control-plane/service/kinds.h"
#include "control-plane/service/names.h"
#include "protocol/target_apps.h"

namespace ml::cp {
namespace {

// {"<list>":[{...},...]} plus optional top-level numbers before the list.
class ObjectList {
 public:
  explicit ObjectList(std::string_view name) : name_(name) { out_ = "{"; }

  ObjectList& number(std::string_view key, std::int64_t value) {
    appendKey(key);
    out_ += std::to_string(value);
    return *this;
  }

  ObjectList& next() {
    if (!listOpen_) {
      if (!firstMember_) out_ += ',';
      json::appendQuoted(out_, name_, json::Escaping::html);
      out_ += ":[";
      listOpen_ = true;
    } else {
      out_ += "},";
    }
    out_ += '{';
    firstMember_ = true;
    return *this;
  }

  ObjectList& text(std::string_view key, std::string_view value) {
    appendKey(key);
    json::appendQuoted(out_, value, json::Escaping::html);
    return *this;
  }

  template <class Values>
  ObjectList& texts(std::string_view key, const Values& values) {
    appendKey(key);
    out_ += '[';
    bool first = true;
    for (std::string_view value : values) {
      if (!first) out_ += ',';
      first = false;
      json::appendQuoted(out_, value, json::Escaping::html);
    }
    out_ += ']';
    return *this;
  }

  std::string finish() && {
    if (!listOpen_) {
      if (!firstMember_) out_ += ',';
      json::appendQuoted(out_, name_, json::Escaping::html);
      out_ += ":[]}";
    } else {
      out_ += "}]}";
    }
    return std::move(out_);
  }

 private:
  void appendKey(std::string_view key) {
    if (!firstMember_) out_ += ',';
    firstMember_ = false;
    json::appendQuoted(out_, key, json::Escaping::html);
    out_ += ':';
  }

  std::string_view name_;
  std::string out_;
  bool listOpen_ = false;
  bool firstMember_ = true;
};

}  // namespace

std::string alertsDocument(const std::vector<AlertRecord>& alerts) {
  ObjectList list("alerts");
  for (const auto& alert : alerts) {
    list.next().text("time", rfc3339(alert.time)).text("agent", alert.agent);
    list.text("app", alert.app).text("message", alert.message);
  }
  return std::move(list).finish();
}

std::string inspectionsDocument(const std::vector<InspectionBucket>& buckets,
                                UnixSeconds bucketSeconds) {
  ObjectList list("buckets");
  list.number("bucketSeconds", bucketSeconds);
  for (const auto& bucket : buckets) {
    list.next().text("start", rfc3339(bucket.start)).text("action", bucket.action);
    list.text("app", bucket.app).number("count", bucket.count);
  }
  return std::move(list).finish();
}

std::string kindsDocument(const std::vector<KindCount>& counts) {
  ObjectList list("kinds");
  for (const auto& count : counts)
    list.next().text("kind", count.kind).number("count", count.count);
  return std::move(list).finish();
}

std::string agentsDocument(const std::vector<AgentSeen>& agents) {
  ObjectList list("agents");
  for (const auto& agent : agents) {
    list.next().text("agent", agent.agent).text("lastSeen", rfc3339(agent.lastSeen));
  }
  return std::move(list).finish();
}

std::string alertGroupsDocument(const std::vector<AlertGroup>& groups) {
  ObjectList list("groups");
  for (const auto& group : groups) {
    list.next().number("id", group.id).text("agent", group.agent).text("app", group.app);
    list.text("message", group.message).number("count", group.count);
    list.text("first", rfc3339(group.first)).text("last", rfc3339(group.last));
    list.number("lastAlert", group.lastAlert);
    list.text("state", group.active() ? "active" : "acknowledged");
    if (group.acknowledged) {
      list.text("acknowledgedBy", group.acknowledged->by);
      list.text("acknowledgedAt", rfc3339(group.acknowledged->at));
    }
  }
  return std::move(list).finish();
}

// ---- Incidents and names -----------------------------------------------------------------------

std::string incidentsDocument(const IncidentPage& page) {
  ObjectList list("incidents");
  list.number("total", page.total);
  if (page.next) list.text("next", cursorText(*page.next));
  for (const auto& incident : page.incidents) {
    std::vector<std::string_view> kindNames;
    for (const auto& kind : incident.kinds) kindNames.push_back(kindName(kind));
    list.next().text("time", rfc3339(incident.time)).text("agent", incident.agent);
    list.text("app", incident.app).text("appName", appName(incident.app));
    list.text("action", incident.action).texts("kinds", incident.kinds);
    list.texts("kindNames", kindNames).text("riskLevel", incident.riskLevel);
    list.text("reason", incident.reason).text("reasonName", reasonName(incident.reason));
  }
  return std::move(list).finish();
}

std::string fleetDocument(const std::vector<FleetAgent>& fleet, std::chrono::hours silentAfter) {
  ObjectList list("agents");
  list.number("silentAfterHours", silentAfter.count());
  for (const auto& agent : fleet) {
    list.next().text("agent", agent.agent).text("status", statusWord(agent.status));
    if (!agent.seen) continue;
    list.text("lastSeen", rfc3339(agent.seen->lastSeen));
    if (agent.seen->lastAction.empty()) continue;
    list.text("lastAction", agent.seen->lastAction);
    list.text("lastActionAt", rfc3339(agent.seen->lastActionAt));
  }
  return std::move(list).finish();
}

std::string namesDocument() {
  ObjectList list("names");
  for (const auto& app : kTargetApps) {
    list.next().text("type", "app").text("id", app.bundleID).text("name", app.label);
  }
  for (Kind kind : allKinds()) {
    list.next().text("type", "kind").text("id", kindInfo(kind).name);
    list.text("name", kindInfo(kind).label);
  }
  for (const auto& reason : reasonNames()) {
    list.next().text("type", "reason").text("id", reason.reason).text("name", reason.name);
  }
  return std::move(list).finish();
}

}  // namespace ml::cp
