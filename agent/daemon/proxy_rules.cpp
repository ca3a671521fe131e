#include "agent/daemon/proxy_rules.h"

#include <cstdlib>

namespace ml::agentd {

std::string noProxyHosts(std::string_view fromEnvironment) {
  // A lone "*" turns proxies off for every host; in a list curl would read it as a host name.
  if (fromEnvironment == "*") return "*";
  std::string hosts = "localhost,127.0.0.0/8,::1";
  if (!fromEnvironment.empty()) hosts.append(",").append(fromEnvironment);
  return hosts;
}

// curl reads no_proxy before NO_PROXY; an empty one counts as unset.
std::string_view noProxyFromEnvironment() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace ml::agentd
