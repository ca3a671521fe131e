#pragma once

// The one place that builds the control plane from its settings: tokens, policy, storage,
// detectors, service and HTTP server. The program, the tests and the benchmarks all use it.

#include <memory>

#include "common/log.h"
#include "common/result.h"
#include "control-plane/server/admin_api.h"
#include "control-plane/server/agent_api.h"
#include "control-plane/server/authenticator.h"
#include "control-plane/server/http_server.h"
#include "control-plane/service/admin_queries.h"
#include "control-plane/service/clock.h"
#include "control-plane/service/detectors.h"
#include "control-plane/service/inspection_service.h"
#include "control-plane/service/inspection_writer.h"
#include "control-plane/service/maintenance.h"
#include "control-plane/service/policy.h"
#include "control-plane/service/reloadable.h"
#include "control-plane/service/settings.h"
#include "control-plane/service/storage.h"
#include "control-plane/service/tokens.h"

namespace ml::cp {

// The server's threads and limits as the settings give them; TLS is ControlPlane::create's to add,
// once it has read the certificate and the key.
HttpServerOptions serverOptionsOf(const Settings& settings);

// What start-up reads, and a reload reads again.
struct ControlPlaneFiles {
  AgentTokens agents;
  Administrators administrators;
  Policy policy;
};

class ControlPlane {
 public:
  // Every time the control plane records or shows is read from `clock`; every line it logs goes
  // to `logger`, which must outlive it.
  static Result<std::unique_ptr<ControlPlane>> create(const Settings& settings,
                                                      const Logger& logger,
                                                      Clock clock = systemClock);
  ~ControlPlane();

  // Binds the listen address; then serve() runs until stop().
  Result<void> bind();
  void serve();

  // Reads the tokens, administrators and policy files again, as start-up does. What they now say
  // holds for the requests that follow; a request in flight finishes with what it started with. A
  // file that cannot be read or is refused changes nothing.
  Result<void> reload();

  // Stops accepting and closes the connections that wait or are still sending; requests
  // already read are answered (for a few seconds at most) before serve() returns.
  void stop();

  // The bound port, also when any free one was asked for.
  int port() const { return server_.port(); }
  const Settings& settings() const { return settings_; }

 private:
  ControlPlane(const Settings& settings, ControlPlaneFiles files, std::unique_ptr<Storage> storage,
               const HttpServerOptions& options, const Logger& logger, Clock clock);

  const Settings settings_;
  const Clock clock_;
  Reloadable<AgentTokens> agents_;
  Reloadable<Administrators> administrators_;
  std::unique_ptr<Storage> storage_;
  Detectors detectors_;
  InspectionWriter pendingInspections_;
  InspectionService inspections_;
  AdminQueries queries_;
  Authenticator authenticator_;
  AgentApi agentApi_;
  AdminApi adminApi_;
  HttpServer server_;
  // Last, so that its rounds end before anything they use goes.
  Maintenance maintenance_;
};

}  // namespace ml::cp
