#pragma once

#include <string>
#include <string_view>

#include "common/environment.h"

namespace ml::agentd {

// The hosts reached without a proxy: loopback always, whatever the environment says (a request to
// a control plane on this machine must not leave it through a proxy, token and text included),
// and then those the environment's NO_PROXY lists, given as `fromEnvironment`.
std::string noProxyHosts(std::string_view fromEnvironment);

// The environment's list of hosts reached without a proxy, read as curl reads it.
std::string noProxyFromEnvironment(const Environment& environment);

}  // namespace ml::agentd
