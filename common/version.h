#pragma once

#include <string_view>

namespace ml {

// The version both programs were built as (CMake's ML_AGENT_VERSION, the package's): reported to
// the control plane with the agent's health.
std::string_view agentVersion();

}  // namespace ml
