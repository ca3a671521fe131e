#pragma once

// Everything the companion's logic reaches outside itself, chosen once by `main`.

#include "agent/companion/daemon_client.h"
#include "agent/companion/log.h"
#include "agent/companion/platform/platform.h"
#include "agent/companion/settings.h"

namespace ml::companion {

struct Services {
  platform::Platform os;
  const DaemonClient& daemon;
  LineSink& log;
  const Settings& settings;
};

}  // namespace ml::companion
