/*
 * Builds the control plane from its settings and carries it through start, reload and stop.
 * create() reads and checks the files, then the TLS pair, then opens the database, and returns the
 * first error with a prefix that tells what failed; the object is constructed only when all of
 * them succeeded. reload() goes through the same readFiles() and then replaces the tokens,
 * administrators and policy in the running members. bind() comes before serve(), which runs until
 * stop(); the destructor stops once more and writes the records still pending.
 */
#include "control-plane/server/control_plane.h"

#include "control-plane/server/dashboard.h"
#include "control-plane/service/files.h"

namespace ml::cp {
namespace {

// Each API's routes behind its audience's check, then the dashboard's files, which need none.
std::vector<HttpRoute> routesOf(const Authenticator& authenticator, AgentApi& agentApi,
                                AdminApi& adminApi) {
  std::vector<HttpRoute> routes = authenticator.guard(agentApi.routes());
  const auto add = [&routes](std::vector<HttpRoute> more) {
    routes.insert(routes.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
  };
  add(authenticator.guard(adminApi.routes()));
  add(dashboardRoutes());
  return routes;
}

// An empty path means that there is no policy file, and a default Policy is used. The path is put
// before a refusal because fromJson() sees the contents alone and cannot name the file; a read
// error already names it.
Result<Policy> loadPolicy(const std::string& path) {
  if (path.empty()) return Policy();
  const auto contents = readStartUpFile(path);
  if (!contents) return contents.error();
  auto policy = Policy::fromJson(*contents);
  if (!policy) return wrapError(path + ": ", policy.error());
  return policy;
}

// Administrators come from the file, from the single token in the settings, or from both; with
// neither, the set is empty and that is no error. The settings' token is added to what the file
// gave, so that add() can refuse a name or a token the file already holds.
Result<Administrators> readAdministrators(const Settings& settings) {
  Administrators administrators;
  if (!settings.adminTokensFile.empty()) {
    auto file = Administrators::load(settings.adminTokensFile);
    if (!file) return wrapError("admin tokens ", file.error());
    administrators = std::move(file.value());
  }
  if (!settings.adminToken.empty()) {
    if (auto added = administrators.add(settings.adminToken, std::string(kAdminTokenName));
        !added) {
      return wrapError("admin token: ", added.error());
    }
  }
  return administrators;
}

// Stops at the first failure and changes nothing outside itself, which is what lets reload() keep
// the old files in force when one of the new ones is refused.
Result<ControlPlaneFiles> readFiles(const Settings& settings) {
  auto agents = AgentTokens::load(settings.tokensFile);
  if (!agents) return wrapError("tokens ", agents.error());
  auto administrators = readAdministrators(settings);
  if (!administrators) return administrators.error();
  // An agent holding an administrator's token would reach the admin API.
  if (const auto shared = administrators->digests().firstShared(agents->digests())) {
    // The sets are compared by digest, since the administrators' file holds no tokens. In the pair
    // found, the administrator's name is first and the agent's second, in the order of the two
    // sets compared.
    return Error{ErrorKind::malformed, "admin tokens: administrator " + shared->first +
                                           "'s token is also agent " + shared->second + "'s in " +
                                           settings.tokensFile};
  }
  auto policy = loadPolicy(settings.policyFile);
  if (!policy) return wrapError("policy ", policy.error());
  return ControlPlaneFiles{std::move(agents.value()), std::move(administrators.value()), *policy};
}

// The key must be its owner's alone, as the tokens file must: it lets whoever reads it answer
// the daemons in the control plane's name.
Result<std::shared_ptr<TlsContext>> loadTls(const Settings& settings) {
  // Without TLS in the settings this succeeds with a null context, which create() passes on in the
  // options.
  if (!settings.servesTls()) return std::shared_ptr<TlsContext>();
  auto chain = readStartUpFile(settings.tlsCertFile);
  if (!chain) return wrapError("tls certificate ", chain.error());
  // `true` asks for the check that nobody but the owner can read the file: a key of mode 0640 is
  // refused. The certificate is read without it, as it is shown to every client anyway.
  auto key = readStartUpFile(settings.tlsKeyFile, true);
  if (!key) return wrapError("tls key ", key.error());
  auto context = makeTlsContext(*chain, *key);
  if (!context) {
    // Both files are named, since the two may each be well formed and still not belong together.
    return wrapError("tls " + settings.tlsCertFile + " and " + settings.tlsKeyFile + ": ",
                     context.error());
  }
  return context;
}

}  // namespace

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

Result<std::unique_ptr<ControlPlane>> ControlPlane::create(const Settings& settings,
                                                           const Logger& logger, Clock clock) {
  auto files = readFiles(settings);
  if (!files) return files.error();
  auto tls = loadTls(settings);
  if (!tls) return tls.error();
  // Opened last, so that a refused file or TLS pair fails before the database is touched.
  auto storage = Storage::open(settings.database, settings.maxDatabaseBytes);
  if (!storage) return wrapError("database ", storage.error());
  auto options = serverOptionsOf(settings);
  options.tls = std::move(tls.value());
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<ControlPlane>(new ControlPlane(settings, std::move(files.value()),
                                                        std::move(storage.value()), options, logger,
                                                        std::move(clock)));
}

Result<void> ControlPlane::reload() {
  // The paths are those of start-up; only the contents may have changed. The certificate, the key
  // and the database are not among what is read again.
  auto files = readFiles(settings_);
  if (!files) return files.error();
  // By now all three have been read and checked, so no error can leave new tokens beside an old
  // policy.
  agents_.replace(std::move(files->agents));
  administrators_.replace(std::move(files->administrators));
  inspections_.replacePolicy(std::move(files->policy));
  return {};
}

// Members are built in the order the header declares them, whatever the order written here, and
// later ones take references to earlier ones: the inspections to the detectors, the storage and
// the writer, the routes to the authenticator and both APIs. Moving a declaration can hand out a
// reference to something not yet built.
ControlPlane::ControlPlane(const Settings& settings, ControlPlaneFiles files,
                           std::unique_ptr<Storage> storage, const HttpServerOptions& options,
                           const Logger& logger, Clock clock)
    : settings_(settings),
      clock_(std::move(clock)),
      agents_(std::move(files.agents)),
      administrators_(std::move(files.administrators)),
      storage_(std::move(storage)),
      pendingInspections_(*storage_, logger),
      inspections_(detectors_, std::move(files.policy), *storage_, pendingInspections_,
                   settings.mappingTtl, logger, clock_),
      queries_(*storage_, pendingInspections_, clock_),
      authenticator_(agents_, administrators_, logger),
      agentApi_(inspections_, logger),
      adminApi_(queries_, agents_, settings.silentAfter, logger, clock_),
      server_(options, routesOf(authenticator_, agentApi_, adminApi_), logger),
      maintenance_(*storage_, pendingInspections_, settings.retention, logger, clock_) {
  // Started once every member exists, since its rounds use the storage and the pending
  // inspections.
  maintenance_.start();
}

// A thread still in serve() must have returned and been joined before this runs, as the members it
// uses go right after.
ControlPlane::~ControlPlane() {
  stop();
  // What was answered while stopping.
  pendingInspections_.write();
}

Result<void> ControlPlane::bind() {
  if (auto bound = server_.bind(settings_.host, settings_.port); !bound) {
    return wrapError(
        "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) + ": ",
        bound.error());
  }
  return {};
}

void ControlPlane::serve() {
  server_.serve();
}

// The destructor calls this again after an explicit stop(), so both calls must bear being
// repeated.
void ControlPlane::stop() {
  maintenance_.stop();
  server_.stop();
}

}  // namespace ml::cp
