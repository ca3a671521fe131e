/*
 * Assembles the control plane from its settings and runs it. create() loads the tokens and policy,
 * the TLS pair and the database in that order and constructs the object only from loaded parts, so
 * a failure there comes back as an error before the maintainer thread exists. serve() runs the
 * HTTP server, while that thread writes inspections and purges expired records until stop() sets
 * stopped_ under mutex_. reload() reads the tokens and the policy again.
 */
#include "control-plane/control_plane.h"

#include "control-plane/dashboard.h"
#include "control-plane/files.h"
#include "control-plane/log.h"

namespace ml::cp {
namespace {

constexpr std::chrono::minutes kPurgeInterval{1};

std::vector<HttpRoute> routesOf(HttpApi& api) {
  auto routes = api.routes();
  auto dashboard = dashboardRoutes();
  routes.insert(routes.end(), std::make_move_iterator(dashboard.begin()),
                std::make_move_iterator(dashboard.end()));
  return routes;
}

Result<Policy> loadPolicy(const std::string& path) {
  // No policy file is not an error: the default policy applies.
  if (path.empty()) return Policy();
  const auto contents = readStartUpFile(path);
  if (!contents) return contents.error();
  auto policy = Policy::fromJson(*contents);
  if (!policy) return wrapError(path + ": ", policy.error());
  return policy;
}

// What start-up reads, and a reload reads again: the agents' tokens and the policy.
struct ReadFiles {
  AgentTokens agents;
  Policy policy;
};

Result<ReadFiles> readFiles(const Settings& settings) {
  auto agents = AgentTokens::load(settings.tokensFile);
  if (!agents) return wrapError("tokens ", agents.error());
  // An agent holding the admin token would reach the admin API.
  if (!settings.adminToken.empty() && agents->agentFor(settings.adminToken)) {
    return Error{"admin token: it is also an agent's token in " + settings.tokensFile};
  }
  auto policy = loadPolicy(settings.policyFile);
  if (!policy) return wrapError("policy ", policy.error());
  return ReadFiles{std::move(agents.value()), *policy};
}

// The key must be its owner's alone, as the tokens file must: it lets whoever reads it answer
// the daemons in the control plane's name.
Result<std::shared_ptr<TlsContext>> loadTls(const Settings& settings) {
  // Without TLS this succeeds with a null context, so callers must not take null for a failure.
  if (!settings.servesTls()) return std::shared_ptr<TlsContext>();
  auto chain = readStartUpFile(settings.tlsCertFile);
  if (!chain) return wrapError("tls certificate ", chain.error());
  auto key = readStartUpFile(settings.tlsKeyFile, true);
  if (!key) return wrapError("tls key ", key.error());
  auto context = makeTlsContext(*chain, *key);
  if (!context) {
    return wrapError("tls " + settings.tlsCertFile + " and " + settings.tlsKeyFile + ": ",
                     context.error());
  }
  return context;
}

}  // namespace

// Leaves the tls member out, since loading it can fail; create() fills it in.
HttpServerOptions serverOptionsOf(const Settings& settings) {
  return HttpServerOptions{
      .workers = settings.threads,
      .requestTimeout = settings.requestTimeout,
      .idleTimeout = settings.idleTimeout,
      .maxHeaderBytes = settings.maxHeaderBytes,
      .maxHeaderCount = settings.maxHeaderCount,
      .maxBodyBytes = settings.maxBodyBytes,
      .maxBodyBytesInFlight = settings.maxBodyBytesInFlight,
      .maxConnections = settings.maxConnections,
      .maxConnectionsPerAddress = settings.maxConnectionsPerAddress,
  };
}

Result<std::unique_ptr<ControlPlane>> ControlPlane::create(const Settings& settings) {
  auto files = readFiles(settings);
  if (!files) return files.error();
  auto tls = loadTls(settings);
  if (!tls) return tls.error();
  // Opened after the files have passed, so a bad token, policy or key file is reported without
  // touching the database.
  auto storage = Storage::open(settings.database, settings.maxDatabaseBytes);
  if (!storage) return wrapError("database ", storage.error());
  auto options = serverOptionsOf(settings);
  options.tls = std::move(tls.value());
  return std::unique_ptr<ControlPlane>(new ControlPlane(settings, std::move(files->agents),
                                                        std::move(files->policy),
                                                        std::move(storage.value()), options));
}

std::optional<Error> ControlPlane::reload() {
  auto files = readFiles(settings_);
  // Nothing has been replaced yet, so a fault in either file leaves both the old tokens and the
  // old policy in force.
  if (!files) return files.error();
  agents_.replace(std::move(files->agents));
  service_.replacePolicy(std::move(files->policy));
  return std::nullopt;
}

// Members are initialised in the order the class declares them, whatever the order here: storage_
// must precede service_, which is given a reference to it, service_ and agents_ must precede api_,
// and api_ must precede server_, whose routes come from it.
ControlPlane::ControlPlane(const Settings& settings, AgentTokens agents, Policy policy,
                           std::unique_ptr<Storage> storage, const HttpServerOptions& options)
    : settings_(settings),
      agents_(std::move(agents)),
      storage_(std::move(storage)),
      service_(detectors_, std::move(policy), *storage_, settings.mappingTtl),
      api_(service_, agents_,
           settings.adminToken.empty() ? std::nullopt
                                       : std::optional(digestOf(settings.adminToken))),
      server_(options, routesOf(api_)) {
  // Started in the body, when the members in the list are built, because the thread uses service_
  // and storage_ at once.
  maintainer_ = std::thread([this] { maintainUntilStopped(); });
}

ControlPlane::~ControlPlane() {
  // Has to come before the join, or the maintainer would not leave its loop.
  stop();
  maintainer_.join();
  // What was answered while stopping.
  service_.writeInspections();
}

std::optional<Error> ControlPlane::bind() {
  if (auto error = server_.bind(settings_.host, settings_.port)) {
    return wrapError(
        "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) + ": ", *error);
  }
  return std::nullopt;
}

void ControlPlane::serve() {
  server_.serve();
}

void ControlPlane::stop() {
  {
    // The maintainer tests stopped_ under this mutex. Without it the flag could change between
    // that test and the wait, and the wake-up would be lost until the interval ran out.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  server_.stop();
}

void ControlPlane::maintainUntilStopped() {
  // Due at once, so the first pass purges as well.
  auto nextPurge = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  do {
    // The work is done unlocked, so that stop() need not wait for a slow write or purge.
    lock.unlock();
    service_.writeInspections();
    if (std::chrono::steady_clock::now() >= nextPurge) {
      purge();
      nextPurge = std::chrono::steady_clock::now() + kPurgeInterval;
    }
    // Held again for the wait, which tests stopped_ before it sleeps: a stop made during the work
    // ends the loop without another interval.
    lock.lock();
  } while (!stopping_.wait_for(lock, kInspectionWriteInterval, [this] { return stopped_; }));
}

void ControlPlane::purge() {
  const UnixSeconds now = systemClock();
  // Unix times count seconds, so a retention of one day becomes 86400 and the cutoff is now minus
  // that.
  const auto retained = std::chrono::duration_cast<std::chrono::seconds>(settings_.retention);
  // A failure is only logged; the next purge tries again.
  if (auto purged = storage_->purgeExpired(now, now - retained.count()); !purged) {
    logLine("[purge] " + purged.error().message);
  }
}

}  // namespace ml::cp
