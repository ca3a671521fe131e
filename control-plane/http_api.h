#pragma once

// The control plane's HTTP face: the three endpoint paths the daemon posts to, with bearer
// authentication, and the read-only admin API. Every error is a JSON object {"error": "..."}.

#include <httplib.h>

#include <optional>
#include <string_view>

#include "control-plane/service.h"
#include "control-plane/tokens.h"

namespace ml::cp {

inline constexpr std::string_view kAdminAlertsPath = "/admin/alerts";
inline constexpr std::string_view kAdminInspectionsPath = "/admin/inspections";
inline constexpr std::string_view kAdminKindsPath = "/admin/kinds";
inline constexpr std::string_view kAdminAgentsPath = "/admin/agents";

class HttpApi {
 public:
  HttpApi(Service& service, const AgentTokens& agents, std::optional<TokenDigest> adminToken);

  // Routes, the body cap and the JSON error bodies.
  void install(httplib::Server& server, std::size_t maxBodyBytes);

 private:
  void inspect(const httplib::Request& request, httplib::Response& response);
  void alert(const httplib::Request& request, httplib::Response& response);
  void unmask(const httplib::Request& request, httplib::Response& response);
  std::optional<std::string> agentOf(const httplib::Request& request,
                                     httplib::Response& response) const;
  bool isAdmin(const httplib::Request& request, httplib::Response& response) const;

  Service& service_;
  const AgentTokens& agents_;
  const std::optional<TokenDigest> adminToken_;
};

}  // namespace ml::cp
