#include "agent/daemon/proxy_rules.h"

namespace ml::agentd {

std::string noProxyHosts(std::string_view fromEnvironment) {
  // A lone "*" turns proxies off for every host; in a list curl would read it as a host name.
  if (fromEnvironment == "*") return "*";
  std::string hosts = "localhost,127.0.0.0/8,::1";
  if (!fromEnvironment.empty()) hosts.append(",").append(fromEnvironment);
  return hosts;
}

// curl reads no_proxy before NO_PROXY; an empty one counts as unset.
std::string noProxyFromEnvironment(const Environment& environment) {
  for (const std::string_view name : {"no_proxy", "NO_PROXY"}) {
    if (auto value = nonEmptyVariable(environment, name)) return std::move(*value);
  }
  return {};
}

}  // namespace ml::agentd
