/*
 * Hands out the version that the build defines as ML_AGENT_VERSION.
 */
#include "common/version.h"

namespace ml {

std::string_view agentVersion() {
  return ML_AGENT_VERSION;
}

}  // namespace ml
