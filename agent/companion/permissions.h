#pragma once

// The permissions as the system has them now, asked without a prompt.

#include <string>

#include "agent/companion/agent_health.h"
#include "agent/companion/platform/platform.h"

namespace ml::companion {

// AXIsProcessTrustedWithOptions without options, CGPreflightListenEventAccess and
// CGPreflightPostEventAccess: cheap enough to ask once a second, from any thread.
Permissions currentPermissions(platform::Platform os);

// The missing ones by their names in the health report ("accessibility", "listen", "post"), in
// that order, separated by commas; empty when none is missing.
std::string missingPermissions(const Permissions& granted);

}  // namespace ml::companion
