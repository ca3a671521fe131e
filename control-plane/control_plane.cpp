#include "control-plane/control_plane.h"

#include <sys/socket.h>

#include "control-plane/dashboard.h"
#include "control-plane/files.h"
#include "control-plane/log.h"

namespace ml::cp {
namespace {

constexpr std::chrono::minutes kPurgeInterval{1};

Result<Policy> loadPolicy(const std::string& path) {
  if (path.empty()) return Policy();
  const auto contents = readStartUpFile(path);
  if (!contents) return contents.error();
  auto policy = Policy::fromJson(*contents);
  if (!policy) return wrapError(path + ": ", policy.error());
  return policy;
}

}  // namespace

Result<std::unique_ptr<ControlPlane>> ControlPlane::create(const Settings& settings) {
  auto agents = AgentTokens::load(settings.tokensFile);
  if (!agents) return wrapError("tokens ", agents.error());
  // An agent holding the admin token would reach the admin API.
  if (!settings.adminToken.empty() && agents->agentFor(settings.adminToken)) {
    return Error{"admin token: it is also an agent's token in " + settings.tokensFile};
  }
  auto policy = loadPolicy(settings.policyFile);
  if (!policy) return wrapError("policy ", policy.error());
  auto storage = Storage::open(settings.database, settings.maxDatabaseBytes);
  if (!storage) return wrapError("database ", storage.error());
  return std::unique_ptr<ControlPlane>(
      new ControlPlane(settings, std::move(agents.value()), *policy, std::move(storage.value())));
}

ControlPlane::ControlPlane(const Settings& settings, AgentTokens agents, Policy policy,
                           std::unique_ptr<Storage> storage)
    : settings_(settings),
      agents_(std::move(agents)),
      storage_(std::move(storage)),
      service_(detectors_, policy, *storage_, settings.mappingTtl),
      api_(service_, agents_,
           settings.adminToken.empty() ? std::nullopt
                                       : std::optional(digestOf(settings.adminToken))) {
  api_.install(server_, settings.maxBodyBytes);
  installDashboard(server_);
  const std::size_t threads = settings.threads;
  server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Daemons keep their connection for many requests; the library's default closes it after 5.
  server_.set_keep_alive_max_count(1'000'000);
  // An answer's header and body go out in separate writes; with Nagle's algorithm the body
  // waits for the client's delayed acknowledgement of the header, some 40 ms.
  server_.set_tcp_nodelay(true);
  // SO_REUSEADDR alone: a restart may bind while old connections linger, but a second instance
  // cannot share the address (the library's default, SO_REUSEPORT, would let it take half the
  // connections, with a database of its own).
  server_.set_socket_options([this](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listener_ = socket;
  });
  maintainer_ = std::thread([this] { maintainUntilStopped(); });
}

ControlPlane::~ControlPlane() {
  stop();
  maintainer_.join();
  // What was answered while stopping.
  service_.writeInspections();
}

std::optional<Error> ControlPlane::bind() {
  const bool bound = settings_.port == 0
                         ? (port_ = server_.bind_to_any_port(settings_.host.c_str())) > 0
                         : server_.bind_to_port(settings_.host.c_str(), (port_ = settings_.port));
  if (!bound) {
    return Error{"cannot listen on " + settings_.host + ":" + std::to_string(settings_.port)};
  }
  // Debian's library listens with a backlog of 5 (CPPHTTPLIB_LISTEN_BACKLOG, compiled in): when
  // many daemons connect at once, as after a restart, the surplus would wait for their SYN to be
  // sent again, a second or more. Listening again raises the backlog in place.
  ::listen(listener_, SOMAXCONN);
  return std::nullopt;
}

void ControlPlane::serve() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    serving_ = true;
  }
  server_.listen_after_bind();
  std::lock_guard lock(mutex_);
  serving_ = false;
}

void ControlPlane::stop() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  stopping_.notify_all();
  // The library forgets a stop that comes before its accept loop runs; wait for the loop.
  while (serving_ && !server_.is_running()) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
  lock.unlock();
  server_.stop();
}

void ControlPlane::maintainUntilStopped() {
  auto nextPurge = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  do {
    lock.unlock();
    service_.writeInspections();
    if (std::chrono::steady_clock::now() >= nextPurge) {
      purge();
      nextPurge = std::chrono::steady_clock::now() + kPurgeInterval;
    }
    lock.lock();
  } while (!stopping_.wait_for(lock, kInspectionWriteInterval, [this] { return stopped_; }));
}

void ControlPlane::purge() {
  const UnixSeconds now = systemClock();
  const auto retained = std::chrono::duration_cast<std::chrono::seconds>(settings_.retention);
  if (auto purged = storage_->purgeExpired(now, now - retained.count()); !purged) {
    logLine("[purge] " + purged.error().message);
  }
}

}  // namespace ml::cp
